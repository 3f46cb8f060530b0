// The buffer that whole model files are read into. Its bytes are left uninitialised on
// growth, because the read overwrites them at once: zero-filling a gigabyte of weights
// first would touch every page twice. Otherwise an ordinary std::vector.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace keldorn::mem {

template <class T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
// Model tensors, filled at once by conversion or by a product.
using FloatBuffer = std::vector<float, DefaultInitAllocator<float>>;

}  // namespace keldorn::mem

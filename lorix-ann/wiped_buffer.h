// Buffers of vector data (point vectors, SQ8 codes, mins and scales, 1-bit words and
// signs, cosine norms). Their allocator zeroes every block over its whole capacity
// before handing it back, so neither the final buffer nor a copy left behind by growth
// keeps readable vector data in freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "keldorn-crypto/secure_memory.h"

namespace keldorn::lorix_ann {

template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    crypto::secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

using VectorData = WipedVector<float>;

}  // namespace keldorn::lorix_ann

// An owning, nullable pointer to one tree node with value semantics: copying a Box
// copies the node, comparing two Boxes compares the nodes (two empty Boxes are equal).
// Both the parser's syntax tree and the engine's converted tree hold children in it.
//
// Syntax trees can be arbitrarily deep along their left spine, so copying, comparing
// and destroying a node each take one step through the platform's stack-headroom
// facility: a deep tree is then walked on fresh stack segments instead of overflowing.
#pragma once

#include <memory>
#include <utility>

#include "platform/deep_recursion.h"

namespace keldorn::sql {

template <typename T>
class Box {
 public:
  Box() = default;
  Box(std::nullptr_t) {}
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;

  Box(const Box& other) {
    if (other.ptr_) {
      ptr_ = platform::with_stack_headroom([&] { return std::make_unique<T>(*other.ptr_); });
    }
  }
  Box& operator=(const Box& other) {
    if (this != &other) *this = Box(other);
    return *this;
  }
  ~Box() {
    if (ptr_) platform::with_stack_headroom([&] { ptr_.reset(); });
  }

  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    if (a.ptr_ == b.ptr_) return true;
    return platform::with_stack_headroom([&] { return *a.ptr_ == *b.ptr_; });
  }

 private:
  std::unique_ptr<T> ptr_;
};

template <typename T, typename... Args>
Box<T> make_box(Args&&... args) {
  return Box<T>(T{std::forward<Args>(args)...});
}

}  // namespace keldorn::sql

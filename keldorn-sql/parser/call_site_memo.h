// A slot on a function call node in which the called function keeps what it derived
// from the call's arguments (a compiled path and the text it came from), so that later
// evaluations of the same node, one per row, reuse it instead of deriving it again.
// The function that stores a value alone knows its type and checks that it still fits
// its arguments before using it. A stored value is never changed; storing replaces it
// atomically, so evaluations on several threads may share the node. Copies of a node
// start from the same value; equality of nodes ignores the slot.
#pragma once

#include <atomic>
#include <memory>

namespace keldorn::sql {

class CallSiteMemo {
 public:
  CallSiteMemo() = default;
  CallSiteMemo(const CallSiteMemo& other) noexcept : value_(other.load()) {}
  CallSiteMemo& operator=(const CallSiteMemo& other) noexcept {
    store(other.load());
    return *this;
  }
  friend bool operator==(const CallSiteMemo&, const CallSiteMemo&) { return true; }

  std::shared_ptr<const void> load() const noexcept {
    return value_.load(std::memory_order_acquire);
  }
  void store(std::shared_ptr<const void> value) const noexcept {
    value_.store(std::move(value), std::memory_order_release);
  }

 private:
  mutable std::atomic<std::shared_ptr<const void>> value_;
};

}  // namespace keldorn::sql

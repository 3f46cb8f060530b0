// A request's read limit: how many value bytes it may still materialise, and the largest
// single value it may materialise at all. The memory engine owns budgets and hands them
// down as shared handles; the storage layer only charges them, before it builds a value
// and before any page of it is read, and never refunds a charge. Only the owner gives
// bytes back, for values it charged and has since destroyed. Any number of threads may
// charge one budget at once: a charge is one compare-and-swap loop, so concurrent
// charges never spend more than the budget held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "keldorn-base/storage_error.h"

namespace keldorn::txn {

class ReadBudget {
 public:
  ReadBudget(std::uint64_t per_item_limit, std::uint64_t remaining)
      : remaining_(remaining), per_item_limit_(per_item_limit) {}

  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  std::uint64_t remaining() const { return remaining_.load(std::memory_order_acquire); }
  std::uint64_t per_item_limit() const { return per_item_limit_; }

  // Takes `n` bytes off the budget, or fails with ReadBudgetExceeded when `n` is above
  // the per-item limit or above what remains; a failed charge takes nothing.
  StorageResult<void> charge(std::uint64_t n);

  // Takes `n` bytes off what remains, never going below zero and ignoring the per-item
  // limit: the settling of bytes a nested budget already let through. Answers what
  // remained before the take, so the caller can tell whether all `n` were there.
  std::uint64_t take_up_to(std::uint64_t n);

  // Adds `n` bytes back to what remains, saturating: the owner's return of a charge for
  // values it has destroyed, so that what is held again may be read again.
  void give_back(std::uint64_t n);

 private:
  std::atomic<std::uint64_t> remaining_;
  const std::uint64_t per_item_limit_;
};

using ReadBudgetHandle = std::shared_ptr<ReadBudget>;

ReadBudgetHandle new_read_budget(std::uint64_t per_item_limit, std::uint64_t remaining);

// Charges `n` bytes to `budget`; without a budget nothing is charged and it succeeds.
StorageResult<void> charge_read_budget(ReadBudget* budget, std::uint64_t n);
inline StorageResult<void> charge_read_budget(const ReadBudgetHandle& budget, std::uint64_t n) {
  return charge_read_budget(budget.get(), n);
}

}  // namespace keldorn::txn

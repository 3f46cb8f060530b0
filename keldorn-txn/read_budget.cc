/*
 * Lock-free arithmetic on one atomic remainder: a charge, a settlement or a return loads it, then
 * retries a compare-and-swap until its step lands on an unchanged value or a charge no longer
 * fits.
 */
#include "keldorn-txn/read_budget.h"

namespace keldorn::txn {

StorageResult<void> ReadBudget::charge(std::uint64_t n) {
  std::uint64_t r = remaining_.load(std::memory_order_acquire);
  if (n > per_item_limit_) {
    return std::unexpected(StorageError::read_budget_exceeded(n, per_item_limit_, r));
  }
  // A failed exchange reloads r, so the test runs again on the fresh remainder: with 10 left and
  // two charges of 6, the loser sees 4 and fails.
  while (r >= n) {
    if (remaining_.compare_exchange_weak(r, r - n, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      return {};
    }
  }
  return std::unexpected(StorageError::read_budget_exceeded(n, per_item_limit_, r));
}

std::uint64_t ReadBudget::take_up_to(std::uint64_t n) {
  std::uint64_t r = remaining_.load(std::memory_order_acquire);
  while (!remaining_.compare_exchange_weak(r, r >= n ? r - n : 0, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
  }
  // r still holds the value before the exchange: taking 8 from 5 stores 0 and returns 5.
  return r;
}

void ReadBudget::give_back(std::uint64_t n) {
  std::uint64_t r = remaining_.load(std::memory_order_acquire);
  while (!remaining_.compare_exchange_weak(r, r > UINT64_MAX - n ? UINT64_MAX : r + n,
                                           std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
}

ReadBudgetHandle new_read_budget(std::uint64_t per_item_limit, std::uint64_t remaining) {
  return std::make_shared<ReadBudget>(per_item_limit, remaining);
}

StorageResult<void> charge_read_budget(ReadBudget* budget, std::uint64_t n) {
  if (budget == nullptr) return {};
  return budget->charge(n);
}

}  // namespace keldorn::txn

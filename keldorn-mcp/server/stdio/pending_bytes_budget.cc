/*
 * Counts reserved bytes under a mutex and ties each reservation to a move-only owner that returns
 * them on destruction.
 */
#include "keldorn-mcp/server/stdio/pending_bytes_budget.h"

#include <utility>

namespace keldorn::mcp {

bool PendingBytesBudget::try_reserve(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Testing bytes first keeps the subtraction from wrapping: with limit 100, used 90 and bytes 20,
  // 90 > 80 and the call is refused.
  if (bytes > limit_ || used_ > limit_ - bytes) return false;
  used_ += bytes;
  return true;
}

void PendingBytesBudget::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  used_ = bytes > used_ ? 0 : used_ - bytes;
}

std::uint64_t PendingBytesBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

PendingBytesReservation::PendingBytesReservation(PendingBytesReservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

PendingBytesReservation& PendingBytesReservation::operator=(
    PendingBytesReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void PendingBytesReservation::release() {
  // The pointer is emptied first, so a second call finds null and gives nothing back twice.
  if (budget_) std::exchange(budget_, nullptr)->release(bytes_);
  bytes_ = 0;
}

}  // namespace keldorn::mcp

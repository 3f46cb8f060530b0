// The frame bytes of admitted requests not yet handed to the writer, bounded so that a
// client cannot queue unbounded memory. A reservation gives its bytes back when released
// or dropped, whichever comes first, and never more than once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "keldorn-mcp/protocol/limits.h"

namespace keldorn::mcp {

class PendingBytesBudget {
 public:
  explicit PendingBytesBudget(std::uint64_t limit = kMaxPendingBytes) : limit_(limit) {}

  // False, with nothing taken, when `bytes` would overflow or exceed the limit.
  bool try_reserve(std::uint64_t bytes);
  // Saturating: the count never goes below 0.
  void release(std::uint64_t bytes);
  std::uint64_t used() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t used_ = 0;
  std::uint64_t limit_;
};

class PendingBytesReservation {
 public:
  PendingBytesReservation() = default;
  PendingBytesReservation(std::shared_ptr<PendingBytesBudget> budget, std::uint64_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  PendingBytesReservation(PendingBytesReservation&& other) noexcept;
  PendingBytesReservation& operator=(PendingBytesReservation&& other) noexcept;
  ~PendingBytesReservation() { release(); }

  void release();

 private:
  std::shared_ptr<PendingBytesBudget> budget_;
  std::uint64_t bytes_ = 0;
};

}  // namespace keldorn::mcp

// Cooperative cancellation for long walks: an optional cancellation flag and a step
// counter. One step per unit of work (node, member, element, row); the flag is read
// only on every 256th step, or directly where a caller chooses (before a large copy,
// when a result is complete). Without a flag nothing is ever read.
#pragma once

#include <cstdint>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// "storage error: the operation was cancelled".
SqlError interrupted_error();

class CancellationPoll {
 public:
  static constexpr std::uint64_t kStepsPerRead = 256;

  CancellationPoll() = default;
  // The flag is borrowed; it must outlive the poll.
  explicit CancellationPoll(const buffer::CancelFlag* flag) : flag_(flag) {}

  const buffer::CancelFlag* flag() const { return flag_; }
  bool has_flag() const { return flag_ != nullptr; }
  std::uint64_t steps() const { return steps_; }

  // Counts one step; on every 256th, a set flag gives the interrupted error.
  SqlResult<void> step() {
    if (flag_ == nullptr) return {};
    if (++steps_ % kStepsPerRead == 0 && buffer::is_cancelled(flag_)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  }

  // Reads the flag now, without a step.
  SqlResult<void> check() const {
    if (buffer::is_cancelled(flag_)) return std::unexpected(interrupted_error());
    return {};
  }

 private:
  const buffer::CancelFlag* flag_ = nullptr;
  std::uint64_t steps_ = 0;
};

}  // namespace keldorn::sql

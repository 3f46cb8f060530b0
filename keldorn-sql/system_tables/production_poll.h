// The cancellation polls every system table's producer makes: at entry, before every
// 64th production step (the first included) and once after the last row. A set flag
// ends the producer with Interrupted and whatever it built is dropped. Without a flag
// nothing is read. One producer call owns one poll.
#pragma once

#include <cstdint>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class ProductionPoll {
 public:
  static constexpr std::uint64_t kStepsPerPoll = 64;

  explicit ProductionPoll(const buffer::CancelFlag* cancel) : cancel_(cancel) {}

  const buffer::CancelFlag* flag() const { return cancel_; }

  // The entry and final polls.
  SqlResult<void> check() const {
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    return {};
  }

  // Called before each production step.
  SqlResult<void> before_step() {
    if (steps_++ % kStepsPerPoll != 0) return {};
    return check();
  }

 private:
  const buffer::CancelFlag* cancel_;
  std::uint64_t steps_ = 0;
};

}  // namespace keldorn::sql

// The cancellation flag of a request: one shared byte, non-zero once cancelled. Storage
// loops read it with a plain load before each unit of work and never clear it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace keldorn::buffer {

using CancelFlag = std::atomic<std::uint8_t>;
using SharedCancelFlag = std::shared_ptr<CancelFlag>;

inline bool is_cancelled(const CancelFlag* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed) != 0;
}

}  // namespace keldorn::buffer

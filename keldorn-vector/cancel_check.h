// What the segment readers poll for cancellation: the request's shared flag, or, where a
// test must see exactly when a reader polls, a probe called at every poll. Reading it
// never changes it.
#pragma once

#include <functional>
#include <utility>

#include "keldorn-buffer/cancel_flag.h"

namespace keldorn::vector {

class CancelCheck {
 public:
  CancelCheck(const buffer::CancelFlag* flag = nullptr) : flag_(flag) {}  // NOLINT: implicit
  explicit CancelCheck(std::function<bool()> probe) : probe_(std::move(probe)) {}

  bool active() const { return flag_ != nullptr || probe_ != nullptr; }
  bool cancelled() const { return probe_ ? probe_() : buffer::is_cancelled(flag_); }

 private:
  const buffer::CancelFlag* flag_ = nullptr;
  std::function<bool()> probe_;
};

}  // namespace keldorn::vector

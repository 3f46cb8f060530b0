// The cancellation checks of one embedding or re-ranking call, in the order the call
// makes them. Each check reads the request's flag with a plain load; an observer, when
// one is set on the model object, first sees the check's index, so a test can set the
// flag at exactly one of them and a trace can count them. Lives for one call, on the
// calling thread.
#pragma once

#include <cstddef>
#include <functional>

#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

// Called with 0, 1, 2, ... before each check of a call.
using CancellationObserver = std::function<void(std::size_t)>;

class CancellationPoints {
 public:
  CancellationPoints(CancelFlag flag, const CancellationObserver& observer)
      : flag_(flag), observer_(observer) {}

  bool cancelled() {
    if (observer_) observer_(count_);
    ++count_;
    return cancel_requested(flag_);
  }

 private:
  CancelFlag flag_;
  const CancellationObserver& observer_;
  std::size_t count_ = 0;
};

}  // namespace keldorn::mem

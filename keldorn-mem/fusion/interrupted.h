// The one failure of recall's pure ranking stages: the request's cancellation flag was
// seen set at one of the stage's polls. The engine turns it into its own interrupted
// error; the stages below it know nothing of the engine's error type.
#pragma once

#include <expected>

namespace keldorn::mem {

struct Interrupted {};

template <class T>
using Interruptible = std::expected<T, Interrupted>;

}  // namespace keldorn::mem

// The clock and the NaN score the fusion tests' tables are written against.
#pragma once

#include <cstdint>
#include <limits>

namespace keldorn::mem::testing {

inline constexpr std::int64_t kNow = 1'800'000'000'000'000;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace keldorn::mem::testing

// The orderings and the NaN the value-order tables are written in.
#pragma once

#include <compare>
#include <limits>

namespace keldorn::sql::testing {

inline constexpr auto kLess = std::weak_ordering::less;
inline constexpr auto kEqual = std::weak_ordering::equivalent;
inline constexpr auto kGreater = std::weak_ordering::greater;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace keldorn::sql::testing

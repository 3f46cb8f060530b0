/*
 * Implements three orders over values that share their building blocks. Each puts values of
 * different classes in the order of kClassRank and then compares within the class. They differ in
 * how they treat numbers, intervals and arrays: compare_values handles its special cases and
 * leaves the rest to compare_values_by_class, while compare_values_total has its own numeric path.
 * Arrays recurse with the order that was asked for, so nested elements follow the same rules as
 * top-level ones.
 */
#include "keldorn-sql/types/value_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace keldorn::sql {

namespace {

using std::weak_ordering;

// Indexed by the numeric value of the tag, so the entries must stay in the order of ValueTag.
// Integer and Real share rank 3, which is what lets a mixed pair reach the numeric comparison.
constexpr std::array<std::uint8_t, kValueTagCount> kClassRank = {
    1,   // Null
    3,   // Integer
    3,   // Real
    14,  // Text
    15,  // Blob
    2,   // Boolean
    4,   // Time
    5,   // Date
    6,   // Timestamp
    7,   // Interval
    8,   // Json
    9,   // Jsonb
    10,  // TsVector
    11,  // TsQuery
    12,  // Array
    13,  // Vector
};

std::uint8_t class_rank(ValueTag tag) {
  // The mask keeps the index within the 16 entries listed. A kind numbered above 15 would wrap
  // onto another kind's rank, so adding one means changing the mask as well as the table.
  return kClassRank[static_cast<std::size_t>(tag) & 15];
}

bool is_numeric(ValueTag tag) {
  return tag == ValueTag::Integer || tag == ValueTag::Real;
}

double numeric_as_double(const Value& v) {
  return v.tag() == ValueTag::Integer ? static_cast<double>(v.as_integer()) : v.as_real();
}

weak_ordering compare_bytes(std::span<const std::uint8_t> a,
                            std::span<const std::uint8_t> b) noexcept {
  std::size_t common = std::min(a.size(), b.size());
  // memcmp is skipped for an empty side, whose data pointer may be null. It compares bytes as
  // unsigned, so 0x80 sorts after 0x7F; on a tie the shorter string comes first, as in 'ab' before
  // 'abc'.
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? weak_ordering::less : weak_ordering::greater;
  return a.size() <=> b.size();
}

// IEEE total order key of a float: negatives have every bit but the sign flipped.
std::int32_t float_total_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // The flip makes larger magnitudes sort lower among negatives. -0.0 (0x80000000) becomes -1,
  // just below the 0 of +0.0. Distinct bit patterns get distinct keys, so only identical floats
  // tie.
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

weak_ordering compare_vectors(std::span<const float> a, std::span<const float> b) {
  // Length decides before any element: [9] sorts before [1, 2].
  if (a.size() != b.size()) return a.size() <=> b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = float_total_key(a[i]);
    auto y = float_total_key(b[i]);
    if (x != y) return x <=> y;
  }
  return weak_ordering::equivalent;
}

weak_ordering compare_doubles_sql(double x, double y) {
  if (x < y) return weak_ordering::less;
  if (x > y) return weak_ordering::greater;
  return weak_ordering::equivalent;  // equal, or unordered because of a NaN
}

// The first unequal pair decides, and otherwise the shorter side comes first. `cmp` is the
// caller's own order, which keeps nested arrays consistent with it.
template <typename Compare>
weak_ordering compare_arrays(std::span<const Value> a, std::span<const Value> b, Compare cmp) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto c = cmp(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

// Same class (same rank) assumed; numeric pairs are handled by the callers.
weak_ordering compare_within_class(const Value& a, const Value& b) noexcept {
  switch (a.tag()) {
    case ValueTag::Null:
      return weak_ordering::equivalent;
    case ValueTag::Boolean:
      return a.as_boolean() <=> b.as_boolean();
    case ValueTag::Time:
    case ValueTag::Timestamp:
      return a.as_integer() <=> b.as_integer();
    case ValueTag::Date:
      return a.as_date() <=> b.as_date();
    case ValueTag::Interval: {
      auto x = a.as_interval();
      auto y = b.as_interval();
      // Fields are compared in turn without converting units, so 1 month sorts after 40 days
      // because 1 is more than 0 months.
      if (x.months != y.months) return x.months <=> y.months;
      if (x.days != y.days) return x.days <=> y.days;
      return x.micros <=> y.micros;
    }
    case ValueTag::Array:
      // Only compare_values_by_class gets here with arrays; the other two orders compare them
      // before calling down.
      return compare_arrays(a.as_array(), b.as_array(), compare_values_by_class);
    case ValueTag::Vector:
      return compare_vectors(a.as_vector(), b.as_vector());
    default:
      return compare_bytes(a.bytes(), b.bytes());
  }
}

// Exact order of an integer and a double; a NaN is after every integer.
weak_ordering compare_integer_double_exact(std::int64_t i, double d) {
  if (std::isnan(d)) return weak_ordering::less;
  constexpr double kTwo63 = 9223372036854775808.0;
  // These range checks must precede the cast below, which is undefined for a double outside the
  // int64 range. 2^63 itself does not fit and is excluded, while -2^63 does fit and passes.
  if (d >= kTwo63) return weak_ordering::less;
  if (d < -kTwo63) return weak_ordering::greater;
  double whole = std::trunc(d);
  auto w = static_cast<std::int64_t>(whole);
  // The whole parts decide first, and then the fraction that trunc dropped. For 2 and 2.5 both
  // whole parts are 2 and 2.5 > 2, so the integer is less; for -2 and -2.5 it is greater.
  if (i != w) return i <=> w;
  if (d > whole) return weak_ordering::less;
  if (d < whole) return weak_ordering::greater;
  return weak_ordering::equivalent;
}

weak_ordering compare_numeric_total(const Value& a, const Value& b) {
  bool ai = a.tag() == ValueTag::Integer;
  bool bi = b.tag() == ValueTag::Integer;
  if (ai && bi) return a.as_integer() <=> b.as_integer();
  if (ai) return compare_integer_double_exact(a.as_integer(), b.as_real());
  // The arguments were swapped to put the integer first; comparing 0 with the result turns the
  // order back round.
  if (bi) return 0 <=> compare_integer_double_exact(b.as_integer(), a.as_real());
  double x = a.as_real();
  double y = b.as_real();
  bool xn = std::isnan(x);
  bool yn = std::isnan(y);
  // false sorts before true, so a number precedes a NaN and two NaNs tie. compare_doubles_sql then
  // sees no NaN.
  if (xn || yn) return xn <=> yn;
  return compare_doubles_sql(x, y);
}

}  // namespace

weak_ordering compare_values_by_class(const Value& a, const Value& b) noexcept {
  auto ra = class_rank(a.tag());
  auto rb = class_rank(b.tag());
  if (ra != rb) return ra <=> rb;
  if (is_numeric(a.tag())) {
    if (a.tag() == ValueTag::Integer && b.tag() == ValueTag::Integer) {
      return a.as_integer() <=> b.as_integer();
    }
    return compare_doubles_sql(numeric_as_double(a), numeric_as_double(b));
  }
  return compare_within_class(a, b);
}

weak_ordering compare_values(const Value& a, const Value& b) noexcept {
  // An Integer paired with a Real has different tags and falls through to the class order, where
  // both are compared as doubles.
  if (a.tag() == b.tag()) {
    switch (a.tag()) {
      case ValueTag::Integer:
        return a.as_integer() <=> b.as_integer();
      case ValueTag::Interval:
        return interval_length(a.as_interval()) <=> interval_length(b.as_interval());
      case ValueTag::Array:
        return compare_arrays(a.as_array(), b.as_array(), compare_values);
      default:
        break;
    }
  }
  return compare_values_by_class(a, b);
}

weak_ordering compare_values_total(const Value& a, const Value& b) noexcept {
  auto ra = class_rank(a.tag());
  auto rb = class_rank(b.tag());
  if (ra != rb) return ra <=> rb;
  // Equal ranks mean equal tags except for Integer with Real, so switching on the tag of `a` alone
  // is enough.
  switch (a.tag()) {
    case ValueTag::Integer:
    case ValueTag::Real:
      return compare_numeric_total(a, b);
    case ValueTag::Interval:
      return interval_length(a.as_interval()) <=> interval_length(b.as_interval());
    case ValueTag::Array:
      return compare_arrays(a.as_array(), b.as_array(), compare_values_total);
    default:
      return compare_within_class(a, b);
  }
}

bool TotalRowLess::operator()(std::span<const Value> a, std::span<const Value> b) const noexcept {
  // A row that is a prefix of another sorts first, and equal rows give false both ways, as ordered
  // containers require.
  return compare_arrays(a, b, compare_values_total) < 0;
}

}  // namespace keldorn::sql

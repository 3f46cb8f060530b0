// The key that grouping and de-duplication (GROUP BY, DISTINCT, set operations,
// DISTINCT aggregates) and hash joins make of a value: its representative under a
// collation byte, text folded under NOCASE (1) and RTRIM (2), an interval by its length
// whatever the collation (also inside an array, whose text is not folded), anything
// else itself. Keys are equal under value_eq (Integer 2 and Real 2.0, -0.0 and +0.0
// alike) except that an Integer equals a Real only when the Real is exactly it and
// every NaN is one key; equal keys hash alike through hash_value. SQL equality over keys (a join
// condition, an IN set) finds a NULL or NaN key equal to nothing, as `=` does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/value.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {

// True for an Interval and an Array holding one at any depth.
bool contains_interval(const Value& v) noexcept;

// True when the value is its own key under the collation: anything but a text under
// NOCASE or RTRIM, an interval or an array holding one.
inline bool is_own_key(const Value& v, std::uint8_t collation) noexcept {
  switch (v.tag()) {
    case ValueTag::Text:
      return collation != static_cast<std::uint8_t>(Collation::NoCase) &&
             collation != static_cast<std::uint8_t>(Collation::Rtrim);
    case ValueTag::Interval:
      return false;
    case ValueTag::Array:
      return !contains_interval(v);
    default:
      return true;
  }
}

// The value's key under the collation.
Value collated_key(const Value& v, std::uint8_t collation);

// Feeds the value's key into the hasher, building it only when it is not the value.
void hash_key_value(const Value& v, std::uint8_t collation, ValueHasher& hasher);

namespace detail {
bool keys_of_any_kind_equal(const Value& a, const Value& b) noexcept;
}  // namespace detail

// Two Integers, the most common keys, compare in line.
inline bool keys_equal(const Value& a, const Value& b) noexcept {
  if (a.tag() == ValueTag::Integer && b.tag() == ValueTag::Integer) {
    return a.as_integer() == b.as_integer();
  }
  return detail::keys_of_any_kind_equal(a, b);
}

inline bool keys_equal(std::span<const Value> a, std::span<const Value> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!keys_equal(a[i], b[i])) return false;
  }
  return true;
}

// True for a key that SQL equality finds equal to nothing: NULL and NaN.
bool matches_nothing(const Value& v) noexcept;

}  // namespace keldorn::sql

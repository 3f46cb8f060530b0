// The key that grouping and de-duplication (GROUP BY, DISTINCT, set operations,
// DISTINCT aggregates) and hash joins make of a value: its representative under a
// collation byte, text folded under NOCASE (1) and RTRIM (2), an interval by its length
// whatever the collation (also inside an array, whose text is not folded), anything
// else itself. Keys are equal under value_eq (Integer 2 and Real 2.0, -0.0 and +0.0
// alike) except that an Integer equals a Real only when the Real is exactly it and
// every NaN is one key; equal keys hash alike through hash_value. SQL equality over keys (a join condition, an IN set) finds a NULL or NaN
// key equal to nothing, as `=` does.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/types/value.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {

// True for an Interval and an Array holding one at any depth.
bool contains_interval(const Value& v) noexcept;

// True when the value is its own key under the collation.
bool is_own_key(const Value& v, std::uint8_t collation) noexcept;

// The value's key under the collation.
Value collated_key(const Value& v, std::uint8_t collation);

// Feeds the value's key into the hasher, building it only when it is not the value.
void hash_collated_key(const Value& v, std::uint8_t collation, ValueHasher& hasher);

bool keys_equal(const Value& a, const Value& b) noexcept;
bool keys_equal(std::span<const Value> a, std::span<const Value> b) noexcept;

// True for a key that SQL equality finds equal to nothing: NULL and NaN.
bool matches_nothing(const Value& v) noexcept;

}  // namespace keldorn::sql

// The key a value stands for when rows are grouped or made distinct: Text folded by its
// collation, every Interval (also inside an Array) replaced by the canonical interval of
// its length, so values that compare equal become one key. Never fails.
#pragma once

#include <cstdint>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// True for an Interval and for an Array holding one at any depth.
bool contains_interval(const Value& v);

// `collation` is a collation byte (1 NOCASE, 2 RTRIM fold Text; anything else leaves it).
Value normalize_value_deep(const Value& v, std::uint8_t collation);

}  // namespace keldorn::sql

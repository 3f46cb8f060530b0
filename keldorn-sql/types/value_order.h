// The orders over values.
//
// compare_values (sorting) and compare_values_by_class (comparison operators, key
// probes) are the engine's SQL orders. They treat a NaN as equal to every number and
// compare Integer with Real through a double, so neither is a strict weak ordering:
// never pass them to std::sort, std::map, std::set, std::nth_element or any other
// standard algorithm or ordered container (that is undefined behaviour). Containers
// that need an order key by encoded key bytes or by compare_values_total, a genuine
// total order that agrees with compare_values wherever compare_values is itself
// consistent. All three allocate nothing and never fail.
#pragma once

#include <compare>
#include <span>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Sorting order: Integer pairs signed, intervals by length, arrays element-wise by
// this order, everything else by class order.
std::weak_ordering compare_values(const Value& a, const Value& b) noexcept;

// Class order: Null < Boolean < numeric < Time < Date < Timestamp < Interval < Json <
// Jsonb < TsVector < TsQuery < Array < Vector < Text < Blob, then within the class.
std::weak_ordering compare_values_by_class(const Value& a, const Value& b) noexcept;

// A strict weak ordering over all values: compare_values with Integer and Real
// compared exactly and every NaN after every number (NaNs equivalent to each other).
std::weak_ordering compare_values_total(const Value& a, const Value& b) noexcept;

// Less-than over compare_values_total, for standard algorithms and containers.
struct TotalValueLess {
  bool operator()(const Value& a, const Value& b) const noexcept {
    return compare_values_total(a, b) < 0;
  }
};

// Rows compared column by column with compare_values_total, a shorter row first.
struct TotalRowLess {
  bool operator()(std::span<const Value> a, std::span<const Value> b) const noexcept;
};

}  // namespace keldorn::sql

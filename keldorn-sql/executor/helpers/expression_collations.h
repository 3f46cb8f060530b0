// The collations of a SELECT's output columns and ORDER BY terms, and the
// collation-normalised form of values and rows that de-duplicating steps key by. An
// explicit COLLATE wins over the declared collation of the column an expression reads
// (explicit_collation, derived_collation); "none" (255) becomes BINARY (0) here.
// Nothing here fails on input: unresolvable names give no collation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// One byte per output column: a wildcard adds every column of the map in order.
std::vector<std::uint8_t> select_output_collations(std::span<const SelectItem> items,
                                                   const ColumnMap& columns);

// One byte per term: an output ordinal or output name takes that column's byte (0 past
// the list); otherwise the expression's collation.
std::vector<std::uint8_t> order_term_collations(std::span<const OrderByItem> terms,
                                                const ColumnMap& columns);

// True for an Interval and an Array holding one at any depth.
bool contains_interval(const Value& v);

// Intervals keyed by their length whatever the collation; arrays holding intervals
// rebuilt with their elements normalised (text inside arrays is not folded); anything
// else through normalize_key_value.
Value normalize_value_deep(const Value& v, std::uint8_t collation);

// Each value normalised under the byte of its position (0 past the list).
Row collated_key_row(std::span<const Value> row, std::span<const std::uint8_t> collations);

}  // namespace keldorn::sql

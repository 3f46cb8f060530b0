// The collations of a SELECT's output columns and ORDER BY terms, and the collated
// key rows that de-duplicating steps key by. An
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
#include "keldorn-sql/types/collated_key.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// One byte per output column: a wildcard adds every column of the map in order.
std::vector<std::uint8_t> select_output_collations(std::span<const SelectItem> items,
                                                   const ColumnMap& columns);

// One byte per term: an output ordinal or output name takes that column's byte (0 past
// the list); otherwise the expression's collation.
std::vector<std::uint8_t> order_term_collations(std::span<const OrderByItem> terms,
                                                const ColumnMap& columns);

// Each value's collated key under the byte of its position (0 past the list).
Row collated_key_row(std::span<const Value> row, std::span<const std::uint8_t> collations);

}  // namespace keldorn::sql

// The ORDER BY value of one stored entry, read from the encoded key or the one row
// column, without decoding the row. A row stored before the column existed reads the
// column's DEFAULT (NULL without one).
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/executor/helpers/topk_plan.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// "not an integer key" (InvalidValue) for an integer-keyed table whose key bytes are
// empty or do not start with the integer tag.
SqlResult<Value> decode_topk_key(const TopKPlan& plan, const TableSchema& table,
                                 std::span<const std::uint8_t> key_bytes,
                                 std::span<const std::uint8_t> value_bytes,
                                 const RowContext& context);

}  // namespace keldorn::sql

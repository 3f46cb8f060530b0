// The select list over materialised input rows: each expression item evaluated against
// the row, a wildcard copying the input columns. Output names and collations come from
// expand_output_columns; this only makes the output values.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// One output row per input row, in order; the flag is read before every 256th row.
SqlResult<std::vector<Row>> project_select_items(std::span<const Row> rows,
                                                 std::span<const SelectItem> items,
                                                 std::span<const ColumnSchema> input_columns,
                                                 const ColumnMap& input_map,
                                                 const buffer::CancelFlag* cancel,
                                                 const SlotSource* applier);

// The same, taking the rows: when they already hold exactly the selected columns in
// order, they are the output as they stand.
SqlResult<std::vector<Row>> project_select_items(std::vector<Row>&& rows,
                                                 std::span<const SelectItem> items,
                                                 std::span<const ColumnSchema> input_columns,
                                                 const ColumnMap& input_map,
                                                 const buffer::CancelFlag* cancel,
                                                 const SlotSource* applier);

}  // namespace keldorn::sql

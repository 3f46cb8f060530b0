// What a FROM producer hands to the grouping stages together with its rows: the input
// column definitions (name, declared type and collation of each leading position), the
// statement, the width of every row (it can exceed the definitions when an earlier stage
// appended computed values), the cancellation flag, the correlated-subquery hook and
// whether WHERE has already been applied. Everything is borrowed.
#pragma once

#include <cstddef>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct SelectRowsContext {
  std::span<const ColumnSchema> input_columns;
  const SelectStmt* stmt = nullptr;
  std::size_t row_width = 0;
  const buffer::CancelFlag* cancel = nullptr;
  const SlotSource* applier = nullptr;
  bool where_applied = false;
};

}  // namespace keldorn::sql

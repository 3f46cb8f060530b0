// The top-k walk's test of a WHERE clause on one stored entry: the clause's columns
// decoded into a buffer kept between entries (short rows completed from DEFAULTs,
// VIRTUAL columns computed), then the clause through a RowFilter, so an entry the
// clause rejects allocates nothing. The clause must outlive the filter; the filter
// holds its own layout and buffer and is used by one walk at a time.
#pragma once

#include "keldorn-sql/executor/topk/topk_plan.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

TopKRowFilter topk_where_filter(const TableSchema& table, const Expr& where);

}  // namespace keldorn::sql

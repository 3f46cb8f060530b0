// Turning a row set into a SELECT's output: one value per select-list column and one
// name per column. The first way that applies is taken, and all give the same result:
// a lone `*` or a list naming the input columns exactly in order passes the rows
// through (cut back to the layout's width); plain column references and wildcards
// that use no input column twice move the values out (slot projection); anything else
// evaluates every item against every row. With a cancellation flag, it is read on
// entry, before rows 0, 256, 512, ... and once more at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct ProjectionSlot {
  std::string name;
  std::size_t position = 0;
};

// The output names and rows. `layout` describes the input rows, which may be wider
// (values appended by earlier stages, read through InputRef). `applier` answers
// correlated subqueries inside the items.
SqlResult<QueryResult> project_select_rows(std::span<const ColumnSchema> layout,
                                           std::span<const SelectItem> items, std::vector<Row> rows,
                                           const buffer::CancelFlag* cancel,
                                           const SlotSource* applier);

// project_select_rows without a slot source, where the rows that evaluate items are cut
// into runs projected on the process's pool when there are rows enough to pay for the
// runs and no item calls a volatile function or holds a subquery (their RANDOM state
// and the statements they run belong to the calling thread). The answer is the serial
// one: the same rows and values in order, and on failure the first failing row's error.
SqlResult<QueryResult> project_select_rows_on_pool(std::span<const ColumnSchema> layout,
                                                   std::span<const SelectItem> items,
                                                   std::vector<Row> rows,
                                                   const buffer::CancelFlag* cancel);

// The general projection of rows one at a time, on any thread: for a select list that
// project_select_rows_on_pool would project on the pool given rows enough. Each row
// becomes its projection, or the error projecting it alone gives; projecting the rows
// of a list one by one and failing on the first that fails is project_select_rows.
// Read-only once made; `items` must outlive it.
class RowProjection {
 public:
  struct Compiled;

  // None when the list is passed through or moved by slots, or an item calls a
  // volatile function or holds a subquery.
  static std::optional<RowProjection> off_thread(std::span<const ColumnSchema> layout,
                                                 std::span<const SelectItem> items);

  const std::vector<std::string>& names() const;
  // The evaluation context one thread projects its rows under.
  EvalContext context(const buffer::CancelFlag* cancel) const;
  // Replaces `row` by its projection under a context of this projection; `spare` is a
  // row of the caller's thread that the projection lends its vector to, so a run of
  // rows allocates no vector a row.
  SqlResult<void> project(Row& row, Row& spare, EvalContext& context) const;

 private:
  std::shared_ptr<const Compiled> compiled_;
};

// How many runs a projection of `rows` rows that evaluates its items is cut into on
// `threads` threads: one on one thread or below two runs' worth of rows.
std::size_t projection_runs(std::size_t rows, unsigned threads);

// Each slot's value moved out of the row (which keeps a NULL there); a position at or
// beyond the row is the Plan error "input slot {} is outside the projection row".
SqlResult<Row> take_slot_values(std::span<const ProjectionSlot> slots, Row& row);

// The ORDER BY keys of each row before projection: a term naming an output column (by
// ordinal or name) gives NULL, any other term its value against the row.
SqlResult<std::vector<Row>> eval_exprs_per_row(std::span<const Row> rows,
                                               std::span<const OrderByItem> terms,
                                               std::span<const ColumnSchema> layout,
                                               const buffer::CancelFlag* cancel,
                                               const SlotSource* applier);

// The collation of one ORDER BY term over a projected result: an output column's own
// byte, else the term's explicit COLLATE, else the declared collation of the input
// column it reads, else BINARY. An ordinal past the output or an unresolvable output
// name is an error.
SqlResult<std::uint8_t> order_item_collation(const OrderByItem& term, const ColumnMap& output,
                                             const ColumnMap& input);

}  // namespace keldorn::sql

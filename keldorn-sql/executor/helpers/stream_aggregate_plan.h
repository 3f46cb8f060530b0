// Whether a SELECT over one table can fold its rows into running aggregates as the scan
// produces them, and the plan of that pass. Aggregates are COUNT(*) and COUNT, SUM,
// AVG, MIN and MAX of one plain column that is stored (not VIRTUAL), without DISTINCT
// or FILTER; every input is located once (a key component or a stored cell) with the
// DEFAULT that rows stored before its column existed read. Any other shape gets no
// plan and goes the materialising way; only a wrong ORDER BY reference or a cancelled
// statement fails.
// - plan_stream_aggregate: aggregates alone, no GROUP BY, HAVING or join, one result
//   row; LIMIT, OFFSET, ORDER BY and DISTINCT are left to that row, an ORDER BY
//   expression only when it reads nothing of a row beyond such aggregates, which are
//   folded too and evaluated with it.
// - plan_stream_group_by: GROUP BY one INTEGER column, items that are the group column
//   or aggregates, no HAVING, join, LIMIT, OFFSET or DISTINCT, a WHERE of at most one
//   comparison of a column with a constant, and an ORDER BY of output columns.
// The SELECT strategy choice holds these plans; implemented in aggregate/stream_aggregate_plan.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/aggregate_state.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/key_predicate.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Where one input is read from the stored entry.
enum class InputTag : std::uint8_t {
  None = 0,  // COUNT(*)
  Key = 1,   // a primary-key component; index: its place in the key
  Cell = 2,  // a stored cell of the row; index: its physical slot
};

struct InputLocation {
  InputTag tag = InputTag::None;
  std::uint64_t index = 0;
  friend bool operator==(const InputLocation&, const InputLocation&) = default;
};

// One aggregate of the select list, in select-list order.
struct AggregateEntry {
  AggregateKind kind = AggregateKind::CountStar;
  std::uint8_t collation = 0;  // the column's, for MIN and MAX
  std::size_t column = 0;      // its table position; meaningless for COUNT(*)
  std::string output_name;     // the alias, else the expression's SQL text
  InputLocation input;
  // What a row stored before the column existed reads for it; none for COUNT(*), key
  // columns and columns without DEFAULT.
  std::optional<Value> short_row_default;
};

struct StreamAggregatePlan {
  // One per select item, then those of the ORDER BY expressions in their order.
  std::vector<AggregateEntry> aggregates;
  // Sorted and unique: every aggregated column and every column WHERE reads.
  std::vector<std::size_t> needed_columns;
  // The decode program of the needed columns, when they are fewer than the table's.
  std::shared_ptr<const ColumnScanLayout> layout;
  // Only when every aggregate is COUNT(*) under a WHERE: that clause as one comparison
  // or BETWEEN on the stored bytes, when it is one.
  PushedPredicate pushed;
  std::size_t key_column_count = 0;
  // The per-shard accumulators merge exactly, so the walk may be cut across threads.
  bool parallel = false;
  // The folds of `aggregates`, reading the decoded row by table position.
  std::vector<AggregateSpec> specs;
};

// One output column of a group's row: the group key or one accumulator.
struct GroupOutput {
  bool group_key = false;
  std::size_t accumulator = 0;
  std::string name;
};

struct StreamGroupByPlan {
  // The INTEGER the group key reads in rows stored before its column existed.
  std::optional<std::int64_t> key_default;
  InputLocation key_input;
  std::vector<GroupOutput> outputs;
  std::vector<AggregateEntry> accumulators;
  // Each ORDER BY item with the output column it sorts by as its ordinal, and the
  // output columns those ordinals name.
  std::vector<OrderByItem> order_by;
  OutputColumns output_columns;
  // The whole WHERE clause as one comparison; empty without a WHERE.
  PushedPredicate pushed;
  std::size_t key_column_count = 0;
  std::size_t group_column = 0;  // its table position
  // The folds of `accumulators`, reading the decoded row by table position.
  std::vector<AggregateSpec> specs;
};

// None when the statement is not of the shape above. Interrupted when `cancel` is set
// as the scan layout is about to be built.
SqlResult<std::optional<StreamAggregatePlan>> plan_stream_aggregate(
    const SelectStmt& stmt, const TableSchema& table, const buffer::CancelFlag* cancel);

// None when the statement is not of the shape above; an ORDER BY position beyond the
// select list, or an output name that is unknown or ambiguous, fails.
SqlResult<std::optional<StreamGroupByPlan>> plan_stream_group_by(const SelectStmt& stmt,
                                                                 const TableSchema& table);

}  // namespace keldorn::sql

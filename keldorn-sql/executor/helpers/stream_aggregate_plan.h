// Whether a SELECT over one table can fold its rows into running aggregates as the scan
// produces them, and what it folds. Aggregates are COUNT(*), COUNT, SUM, AVG, MIN and
// MAX calls (with FILTER and DISTINCT); around them a select item may hold constants
// and, when grouped, the group column. Neither plan takes HAVING, a join or a window,
// nor an item reading any other column outside an aggregate; such a statement gets no
// plan and goes the materialising way.
// - plan_stream_aggregate: no GROUP BY and no ORDER BY, one result row.
// - plan_stream_group_by: GROUP BY one INTEGER column (named, or by its select
//   position), one row per group in ascending key order, the NULL group first; an
//   ORDER BY of output columns (by position or alias) and of the group column sorts
//   those rows stably.
// The SELECT strategy choice holds these plans; implemented in aggregate/stream_aggregate_plan.cc.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/aggregate_state.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct StreamAggregatePlan {
  // One per aggregate call, in the order the select list evaluates them; their
  // expressions read the table's columns by position.
  std::vector<AggregateSpec> specs;
};

struct StreamGroupByPlan {
  std::vector<AggregateSpec> specs;  // as in StreamAggregatePlan, for every group
  std::size_t group_column = 0;      // its table position
  // Whether DISTINCT applies to the output rows.
  bool distinct = false;
};

std::optional<StreamAggregatePlan> plan_stream_aggregate(const SelectStmt& stmt,
                                                         const TableSchema& table);

std::optional<StreamGroupByPlan> plan_stream_group_by(const SelectStmt& stmt,
                                                      const TableSchema& table);

}  // namespace keldorn::sql

// How a join chain reads its first table. When every join of the chain is INNER, CROSS
// or LEFT, the WHERE clause's top-level conjuncts that read no column but the first
// table's (qualified by its label, or bare and found in no other source) go to the
// access planner; a primary-key lookup, prefix or range it answers replaces the full
// read. The rows still come in key order and the WHERE clause still runs on the joined
// rows unless the plan answers all of it exactly, so narrowing drops only rows it would
// drop; every other case, an index walk included, reads the table whole.
#pragma once

#include <span>

#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

struct FirstTableRead {
  ScanPlan plan;
  // Every conjunct of the WHERE clause went into the plan and the plan's key walk
  // answers them exactly: the joined rows already pass the WHERE clause.
  bool covers_where = false;
};

FirstTableRead plan_first_table_read(std::span<const JoinClause> joins,
                                     std::span<const JoinSource> sources, const Expr* where);

}  // namespace keldorn::sql

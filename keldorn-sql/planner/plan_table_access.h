// The access path of one table under an optional WHERE clause, by fixed rules in a
// fixed order of preference: primary-key lookup, primary-key range (or an index walk
// that does it better), inverted-index search (read paths only), primary-key prefix,
// the best secondary index, else a full walk. No statistics or storage are read and
// planning never fails: whatever cannot be used only drops out of consideration. The
// plan only narrows the entries read; the caller still evaluates the WHERE clause
// unless the plan says it is exact.
//
// Parameters and constant calls are evaluated under the calling thread's statement
// context, which the caller installs.
#pragma once

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

ScanPlan plan_table_access(const TableSchema& table, const Expr* where, bool allow_inverted);

}  // namespace keldorn::sql

// The GIN index search a WHERE clause allows: the whole clause is `c @> k` with c a
// column that a GIN index without a predicate covers, and k a JSON or JSONB value known
// before any row is read. A row whose document contains k holds every key the index
// stores for k, so the search terms are k's keys in the index's operator class; under
// jsonb_ops the object-key entries are left out. The scan reads the rows holding them
// all and evaluates the clause on each, so it gives the rows a walk would.
#pragma once

#include <optional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

std::optional<ScanPlan::InvertedScan> plan_gin_search(const TableSchema& table, const Expr& where);

}  // namespace keldorn::sql

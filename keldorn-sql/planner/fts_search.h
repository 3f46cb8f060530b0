// The full-text index search a WHERE clause allows: a conjunct `v @@ q` on a TSVECTOR
// column, or `to_tsvector([config,] t) @@ q` on a TEXT column under its index's
// configuration, whose query q is known before any row is read. The search terms are
// the query's lexemes that every matching row must hold and whose absence makes the
// match false without evaluating anything that could fail: the And chain's plain
// lexemes up to its first part holding a phrase. The scan reads the rows holding all
// of them and evaluates the whole clause on each, so it gives the rows a walk would.
#pragma once

#include <optional>
#include <span>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

std::optional<ScanPlan::InvertedScan> plan_fts_search(const TableSchema& table, const Expr& where,
                                                      std::span<const Expr* const> conjuncts);

}  // namespace keldorn::sql

// The entries of one WITH clause evaluated once each, in the order written, into a new
// scope that starts as a copy of the enclosing one: an entry sees the outer entries and
// those written before it, never itself (a recursive entry of WITH RECURSIVE is run to
// its fixed point instead, recursive_cte.h). Entries run through the caller's body
// runner, which owns the transaction; the scope only holds their shared results. On
// any failure the partial scope is dropped and the error returned.
// Several operators call this entry point, implemented in cte/materialize_ctes.cc.
#pragma once

#include <functional>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_budget.h"

namespace keldorn::sql {

// Runs one query body under a scope and gives its columns, rows and output collations.
using CteBodyRunner = std::function<SqlResult<MaterializedCte>(const SelectBody&, const CteScope&)>;

struct CteRun {
  CteBodyRunner run_body;
  const buffer::CancelFlag* cancel = nullptr;
  // The statement's read budget, charged for every row a recursion accumulates; null
  // charges nothing.
  txn::ReadBudget* budget = nullptr;
};

SqlResult<CteScope> materialize_ctes(std::span<const CteDefinition> entries, bool recursive,
                                     const CteScope& outer, const CteRun& run);

}  // namespace keldorn::sql

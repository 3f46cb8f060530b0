// The approximate vector top-k strategy on a read snapshot without a table overlay:
// the table's ANN index (cached, loaded or built) searched with the plan's equality
// filters inside the search, widening the request until LIMIT + OFFSET rows pass the
// residual; the rows appended after the index was made scored exactly; rows without a
// distance placed as the exact strategy places them (NULL vectors by the ORDER BY's
// NULL ordering, zero vectors under cosine after every distance). A tail too long for
// the index drops it from the cache and answers with a fresh one.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/plan_ann_topk.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn/database_extensions.h"

namespace keldorn::sql {

// `registry` holds the cache and the commit bookkeeping; without one nothing is cached.
SqlResult<QueryResult> exec_ann_topk(const AnnTopKPlan& plan, txn::ReadTxn& snapshot,
                                     DatabaseExtensions* registry, const SelectStmt& select,
                                     const TableSchema& table);

}  // namespace keldorn::sql

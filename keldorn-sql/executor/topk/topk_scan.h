// The top-k strategy: one walk over the table's entries keeping at most k candidates,
// then only the survivors decoded and projected. Read through the statement's reader,
// so inside a write transaction it sees the transaction's changes. LIMIT 0 reads
// nothing; a set flag gives Interrupted before the table is read.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/helpers/topk_plan.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

SqlResult<QueryResult> topk_scan(const TopKPlan& plan, const TableSchema& table,
                                 const SelectStmt& select, const TableReader& from);

}  // namespace keldorn::sql

// A query run by a statement that holds the write transaction, whose body, WITH entries
// and set-operation arms may be INSERT, UPDATE or DELETE. Each such body runs exactly
// once, in the order written (the WITH entries, then the body, a set operation's left
// arm before its right), through the statement executors, and gives its RETURNING rows
// (none, and no columns, without RETURNING); a body as the whole query gives its own
// result, rows affected or RETURNING rows. SELECT bodies read through the write
// transaction, so they see what the bodies before them changed. An INSERT body reads
// the WITH scope it stands in; an UPDATE or DELETE body does not. What a body changed
// before a later failure stays in the transaction, whose owner decides. A query that
// changes nothing takes the query road unchanged.
#pragma once

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_query_mut(txn::WriteTxn& txn, Catalog& catalog,
                                             const SelectQuery& query, CteScope& scope);

}  // namespace keldorn::sql

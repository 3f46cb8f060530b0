// CREATE and DROP MATERIALIZED VIEW (REFRESH is matview_refresh.h's). CREATE runs the
// body once (also WITH NO DATA, whose rows then only give the column types), makes the
// storage table (its columns typed by their first non-NULL value, TEXT for none, the
// first one the key) and, WITH DATA, fills it, all or nothing through a savepoint and
// a catalog copy of its own. DROP refuses while a view or another materialized view
// names it, unless CASCADE drops those too.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_create_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                            const CreateMatviewStmt& create);
SqlResult<ExecutionResult> execute_drop_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                          const DropMatviewStmt& drop);

}  // namespace keldorn::sql

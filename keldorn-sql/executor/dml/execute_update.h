// One UPDATE in the connection's write transaction. The target is resolved and the SET
// list checked before any row is read; then the rows are changed by the direct way
// when the table and statement allow it (no indexes, constraints or key changes: the
// rows are rewritten from their stored bytes, in place in their leaves for an exact
// key range over fixed-width NOT NULL columns), else every target row is collected
// and filtered first and then replaced one by one with its index entries, every key
// the new version claims looked up before it is written, and the table's foreign keys
// and those naming it kept (a table with either always takes that way).
//
// The first failure ends the statement; what it already wrote stays in the
// transaction, whose owner decides (an autocommit statement is not committed, an
// explicit transaction is poisoned through its change counter).
#pragma once

#include <cstdint>

#include "keldorn-sql/executor/helpers/returning_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The rows changed; with `changed_rows`, each row's versions before and after are kept
// there in the order the rows changed. Parameters are read from the calling thread's
// statement context.
SqlResult<std::uint64_t> execute_update(txn::WriteTxn& txn, Catalog& catalog,
                                        const UpdateStmt& update,
                                        ChangedRows* changed_rows = nullptr);

}  // namespace keldorn::sql

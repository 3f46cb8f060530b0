// One DELETE in the connection's write transaction. Without a WHERE the table and
// every index tree are emptied at once, reporting the count the table held; with one,
// every target row is collected and filtered first, then removed with its index
// entries. The first failure ends the statement; what it already removed stays in the
// transaction, whose owner decides.
#pragma once

#include <cstdint>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The rows removed. Parameters are read from the calling thread's statement context.
SqlResult<std::uint64_t> execute_delete(txn::WriteTxn& txn, Catalog& catalog,
                                        const DeleteStmt& del);

}  // namespace keldorn::sql

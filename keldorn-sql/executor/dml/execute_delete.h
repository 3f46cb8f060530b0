// One DELETE in the connection's write transaction. Without a WHERE the table and
// every index tree are emptied at once, reporting the count the table held; with one,
// every target row is collected and filtered first, then removed with its index
// entries and the actions of the foreign keys naming the table (a table some key names
// always takes that way). The first failure ends the statement; what it already
// removed stays in the transaction, whose owner decides.
#pragma once

#include <cstdint>

#include "keldorn-sql/executor/helpers/returning_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The rows removed; with `changed`, each removed row is kept there in removal order.
// Parameters are read from the calling thread's statement context.
SqlResult<std::uint64_t> execute_delete(txn::WriteTxn& txn, Catalog& catalog, const DeleteStmt& del,
                                        ChangedRows* changed = nullptr);

}  // namespace keldorn::sql

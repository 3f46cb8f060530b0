// DROP INDEX: the first table, by name, with an index of that name
// loses it, tree and definition. Every check runs on a copy of the table's schema
// without the index before anything is written: an index the primary key needs under
// its collations, one that backs a foreign key of the table, or one a referencing
// table's key relies on is refused. Dropping an ANN index also drops the table's
// persisted segments and marks the table changed, so no cached ANN index outlives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The name of the first table visible to the connection, by name, whose index list
// holds the lower-cased name exactly; none when no table has it.
std::optional<std::string> find_index_owner(const Catalog& catalog, std::string_view index_name);

SqlResult<ExecutionResult> execute_drop_index(txn::WriteTxn& txn, Catalog& catalog,
                                              const DropIndexStmt& drop);

}  // namespace keldorn::sql

// CREATE VIEW and DROP VIEW: a view is its stored SELECT text and column aliases, kept
// as a record of "_views" under the lower-cased name and in the catalog's view map.
// Storage is written first; the catalog changes only as each handler's last step, so
// a failure leaves the catalog as it was (the connection's rollback undoes storage).
// The body is parsed once here to check that it is a SELECT; the tables it names need
// not exist until the view is read.
#pragma once

#include <optional>
#include <string_view>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

inline constexpr std::string_view kViewsTable = "_views";

SqlResult<ExecutionResult> execute_create_view(txn::WriteTxn& txn, Catalog& catalog,
                                               const CreateViewStmt& create);
SqlResult<ExecutionResult> execute_drop_view(txn::WriteTxn& txn, Catalog& catalog,
                                             const DropViewStmt& drop);

// Deletes the lower-cased name's record from "_views"; a missing record is no error,
// a missing "_views" is ViewNotFound naming `name`.
SqlResult<void> delete_view_entry(txn::WriteTxn& txn, std::string_view name);

// Files the definition under its lower-cased name, replacing any; the generation grows.
void register_view(Catalog& catalog, ViewDef view);
// Takes the definition out; the generation grows only when there was one.
std::optional<ViewDef> unregister_view(Catalog& catalog, std::string_view name);

}  // namespace keldorn::sql

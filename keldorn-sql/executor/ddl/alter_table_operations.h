// The operations ALTER TABLE dispatches to, each on the lower-cased table key after the
// common checks. Each publishes a changed schema by writing its record first and
// replacing the catalog's entry after; what it does to other objects (child tables'
// foreign keys, views and triggers that name the table) is stated with it.
#pragma once

#include <string_view>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Appends the column (last); rows stored before read its DEFAULT. While the table holds
// rows, a column they would read differently at each read (a volatile DEFAULT), could
// not read (a failing DEFAULT or VIRTUAL value) or would fail the CHECK of is refused.
// An inline UNIQUE gets its index, filled from the stored rows.
SqlResult<void> alter_add_column(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                 const AlterTableOp::AddColumn& add);
// Removes a column nothing of the table depends on; its slot stays reserved.
SqlResult<void> alter_drop_column(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                  const AlterTableOp::DropColumn& drop);
// Renames the column in the schema, its CHECK and generated texts and the foreign keys
// that refer to it.
SqlResult<void> alter_rename_column(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                    const AlterTableOp::RenameColumn& rename);
// Moves the table and its index trees to the new name and carries the name into child
// foreign keys, the views that name it and its triggers; refuses before any write
// when a view's or trigger's text cannot be carried over safely.
SqlResult<void> alter_rename_table(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                   const AlterTableOp::RenameTable& rename);

// The named trigger of any table, found ignoring ASCII case; Unsupported "trigger '{}'
// not found" (the name as written) otherwise.
SqlResult<void> set_trigger_enabled(txn::WriteTxn& txn, Catalog& catalog, std::string_view name,
                                    bool enabled);
// Every trigger filed under the table; none is no error.
SqlResult<void> set_table_triggers_enabled(txn::WriteTxn& txn, Catalog& catalog,
                                           std::string_view table, bool enabled);

}  // namespace keldorn::sql

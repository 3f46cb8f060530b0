/*
 * Runs one ALTER TABLE statement: it makes sure the schema table exists, rejects the internal
 * table, drops the ANN segment where needed and hands over to the matching operation. The
 * operations receive the lower-cased table name and do their own lookups. An error from any step
 * ends the statement at once, with earlier changes left for the caller to undo.
 */
#include "keldorn-sql/executor/ddl/alter_table.h"

#include <string>

#include "keldorn-sql/executor/ddl/alter_table_operations.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"

namespace keldorn::sql {
namespace {

SqlResult<void> apply_alter_table(txn::WriteTxn& txn, Catalog& catalog,
                                  const AlterTableStmt& alter) {
  const std::string table = ascii_lower(alter.table);
  if (table == kSchemaTable) {
    return std::unexpected(SqlError::unsupported("cannot alter internal table"));
  }
  using Op = AlterTableOp;
  const bool moves_columns = std::holds_alternative<Op::DropColumn>(alter.op.node) ||
                             std::holds_alternative<Op::RenameColumn>(alter.op.node) ||
                             std::holds_alternative<Op::RenameTable>(alter.op.node);
  // The persisted ANN segment is laid out by column and stored under the table's name.
  if (moves_columns) {
    // This must run before the operation, while the table still has the name the segment is stored
    // under; after a table rename the old name would be gone.
    if (auto dropped = drop_ann_segment(txn, table); !dropped) return dropped;
  }
  return std::visit(
      [&](const auto& op) -> SqlResult<void> {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Op::AddColumn>) {
          return alter_add_column(txn, catalog, table, op);
        } else if constexpr (std::is_same_v<T, Op::DropColumn>) {
          return alter_drop_column(txn, catalog, table, op);
        } else if constexpr (std::is_same_v<T, Op::RenameColumn>) {
          return alter_rename_column(txn, catalog, table, op);
        } else if constexpr (std::is_same_v<T, Op::RenameTable>) {
          return alter_rename_table(txn, catalog, table, op);
        } else if constexpr (std::is_same_v<T, Op::EnableTrigger>) {
          // The trigger is looked up by its own name, so the statement's table is not passed on.
          return set_trigger_enabled(txn, catalog, op.name, true);
        } else if constexpr (std::is_same_v<T, Op::DisableTrigger>) {
          return set_trigger_enabled(txn, catalog, op.name, false);
        } else if constexpr (std::is_same_v<T, Op::EnableAllTriggers>) {
          return set_table_triggers_enabled(txn, catalog, table, true);
        } else {
          // Any alternative without a branch of its own lands here and switches the table's
          // triggers off, so a new operation needs its branch above.
          return set_table_triggers_enabled(txn, catalog, table, false);
        }
      },
      alter.op.node);
}

}  // namespace

SqlResult<ExecutionResult> execute_alter_table(txn::WriteTxn& txn, Catalog& catalog,
                                               const AlterTableStmt& alter) {
  if (auto opened = open_schema_table(txn); !opened) return std::unexpected(opened.error());
  if (auto applied = apply_alter_table(txn, catalog, alter); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql

/*
 * Carries out DROP TABLE in three stages: refusals, then gathering the names of what has to go,
 * then the deletions. The refusals and the gathering only read, so a refused statement has nothing
 * to undo. The deletions work from names copied beforehand, and the first one to fail ends the
 * statement with its error. Nothing is undone here: that is left to the caller.
 */
#include "keldorn-sql/executor/ddl/drop_table.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/foreign_key_children.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/ddl/trigger_records.h"
#include "keldorn-sql/executor/ddl/view_dependents.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/table_change_marks.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_drop_table(txn::WriteTxn& txn, Catalog& catalog,
                                              const DropTableStmt& drop) {
  const std::string name = ascii_lower(drop.name);
  // IF EXISTS excuses just a name that no relation uses. A name that is in use but has no table
  // behind it gets past this test and ends in the table_not_found below, with or without IF
  // EXISTS.
  if (!relation_name_in_use(catalog, name)) {
    if (drop.if_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::table_not_found(drop.name));
  }
  // The storage of a materialized view goes only with its definition, through DROP
  // MATERIALIZED VIEW, which forgets the definition before it drops the storage.
  for (const auto& [matview, def] : catalog.matviews) {
    // Both sides of a materialized view are matched, its own name and its storage table's, so
    // neither name is a way round the refusal.
    if (matview == name || ascii_lower(def.storage_table) == name) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "cannot drop materialized view {} with DROP TABLE: use DROP MATERIALIZED VIEW",
          matview)));
    }
  }
  for (const std::string& child : foreign_key_children(catalog, name)) {
    // A table that references itself does not block its own removal, since child and parent go
    // together.
    if (child == name) continue;
    return std::unexpected(SqlError::foreign_key_violation(
        fmt::format("cannot drop table '{}': referenced by foreign key in '{}'", name, child)));
  }
  if (auto views = views_naming(catalog, name); !views.empty()) {
    return std::unexpected(SqlError::unsupported(
        fmt::format("cannot drop table {} because view {} depends on it", name, views.front())));
  }
  const TableSchema* found = get_table_ci(catalog, name);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(drop.name));
  // A copy, because the name and the index list are still needed while the catalog is being
  // changed, down to the call that removes this very entry.
  const TableSchema schema = *found;

  std::vector<std::string> index_trees;
  for (const IndexDef& index : schema.indexes) {
    index_trees.push_back(index_tree_name(schema.name, index.name));
  }
  std::vector<std::string> trigger_names;
  // Triggers are filed under the table's stored name, so the lookup uses schema.name and not the
  // lower-cased `name`. A table without an entry leaves the list empty.
  if (auto filed = catalog.triggers.find(schema.name); filed != catalog.triggers.end()) {
    for (const TriggerDef& trigger : filed->second) trigger_names.push_back(trigger.name);
  }

  if (auto dropped = drop_ann_segment(txn, schema.name); !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  // A table of the same name created later must never meet this one's cached index.
  if (auto marked = mark_table_changed(catalog, schema.name); !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  // An index has a tree of its own under a name made from table and index, so dropping the table's
  // tree would not remove it.
  for (const std::string& tree : index_trees) {
    if (auto dropped = txn::drop_table(txn, tree); !dropped) {
      return std::unexpected(SqlError::storage(std::move(dropped.error())));
    }
  }
  if (auto dropped = txn::drop_table(txn, schema.name); !dropped) {
    return std::unexpected(SqlError::storage(std::move(dropped.error())));
  }
  for (const std::string& trigger : trigger_names) {
    if (auto deleted = delete_trigger_record(txn, trigger); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
  }
  if (auto deleted = delete_schema_record(txn, schema.name); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }

  remove_table_triggers(catalog, schema.name);
  if (auto removed = remove_table_schema(catalog, schema.name); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql

/*
 * Turns a REINDEX target into table names or a single index and rebuilds it under a savepoint. The
 * targets are kept as names, not pointers, because rebuilding a table replaces its schema in the
 * catalog, and each step looks its table up afresh. Rebuilding tables also updates interval
 * collations and builds missing constraint indexes, while rebuilding one index leaves the schema
 * alone. After a failure or a cancellation both storage and catalog are put back.
 */
#include "keldorn-sql/executor/ddl/execute_reindex.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/executor/ddl/drop_index.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/executor/ddl/rebuild_index.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/savepoint.h"

namespace keldorn::sql {

namespace {

struct IndexTarget {
  std::string table;
  std::string index;
};

// Tables to rebuild whole, or the one index.
struct Resolved {
  // When index is set, tables is empty and one index is rebuilt. Both can be empty too, when
  // everything was asked for and no table is visible.
  std::vector<std::string> tables;
  std::optional<IndexTarget> index;
};

std::optional<std::string> resolve_table(const Catalog& catalog, std::string_view name) {
  const TableSchema* table = get_table_ci(catalog, name);
  if (table == nullptr) return std::nullopt;
  // The stored spelling is returned, not the one typed in the statement.
  return table->name;
}

std::optional<IndexTarget> resolve_index(const Catalog& catalog, std::string_view name) {
  auto owner = find_index_owner(catalog, name);
  if (!owner) return std::nullopt;
  // The owner was found by the lower-cased name, so the target keeps the index name in that form.
  return IndexTarget{std::move(*owner), ascii_lower(name)};
}

SqlResult<Resolved> resolve_target(const Catalog& catalog, const ReindexTarget& target) {
  Resolved resolved;
  if (std::holds_alternative<ReindexTarget::All>(target.node)) {
    // Another connection's TEMP tables are neither visible nor this connection's to change.
    for (const auto& [name, table] : catalog.tables) {
      if (table_visible(catalog, name)) resolved.tables.push_back(table.name);
    }
    // Sorting makes the order of the rebuilds, and so the first error met, independent of how the
    // container iterates.
    std::sort(resolved.tables.begin(), resolved.tables.end());
    return resolved;
  }
  if (const auto* table = std::get_if<ReindexTarget::Table>(&target.node)) {
    auto found = resolve_table(catalog, table->name);
    if (!found) return std::unexpected(SqlError::table_not_found(table->name));
    resolved.tables.push_back(std::move(*found));
    return resolved;
  }
  if (const auto* index = std::get_if<ReindexTarget::Index>(&target.node)) {
    resolved.index = resolve_index(catalog, index->name);
    if (!resolved.index) return std::unexpected(SqlError::index_not_found(index->name));
    return resolved;
  }
  const std::string& name = std::get<ReindexTarget::TableOrIndex>(target.node).name;
  // A table wins over an index of the same name. When neither exists the error speaks of a table.
  if (auto found = resolve_table(catalog, name)) {
    resolved.tables.push_back(std::move(*found));
    return resolved;
  }
  resolved.index = resolve_index(catalog, name);
  if (!resolved.index) return std::unexpected(SqlError::table_not_found(name));
  return resolved;
}

// Intervals of equal length are one key; a schema stored before that rule held gets it.
TableSchema with_interval_collation(TableSchema schema) {
  // A column and an index key part each carry a collation of their own, so both have to be set or
  // the two would disagree.
  for (ColumnSchema& column : schema.columns) {
    if (column.data_type.tag == ValueTag::Interval) column.collation = Collation::IntervalLength;
  }
  for (IndexDef& index : schema.indexes) {
    for (IndexKeyPart& part : index.key_parts) {
      auto* key = std::get_if<ColumnKey>(&part);
      // Key parts that are not plain columns are left as they are, and the position is tested
      // before it is used to look up a column.
      if (key != nullptr && key->position < schema.columns.size() &&
          schema.columns[key->position].data_type.tag == ValueTag::Interval) {
        key->collation = Collation::IntervalLength;
      }
    }
  }
  return schema;
}

SqlResult<void> rebuild_one_index(txn::WriteTxn& txn, const Catalog& catalog,
                                  const IndexTarget& target) {
  const TableSchema* table = get_table_ci(catalog, target.table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(target.table));
  const IndexDef* index = find_index(*table, target.index);
  if (index == nullptr) return std::unexpected(SqlError::index_not_found(target.index));
  return rebuild_index(txn, *table, *index);
}

SqlResult<void> rebuild_tables(txn::WriteTxn& txn, Catalog& catalog,
                               const std::vector<std::string>& tables) {
  for (const std::string& name : tables) {
    const TableSchema* table = get_table_ci(catalog, name);
    if (table == nullptr) return std::unexpected(SqlError::table_not_found(name));
    // The collations are changed before the rebuild, so the trees are filled under the same rules
    // that the saved schema will state.
    TableSchema copy = with_interval_collation(*table);
    for (const IndexDef& index : copy.indexes) {
      if (auto rebuilt = rebuild_index(txn, copy, index); !rebuilt) return rebuilt;
    }
    if (auto saved = save_table_schema(txn, copy); !saved) return saved;
    if (auto published = put_table_schema(catalog, std::move(copy)); !published) return published;
  }
  // Runs after the last table, when all the new schemas are in the catalog. The copy it returns is
  // not kept, because execute_reindex took an earlier one that covers the whole statement.
  auto repaired = rebuild_constraint_indexes(catalog, txn);
  if (!repaired) return std::unexpected(std::move(repaired.error()));
  return {};
}

}  // namespace

SqlResult<ExecutionResult> execute_reindex(txn::WriteTxn& txn, Catalog& catalog,
                                           const ReindexTarget& target) {
  // Names are resolved before the copy and the savepoint are made, so an unknown name fails with
  // nothing to undo.
  auto resolved = resolve_target(catalog, target);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto saved = save_catalog(catalog);
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto savepoint = txn::create_savepoint(txn);
  if (!savepoint) return std::unexpected(SqlError::storage(std::move(savepoint.error())));

  SqlResult<void> done = resolved->index ? rebuild_one_index(txn, catalog, *resolved->index)
                                         : rebuild_tables(txn, catalog, resolved->tables);
  // A cancellation that none of the steps noticed still turns a finished rebuild into a failure,
  // which is then rolled back like any other.
  if (done && txn.cancelled()) done = std::unexpected(interrupted_error());
  if (done) return ExecutionResult::ok();

  // A rollback that cannot take a page stamp poisons the transaction, which then refuses
  // all further work; the statement's own failure is the one worth reporting.
  (void)txn::rollback_to_savepoint(txn, std::move(*savepoint));
  (void)restore_catalog(catalog, std::move(*saved));
  return std::unexpected(std::move(done.error()));
}

}  // namespace keldorn::sql

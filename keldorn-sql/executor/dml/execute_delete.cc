#include "keldorn-sql/executor/dml/execute_delete.h"

#include "keldorn-sql/eval/constant_in_lists.h"
#include "keldorn-sql/executor/correlated/mutation_subqueries.h"
#include "keldorn-sql/executor/correlated/row_filter_subqueries.h"
#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/in_set_keys.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/trigger_firing.h"
#include "keldorn-sql/executor/helpers/view_writes.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

// The table and each index tree emptied; the count the table held.
SqlResult<std::uint64_t> delete_rows_bulk(txn::WriteTxn& txn, const TableSchema& table) {
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  auto cleared = txn::clear_table(txn, table.name);
  if (!cleared) return std::unexpected(SqlError::storage(cleared.error()));
  for (const IndexDef& index : table.indexes) {
    auto emptied = txn::clear_table(txn, index_tree_name(table.name, index.name));
    if (!emptied) return std::unexpected(SqlError::storage(emptied.error()));
  }
  return *cleared;
}

// Rows removed one by one through the work stack, the removed rows kept for RETURNING.
SqlResult<std::uint64_t> delete_rows(txn::WriteTxn& txn, Catalog& catalog, const TableSchema& table,
                                     std::vector<KeyedRow> targets,
                                     ChangedRows* changed = nullptr) {
  auto outcome =
      mutate_target_rows(txn, catalog, table, SetSource{}, changed != nullptr, std::move(targets));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (changed != nullptr) {
    for (const auto& [old_row, new_row] : outcome->returned) changed->deleted(old_row);
  }
  return outcome->rows_changed;
}

// A DELETE whose rows something watches (its triggers, its RETURNING list, foreign keys
// naming the table): its rows chosen first, then removed one by one with what each
// removal sets off.
SqlResult<std::uint64_t> delete_row_by_row(txn::WriteTxn& txn, Catalog& catalog,
                                           const TableSchema& table, const DeleteStmt& del,
                                           ChangedRows* changed) {
  const Expr* where = del.where_clause ? &*del.where_clause : nullptr;
  auto targets = chosen_target_rows(txn, catalog, table, where);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto removed = delete_rows(txn, catalog, table, std::move(*targets), changed);
  if (!removed) return removed;
  mark_table_rewritten(catalog, table.name);
  return removed;
}

// A WHERE that is a key set alone on a table without index entries to keep: each key
// is removed as it stands, without reading its row first.
std::optional<InSetKeys> keys_alone(const TableSchema& table, const Expr& where) {
  if (!table.indexes.empty()) return std::nullopt;
  auto found = in_set_keys(table, where);
  if (!found || !found->whole_where) return std::nullopt;
  return found;
}

SqlResult<std::uint64_t> delete_keys(txn::WriteTxn& txn, const TableSchema& table,
                                     const InSetKeys& keys) {
  std::uint64_t removed = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    auto gone = txn::table_delete(txn, table.name, keys.key(i));
    if (!gone) return std::unexpected(SqlError::storage(gone.error()));
    if (*gone) ++removed;
  }
  return removed;
}

}  // namespace

SqlResult<std::uint64_t> execute_delete(txn::WriteTxn& txn, Catalog& catalog, const DeleteStmt& del,
                                        ChangedRows* changed) {
  if (!catalog.views.empty()) {
    if (const ViewDef* view = get_view(catalog, del.table)) {
      return delete_from_view(txn, catalog, *view, del);
    }
  }
  auto target = resolve_mutation_target(catalog, del.table);
  if (!target) return std::unexpected(target.error());
  const TableSchema& table = *target->table;
  if (has_enabled_triggers(catalog, table.name, TriggerChange{TriggerEvent::Kind::Delete, {}}) ||
      changed != nullptr || needs_foreign_key_work(catalog, table, true)) {
    return delete_row_by_row(txn, catalog, table, del, changed);
  }
  const Expr* where = del.where_clause ? &*del.where_clause : nullptr;
  // A WHERE answered per candidate has chosen its rows before anything is removed.
  auto chosen = target_rows_with_subqueries(txn, catalog, table, where);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  std::optional<InSetKeys> bound_keys;
  if (!*chosen) {
    auto bound = bind_delete_subqueries(txn, catalog, table, del);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (bound->where) {
      DeleteStmt rewritten = del;
      rewritten.where_clause = std::move(bound->where);
      return execute_delete(txn, catalog, rewritten);
    }
    bound_keys = std::move(bound->keys);
  }
  // Constant IN lists are tested through one hashed set each, built here; a key set
  // among them names the only rows to remove.
  SqlResult<std::optional<Expr>> hashed = std::optional<Expr>();
  if (where != nullptr && !*chosen && !bound_keys) hashed = hash_constant_in_lists(*where);
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  if (*hashed) where = &**hashed;
  SqlResult<std::uint64_t> removed;
  if (*chosen) {
    removed = delete_rows(txn, catalog, table, std::move(**chosen));
  } else if (auto dropped = drop_stale_ann_segments(txn, table); !dropped) {
    return std::unexpected(dropped.error());
  } else if (bound_keys) {
    removed = delete_keys(txn, table, *bound_keys);
  } else if (where == nullptr) {
    removed = delete_rows_bulk(txn, table);
  } else if (auto keys = keys_alone(table, *where)) {
    removed = delete_keys(txn, table, *keys);
  } else {
    auto targets = kept_target_rows(txn, table, where);
    if (!targets) return std::unexpected(std::move(targets.error()));
    removed = delete_rows(txn, catalog, table, std::move(*targets));
  }
  if (removed && (*removed > 0 || has_ann_index(table))) mark_table_rewritten(catalog, table.name);
  return removed;
}

}  // namespace keldorn::sql

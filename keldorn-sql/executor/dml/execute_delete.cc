#include "keldorn-sql/executor/dml/execute_delete.h"

#include "keldorn-sql/eval/constant_in_lists.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/correlated/in_set_keys.h"
#include "keldorn-sql/executor/correlated/mutation_subqueries.h"
#include "keldorn-sql/executor/correlated/row_filter_subqueries.h"
#include "keldorn-sql/executor/dml/target_rows.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/row_mutation/index_entries.h"
#include "keldorn-sql/executor/row_mutation/stored_row.h"
#include "keldorn-sql/executor/triggers/triggered_write.h"
#include "keldorn-sql/executor/triggers/view_writes.h"
#include "keldorn-sql/executor/write/conflict_update.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

SqlError storage(StorageError error) {
  return SqlError::storage(std::move(error));
}

// The table and each index tree emptied; the count the table held.
SqlResult<std::uint64_t> delete_all_rows(txn::WriteTxn& txn, const TableSchema& table) {
  if (auto entry = txn::entry_check(txn); !entry) return std::unexpected(storage(entry.error()));
  auto cleared = txn::clear_table(txn, table.name);
  if (!cleared) return std::unexpected(storage(cleared.error()));
  for (const IndexDef& index : table.indexes) {
    auto emptied = txn::clear_table(txn, index_tree_name(table.name, index.name));
    if (!emptied) return std::unexpected(storage(emptied.error()));
  }
  return *cleared;
}

SqlResult<std::uint64_t> delete_target_rows(txn::WriteTxn& txn, const TableSchema& table,
                                            std::span<const KeyedRow> targets,
                                            TriggeredWrite* triggers = nullptr) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  std::uint64_t removed = 0;
  Row old_row;
  for (const KeyedRow& target : targets) {
    if (txn.cancelled()) return std::unexpected(storage(StorageError::interrupted()));
    if (triggers != nullptr) {
      old_row.assign(target.values.begin(), target.values.end());
      if (auto fired = triggers->before_row(&old_row, nullptr); !fired) {
        return std::unexpected(fired.error());
      }
    }
    if (!table.indexes.empty()) {
      std::vector<Value> key_values = primary_key_values(table, target.values);
      if (auto gone = delete_index_entries(txn, table, target.values, key_values, context); !gone) {
        return std::unexpected(gone.error());
      }
    }
    auto gone = txn::table_delete(txn, table.name, target.key);
    if (!gone) return std::unexpected(storage(gone.error()));
    if (*gone) ++removed;
    if (triggers != nullptr && *gone) {
      if (auto fired = triggers->after_row(&old_row, nullptr); !fired) {
        return std::unexpected(fired.error());
      }
    }
  }
  return removed;
}

// A DELETE of a table with triggers for it: its rows chosen first, then removed one by
// one between the row triggers, with the statement triggers around them all.
SqlResult<std::uint64_t> delete_with_triggers(txn::WriteTxn& txn, Catalog& catalog,
                                              const TableSchema& table, const DeleteStmt& del,
                                              TriggeredWrite& triggers) {
  if (auto fired = triggers.before_statement(); !fired) return std::unexpected(fired.error());
  const Expr* where = del.where_clause ? &*del.where_clause : nullptr;
  auto targets = chosen_target_rows(txn, catalog, table, where);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto has_ann = drop_stale_ann_segments(txn, table);
  if (!has_ann) return std::unexpected(has_ann.error());
  auto removed = delete_target_rows(txn, table, *targets, &triggers);
  if (!removed) return removed;
  mark_table_rewritten(catalog, table.name);
  if (auto fired = triggers.after_statement(); !fired) return std::unexpected(fired.error());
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
    if (txn.cancelled()) return std::unexpected(storage(StorageError::interrupted()));
    auto gone = txn::table_delete(txn, table.name, keys.key(i));
    if (!gone) return std::unexpected(storage(gone.error()));
    if (*gone) ++removed;
  }
  return removed;
}

}  // namespace

SqlResult<std::uint64_t> execute_delete(txn::WriteTxn& txn, Catalog& catalog,
                                        const DeleteStmt& del) {
  if (!catalog.views.empty()) {
    if (const ViewDef* view = get_view(catalog, del.table)) {
      return delete_from_view(txn, catalog, *view, del);
    }
  }
  auto target =
      resolve_mutation_target(catalog, del.table, MutationEvent::Delete, del.returning.has_value());
  if (!target) return std::unexpected(target.error());
  const TableSchema& table = *target->table;
  TriggeredWrite triggers(txn, catalog, table, TriggerChange{TriggerEvent::Kind::Delete, {}});
  if (triggers.active()) return delete_with_triggers(txn, catalog, table, del, triggers);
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
  auto has_ann = drop_stale_ann_segments(txn, table);
  if (!has_ann) return std::unexpected(has_ann.error());
  SqlResult<std::uint64_t> removed;
  if (*chosen) {
    removed = delete_target_rows(txn, table, **chosen);
  } else if (bound_keys) {
    removed = delete_keys(txn, table, *bound_keys);
  } else if (where == nullptr) {
    removed = delete_all_rows(txn, table);
  } else if (auto keys = keys_alone(table, *where)) {
    removed = delete_keys(txn, table, *keys);
  } else {
    auto targets = kept_target_rows(txn, table, where);
    if (!targets) return std::unexpected(std::move(targets.error()));
    removed = delete_target_rows(txn, table, *targets);
  }
  if (removed && (*removed > 0 || *has_ann)) mark_table_rewritten(catalog, table.name);
  return removed;
}

}  // namespace keldorn::sql

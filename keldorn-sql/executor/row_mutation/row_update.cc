#include "keldorn-sql/executor/row_mutation/row_update.h"

#include <string>
#include <vector>

#include "keldorn-sql/encoding/index_entry.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlError storage(StorageError error) {
  return SqlError::storage(std::move(error));
}

// One index's entry for a row version: absent when the row is outside the index. A
// GIN index's entry is its postings.
struct IndexEntry {
  bool present = false;
  bool has_null = false;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;
  std::vector<Posting> postings;
};

SqlResult<IndexEntry> entry_for(const TableSchema& table, const IndexDef& index,
                                std::span<const Value> row, std::span<const Value> key_values,
                                const RowContext& context) {
  IndexEntry entry;
  if (is_ann_index(index)) return entry;
  if (is_posting_index(index)) {
    auto postings = inverted_row_postings(table, index, row, key_values, context);
    if (!postings) return std::unexpected(postings.error());
    entry.present = !postings->empty();
    entry.postings = std::move(*postings);
    return entry;
  }
  auto member = eval_predicate(index.predicate_expr.get(), row, table, context);
  if (!member) return std::unexpected(member.error());
  if (!*member) return entry;
  auto has_null = encode_index_key(index, row, key_values, table, entry.key, context);
  if (!has_null) return std::unexpected(has_null.error());
  entry.present = true;
  entry.has_null = *has_null;
  entry.value = index_entry_value(index, row, key_values);
  return entry;
}

}  // namespace

SqlResult<void> replace_stored_row(txn::WriteTxn& txn, const TableSchema& table,
                                   const ColumnMap& columns, const RowChange& change,
                                   const RowContext& context) {
  if (!change.checked) {
    if (auto checked = check_not_null(table, change.new_row); !checked) return checked;
    if (has_check_constraints(table)) {
      auto checked = check_constraints(table, columns, change.new_row, context.cancel);
      if (!checked) return checked;
    }
  }
  std::vector<Value> old_key_values = primary_key_values(table, change.old_row);
  std::vector<Value> new_key_values = primary_key_values(table, change.new_row);
  std::vector<std::uint8_t> new_key;
  if (auto encoded = encode_primary_key(new_key_values, new_key); !encoded) return encoded;
  std::vector<std::uint8_t> row_bytes;
  if (auto encoded = encode_stored_row(table, change.new_row, row_bytes); !encoded) return encoded;
  bool key_changed = !std::ranges::equal(new_key, change.old_key);

  // Every claim of the new version is looked up before the first write.
  if (key_changed) {
    auto present = txn::table_get(txn, table.name, new_key);
    if (!present) return std::unexpected(storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
  }
  std::vector<IndexEntry> old_entries;
  std::vector<IndexEntry> new_entries;
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    const IndexDef& index = table.indexes[i];
    auto old_entry = entry_for(table, index, change.old_row, old_key_values, context);
    if (!old_entry) return std::unexpected(old_entry.error());
    auto new_entry = entry_for(table, index, change.new_row, new_key_values, context);
    if (!new_entry) return std::unexpected(new_entry.error());
    bool same = old_entry->present == new_entry->present && old_entry->key == new_entry->key &&
                old_entry->value == new_entry->value && old_entry->postings == new_entry->postings;
    if (same) {
      old_entries.emplace_back();
      new_entries.emplace_back();
      continue;
    }
    if (new_entry->present && index.unique && !new_entry->has_null &&
        !(old_entry->present && old_entry->key == new_entry->key)) {
      auto present = txn::table_get(txn, index_tree_name(table.name, index.name), new_entry->key);
      if (!present) return std::unexpected(storage(present.error()));
      if (present->has_value()) return std::unexpected(unique_collision_error(table, i));
    }
    old_entries.push_back(std::move(*old_entry));
    new_entries.push_back(std::move(*new_entry));
  }

  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    if (!old_entries[i].present) continue;
    const std::string tree = index_tree_name(table.name, table.indexes[i].name);
    for (const Posting& posting : old_entries[i].postings) {
      auto removed = txn::table_delete(txn, tree, posting.key);
      if (!removed) return std::unexpected(storage(removed.error()));
    }
    if (is_posting_index(table.indexes[i])) continue;
    auto removed = txn::table_delete(txn, tree, old_entries[i].key);
    if (!removed) return std::unexpected(storage(removed.error()));
  }
  if (key_changed) {
    auto removed = txn::table_delete(txn, table.name, change.old_key);
    if (!removed) return std::unexpected(storage(removed.error()));
  }
  auto stored = txn::table_insert(txn, table.name, new_key, row_bytes, true);
  if (!stored) return std::unexpected(storage(stored.error()));
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    if (!new_entries[i].present) continue;
    const std::string tree = index_tree_name(table.name, table.indexes[i].name);
    for (const Posting& posting : new_entries[i].postings) {
      auto written = txn::table_insert(txn, tree, posting.key, posting.value, true);
      if (!written) return std::unexpected(storage(written.error()));
    }
    if (is_posting_index(table.indexes[i])) continue;
    auto written = txn::table_insert(txn, tree, new_entries[i].key, new_entries[i].value, true);
    if (!written) return std::unexpected(storage(written.error()));
  }
  return {};
}

}  // namespace keldorn::sql

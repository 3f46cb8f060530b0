/*
 * Swaps one stored row for a new version inside a write transaction, in a reading phase and then a
 * writing phase. The reading phase checks constraints, encodes the new key and row, and works out
 * for each index the entry the old version held and the one the new version needs. Indexes whose
 * two entries are equal drop out there, so an update touches only the trees it changes. The
 * writing phase removes old index entries, moves the row, then adds the new entries. Both phases
 * share one list of changes whose positions match table.indexes.
 */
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

// One index's entry for a row version: absent when the row is outside the index. A
// GIN index's entry is its postings.
struct IndexEntry {
  bool present = false;
  // Set by the key encoder for ordinary indexes; it exempts the entry from the UNIQUE lookup.
  bool has_null = false;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;
  std::vector<Posting> postings;
};

// Builds the entry from the row values alone, without reading the tree, so the old version's entry
// is recomputed rather than looked up.
SqlResult<IndexEntry> entry_for(const TableSchema& table, const IndexDef& index,
                                std::span<const Value> row, std::span<const Value> key_values,
                                const RowContext& context) {
  IndexEntry entry;
  // An ANN index yields an absent entry for both versions, so they compare equal and no write to
  // its tree follows from here.
  if (is_ann_index(index)) return entry;
  if (is_posting_index(index)) {
    auto postings = inverted_row_postings(table, index, row, key_values, context);
    if (!postings) return std::unexpected(postings.error());
    entry.present = !postings->empty();
    entry.postings = std::move(*postings);
    return entry;
  }
  // The predicate is tested before the key is built, so a row outside a partial index never has
  // its key encoded and cannot fail there.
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

// The entry one index loses and the one it gains; both absent when it keeps its entry.
struct IndexEntryChange {
  IndexEntry removed;
  IndexEntry added;
};

// A UNIQUE entry without a NULL key part that another row already holds.
SqlResult<void> check_unique_collision(txn::WriteTxn& txn, const TableSchema& table, std::size_t i,
                                       const IndexEntryChange& change) {
  const IndexDef& index = table.indexes[i];
  const IndexEntry& added = change.added;
  if (!added.present || !index.unique || added.has_null) return {};
  // The lookup runs before any delete, so an unchanged key would find this row's own old entry and
  // be refused. This happens when only the entry's value differs.
  if (change.removed.present && change.removed.key == added.key) return {};
  auto present = txn::table_get(txn, index_tree_name(table.name, index.name), added.key);
  if (!present) return std::unexpected(SqlError::storage(present.error()));
  if (present->has_value()) return std::unexpected(unique_collision_error(table, i));
  return {};
}

// Per index, in index order, the entry the old version leaves and the one the new
// version takes. A new UNIQUE entry another row holds fails it at that index.
SqlResult<std::vector<IndexEntryChange>> index_entry_changes(txn::WriteTxn& txn,
                                                             const TableSchema& table,
                                                             const RowChange& change,
                                                             std::span<const Value> old_key_values,
                                                             std::span<const Value> new_key_values,
                                                             const RowContext& context) {
  // Slots start with both entries absent, which is how an index that is skipped below tells the
  // writing phase to do nothing.
  std::vector<IndexEntryChange> changes(table.indexes.size());
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    const IndexDef& index = table.indexes[i];
    auto old_entry = entry_for(table, index, change.old_row, old_key_values, context);
    if (!old_entry) return std::unexpected(old_entry.error());
    auto new_entry = entry_for(table, index, change.new_row, new_key_values, context);
    if (!new_entry) return std::unexpected(new_entry.error());
    // The value counts too: an entry with the same key but a different value still has to be
    // rewritten.
    bool same = old_entry->present == new_entry->present && old_entry->key == new_entry->key &&
                old_entry->value == new_entry->value && old_entry->postings == new_entry->postings;
    if (same) continue;
    changes[i] = IndexEntryChange{std::move(*old_entry), std::move(*new_entry)};
    if (auto checked = check_unique_collision(txn, table, i, changes[i]); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  return changes;
}

SqlResult<void> delete_index_entry(txn::WriteTxn& txn, const TableSchema& table, std::size_t i,
                                   const IndexEntry& entry) {
  const std::string tree = index_tree_name(table.name, table.indexes[i].name);
  for (const Posting& posting : entry.postings) {
    auto removed = txn::table_delete(txn, tree, posting.key);
    if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  }
  // A posting index keeps no single key: entry.key is empty here, and the delete below would aim
  // at that empty key. For other indexes the loop above had no postings to visit.
  if (is_posting_index(table.indexes[i])) return {};
  auto removed = txn::table_delete(txn, tree, entry.key);
  if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  return {};
}

SqlResult<void> insert_inverted_entries(txn::WriteTxn& txn, const std::string& tree,
                                        std::span<const Posting> postings) {
  for (const Posting& posting : postings) {
    auto written = txn::table_insert(txn, tree, posting.key, posting.value, true);
    if (!written) return std::unexpected(SqlError::storage(written.error()));
  }
  return {};
}

SqlResult<void> insert_index_entry(txn::WriteTxn& txn, const TableSchema& table, std::size_t i,
                                   const IndexEntry& entry) {
  const std::string tree = index_tree_name(table.name, table.indexes[i].name);
  if (is_posting_index(table.indexes[i])) return insert_inverted_entries(txn, tree, entry.postings);
  auto written = txn::table_insert(txn, tree, entry.key, entry.value, true);
  if (!written) return std::unexpected(SqlError::storage(written.error()));
  return {};
}

}  // namespace

// The caller must pass an old_key that matches old_row, since the old row is deleted by that key
// while its index entries are derived from the values. A storage error in the writing phase
// returns at once, with earlier writes still in the transaction.
SqlResult<void> replace_stored_row(txn::WriteTxn& txn, const TableSchema& table,
                                   const ColumnMap& columns, const RowChange& change,
                                   const RowContext& context) {
  if (!change.checked) {
    if (auto checked = check_changed_row(table, columns, change.new_row, context.cancel);
        !checked) {
      return checked;
    }
  }
  std::vector<Value> old_key_values = primary_key_values(table, change.old_row);
  std::vector<Value> new_key_values = primary_key_values(table, change.new_row);
  std::vector<std::uint8_t> new_key;
  if (auto encoded = encode_primary_key(new_key_values, new_key); !encoded) return encoded;
  // Encoded ahead of the writes, so a row that cannot be encoded changes nothing.
  std::vector<std::uint8_t> row_bytes;
  if (auto encoded = encode_stored_row(table, change.new_row, row_bytes); !encoded) return encoded;
  // Compares encoded bytes, not values: setting id 7 to 7 gives equal bytes, so neither the
  // duplicate lookup nor the row delete runs.
  bool key_changed = !std::ranges::equal(new_key, change.old_key);

  // Every claim of the new version is looked up before the first write.
  if (key_changed) {
    // The new key differs from the old one here, so a hit is a different row, not this one.
    auto present = txn::table_get(txn, table.name, new_key);
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
  }
  auto changes = index_entry_changes(txn, table, change, old_key_values, new_key_values, context);
  if (!changes) return std::unexpected(std::move(changes.error()));

  // Old entries go before new ones arrive, because the two sets can share keys. If the old
  // postings have keys A and B and the new ones A and C, deleting last would also remove the new
  // A.
  for (std::size_t i = 0; i < changes->size(); ++i) {
    if (!(*changes)[i].removed.present) continue;
    if (auto removed = delete_index_entry(txn, table, i, (*changes)[i].removed); !removed) {
      return removed;
    }
  }
  // With an unchanged key there is no delete; the insert below writes under the key the row
  // already has.
  if (key_changed) {
    auto removed = txn::table_delete(txn, table.name, change.old_key);
    if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  }
  auto stored = txn::table_insert(txn, table.name, new_key, row_bytes, true);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  for (std::size_t i = 0; i < changes->size(); ++i) {
    // A row leaving a partial index has a removed entry but no added one, so its work ended in the
    // delete loop; a row entering one is the reverse.
    if (!(*changes)[i].added.present) continue;
    if (auto written = insert_index_entry(txn, table, i, (*changes)[i].added); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace keldorn::sql

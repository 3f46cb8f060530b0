/*
 * Keeps a table's secondary index trees in step with its rows inside a write transaction. Inserts
 * and deletes walk the table's indexes: ANN indexes are passed over, GIN and FTS indexes take
 * postings, and the rest take one encoded entry, in each case after the index's predicate has
 * admitted the row. Deletes work the keys out again from the old row, so the caller must pass the
 * values that were indexed. Inserted postings are handed to HeldPostings, while ordinary entries
 * go to their tree at once, and a unique collision comes back as the index's position rather than
 * as an error.
 */
#include "keldorn-sql/executor/helpers/index_entries.h"

#include <fmt/format.h>

#include "keldorn-sql/encoding/index_entry.h"
#include "keldorn-sql/executor/dml/compiled_write_scratch.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/row_mutation/held_postings.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// Whether the row belongs to the index: true without a predicate.
SqlResult<bool> row_in_index(const IndexDef& index, std::span<const Value> row,
                             const TableSchema& table, const RowContext& context) {
  if (!index.predicate_expr) return true;
  return eval_predicate(index.predicate_expr.get(), row, table, context);
}

}  // namespace

// The get_if yields null for an index that is not inverted, so the inner kind is read only where
// there is one.
bool is_ann_index(const IndexDef& index) {
  const auto* inverted = std::get_if<IndexKind::Inverted>(&index.kind.node);
  return inverted != nullptr && std::holds_alternative<InvertedKind::Ann>(inverted->kind.node);
}

bool is_posting_index(const IndexDef& index) {
  const auto* inverted = std::get_if<IndexKind::Inverted>(&index.kind.node);
  return inverted != nullptr && (std::holds_alternative<InvertedKind::Gin>(inverted->kind.node) ||
                                 std::holds_alternative<InvertedKind::Fts>(inverted->kind.node));
}

SqlResult<std::vector<Posting>> inverted_row_postings(const TableSchema& table,
                                                      const IndexDef& index,
                                                      std::span<const Value> row,
                                                      std::span<const Value> key_values,
                                                      const RowContext& context) {
  auto member = row_in_index(index, row, table, context);
  if (!member) return std::unexpected(member.error());
  // A row outside the predicate has no postings: that is an empty list, not an error, so
  // delete_postings then removes nothing.
  if (!*member) return std::vector<Posting>();
  auto target = inverted_target(table, index);
  if (!target) return std::unexpected(std::move(target.error()));
  return row_postings(*target, row, key_values, context.cancel);
}

namespace {

SqlResult<void> write_postings(txn::WriteTxn& txn, const TableSchema& table, std::size_t i,
                               std::span<const Value> row, std::span<const Value> key_values,
                               std::span<const std::uint8_t> stored_key, const RowContext& context,
                               std::string_view tree, std::vector<WrittenIndexEntry>* written) {
  // The index is passed by position because the held row and the written list both refer to
  // indexes that way.
  const IndexDef& index = table.indexes[i];
  auto member = row_in_index(index, row, table, context);
  if (!member) return std::unexpected(member.error());
  if (!*member) return {};
  auto target = inverted_target(table, index);
  if (!target) return std::unexpected(std::move(target.error()));
  // Held for the transaction and written in key order when the tree is next used.
  return HeldPostings::of(txn).hold_row(txn, tree, i, *target, row, key_values, stored_key,
                                        context.cancel, written);
}

SqlResult<void> delete_postings(txn::WriteTxn& txn, const TableSchema& table, const IndexDef& index,
                                std::span<const Value> row, std::span<const Value> key_values,
                                const RowContext& context) {
  // The postings are derived again from the row, so a row that differs from the one indexed would
  // yield other keys and leave the old postings behind.
  auto postings = inverted_row_postings(table, index, row, key_values, context);
  if (!postings) return std::unexpected(postings.error());
  std::string tree = index_tree_name(table.name, index.name);
  for (const Posting& posting : *postings) {
    auto removed = txn::table_delete(txn, tree, posting.key);
    if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  }
  return {};
}

}  // namespace

// There are three outcomes: an error, nullopt when every index took the row, or the position of
// the unique index that already had the key. On a collision the entries of earlier indexes stay in
// the transaction; with a unique index at position 1, the entry for index 0 is in `written` and
// the result is 1, which lets the caller undo or report it.
SqlResult<std::optional<std::size_t>> write_index_entries(
    txn::WriteTxn& txn, const TableSchema& table, std::span<const Value> row,
    std::span<const Value> key_values, const RowContext& context,
    std::vector<WrittenIndexEntry>* written, const IndexEntryHints& hints) {
  // A row's entries reuse the thread's write buffers: nothing is allocated per entry.
  ScratchLease lease;
  std::vector<std::uint8_t>& key = lease.get().key;
  std::vector<std::uint8_t>& value = lease.get().row_a;
  std::string& tree_name = lease.get().tree;
  const std::span<const std::uint8_t> stored_key = hints.stored_key;
  // Only the number of names is compared, so a caller giving hints must list them in the order of
  // table.indexes, as index_trees does. Without usable hints each call of tree_of overwrites the
  // shared name buffer, and the view it returned before must no longer be used.
  const bool named = hints.trees.size() == table.indexes.size();
  auto tree_of = [&](std::size_t i) -> std::string_view {
    if (named) return hints.trees[i];
    index_tree_name_into(table.name, table.indexes[i].name, tree_name);
    return tree_name;
  };
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    const IndexDef& index = table.indexes[i];
    if (is_ann_index(index)) continue;
    if (is_posting_index(index)) {
      auto stored =
          write_postings(txn, table, i, row, key_values, stored_key, context, tree_of(i), written);
      if (!stored) return std::unexpected(stored.error());
      continue;
    }
    auto member = row_in_index(index, row, table, context);
    if (!member) return std::unexpected(member.error());
    if (!*member) continue;
    // The key buffer is filled here and reused for the next index. The result tells whether the
    // indexed values hold a NULL, which decides between the two ways of storing below.
    auto has_null = encode_index_key(index, row, key_values, table, key, context, stored_key);
    if (!has_null) return std::unexpected(has_null.error());
    index_entry_value_into(index, row, key_values, value, stored_key);
    const std::string_view tree = tree_of(i);
    // NULLs do not collide with each other, so a unique index checks for an existing entry only
    // when the key has none. Two rows with NULL in a unique column are both accepted.
    if (index.unique && !*has_null) {
      auto present = txn::table_insert_or_get(txn, tree, key, value);
      if (!present) return std::unexpected(SqlError::storage(present.error()));
      // A value came back, so the key was taken and this row's entry was not stored; it is left
      // out of `written` for that reason.
      if (present->has_value()) return i;
    } else {
      auto stored = txn::table_insert(txn, tree, key, value, true);
      if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    }
    // The key is copied, since the buffer is overwritten by the next index.
    if (written != nullptr) written->push_back({i, key});
  }
  return std::nullopt;
}

// The names follow the order of table.indexes, which is what write_index_entries relies on when it
// is given them as hints.
std::vector<std::string> index_trees(const TableSchema& table) {
  std::vector<std::string> trees;
  trees.reserve(table.indexes.size());
  for (const IndexDef& index : table.indexes) {
    trees.push_back(index_tree_name(table.name, index.name));
  }
  return trees;
}

// The index must be a valid position in table.indexes, such as the one write_index_entries returns
// on a collision.
SqlError unique_collision_error(const TableSchema& table, std::size_t index) {
  const IndexDef& def = table.indexes[index];
  if (index_backs_primary_key(table, def)) return SqlError::duplicate_key();
  return SqlError::unique_violation(def.name);
}

SqlResult<void> insert_index_entries(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const Value> row, std::span<const Value> key_values,
                                     const RowContext& context, const IndexEntryHints& hints) {
  // No list of written entries is kept, so after a collision there is nothing to hand to
  // undo_partial_insert. A caller that means to carry on after a collision needs
  // write_index_entries with a list.
  auto collision = write_index_entries(txn, table, row, key_values, context, nullptr, hints);
  if (!collision) return std::unexpected(collision.error());
  if (*collision) return std::unexpected(unique_collision_error(table, **collision));
  return {};
}

SqlResult<void> delete_index_entries(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const Value> row, std::span<const Value> key_values,
                                     const RowContext& context) {
  ScratchLease lease;
  std::vector<std::uint8_t>& key = lease.get().key;
  std::string& tree = lease.get().tree;
  for (const IndexDef& index : table.indexes) {
    if (is_ann_index(index)) continue;
    if (is_posting_index(index)) {
      auto gone = delete_postings(txn, table, index, row, key_values, context);
      if (!gone) return gone;
      continue;
    }
    auto member = row_in_index(index, row, table, context);
    if (!member) return std::unexpected(member.error());
    if (!*member) continue;
    // Whether the key holds a NULL does not matter for a delete; the result is read for errors
    // alone.
    auto has_null = encode_index_key(index, row, key_values, table, key, context);
    if (!has_null) return std::unexpected(has_null.error());
    index_tree_name_into(table.name, index.name, tree);
    auto removed = txn::table_delete(txn, tree, key);
    if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  }
  return {};
}

SqlResult<void> undo_partial_insert(txn::WriteTxn& txn, const TableSchema& table,
                                    std::span<const std::uint8_t> primary_key,
                                    std::span<const WrittenIndexEntry> written) {
  // Entries are taken back in the reverse of the order they were written, and the table row goes
  // last. Each one names its index by position, so the schema must be the one used for the insert.
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    auto removed =
        txn::table_delete(txn, index_tree_name(table.name, table.indexes[it->index].name), it->key);
    if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  }
  auto removed = txn::table_delete(txn, table.name, primary_key);
  if (!removed) return std::unexpected(SqlError::storage(removed.error()));
  return {};
}

}  // namespace keldorn::sql

/*
 * Removes a key from a table, trying the leaf of the previous delete before descending from the
 * root. table_delete opens the table's record and hands it to delete_open, which asks fast_delete
 * first and takes the tree descent when that gives no answer. Both ways report a DeleteOutcome,
 * from which delete_open releases an overflow chain and counts the change. The cached delete_path
 * links one call to the next, so it has to name the leaf's current page id.
 */
#include "keldorn-txn/write_txn_delete.h"

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_delete.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/write_txn_release.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using buffer::DeleteOutcome;

// A count of zero while a key was just removed means the record and the tree disagree;
// decrementing it would wrap to a huge number.
StorageResult<void> count_down(OpenTable& table) {
  if (table.entry_count == 0) return std::unexpected(StorageError::database_corrupted());
  --table.entry_count;
  return {};
}

// The delete inside the cached leaf. None when the key lies outside that leaf's range
// (or the cache is stale), so the slow path must run.
StorageResult<std::optional<DeleteOutcome>> fast_delete(OpenTable& table, WriteTxn& txn,
                                                        std::span<const std::uint8_t> key) {
  buffer::CachedPath& cached = *table.delete_path;
  const page::PageBody* body = buffer::map_page(txn.pages, cached.leaf);
  if (body == nullptr ||
      page::page_type(*body) != static_cast<std::uint16_t>(page::PageType::Leaf) ||
      page::cell_count(*body) == 0) {
    table.delete_path.reset();
    return std::nullopt;
  }
  const std::uint16_t count = page::cell_count(*body);
  auto first = page::leaf_read_cell(*body, 0);
  auto last = page::leaf_read_cell(*body, count - 1);
  if (!first) return std::unexpected(first.error());
  if (!last) return std::unexpected(last.error());
  // In a leaf holding 10, 20 and 30, key 25 can be settled here as absent, while 35 may lie in
  // another leaf and needs the descent. The cache is kept in that case.
  if (std::is_lt(page::compare_keys(key, first->key)) ||
      std::is_gt(page::compare_keys(key, last->key))) {
    return std::nullopt;
  }
  auto found = page::leaf_search(*body, key);
  if (!found) return std::unexpected(found.error());
  // An outcome with deleted false is a final answer, unlike nullopt, which sends the caller down
  // the slow path.
  if (!found->found) return DeleteOutcome{};
  DeleteOutcome outcome{.deleted = true};
  auto cell = page::leaf_read_cell(*body, found->index);
  if (!cell) return std::unexpected(cell.error());
  if (cell->val_type == page::ValType::Overflow) {
    if (cell->value.size() < 8) {
      return std::unexpected(buffer::tree_invariant_error("assertion failed: data.len() >= 8"));
    }
    outcome.overflow = true;
    // The chain's head is read before delete_at removes the cell that names it. It is the first
    // four bytes, little-endian: 2A 01 00 00 gives page 298.
    outcome.overflow_head = base::load_le<std::uint32_t>(cell->value.data());
  }
  TxnTreeContext ctx(txn);
  const std::uint32_t old_leaf = cached.leaf;
  auto writable = buffer::cow_page(ctx, old_leaf);
  if (!writable) return std::unexpected(writable.error());
  auto target = buffer::mutable_page(txn.pages, *writable);
  if (!target) return std::unexpected(target.error());
  if (auto r = page::delete_at(**target, found->index); !r) return std::unexpected(r.error());
  // An emptied leaf leaves the tree, unless its path is empty: then it is the root and stays as an
  // empty leaf.
  if (page::cell_count(**target) == 0 && !cached.path.empty()) {
    txn.freed_pages.push_back(*writable);
    txn.pages.erase(*writable);
    // The path is moved out first, because resetting delete_path destroys the object that cached
    // refers to.
    buffer::TreePath path = std::move(cached.path);
    table.delete_path.reset();
    table.append_path.reset();
    auto root = buffer::remove_child_from_parent(ctx, path, table.depth);
    if (!root) return std::unexpected(root.error());
    table.root = *root;
    if (auto r = count_down(table); !r) return std::unexpected(r.error());
    return outcome;
  }
  // A copied leaf has a new id, so the pages above must be pointed at it and the root may change.
  // A leaf changed in place keeps its id and needs none of this.
  if (*writable != old_leaf) {
    auto root = buffer::propagate_path(ctx, cached.path, cached.path.size(), *writable);
    if (!root) return std::unexpected(root.error());
    table.root = *root;
  }
  if (auto r = count_down(table); !r) return std::unexpected(r.error());
  // The append path is given up after a delete, while the delete path stays usable with the leaf's
  // present id.
  table.append_path.reset();
  cached.leaf = *writable;
  return outcome;
}

StorageResult<bool> delete_open(WriteTxn& txn, OpenTable& table,
                                std::span<const std::uint8_t> key) {
  std::optional<DeleteOutcome> outcome;
  if (table.delete_path && !txn.pages.empty()) {
    auto fast = fast_delete(table, txn, key);
    if (!fast) return std::unexpected(fast.error());
    outcome = *fast;
  }
  if (!outcome) {
    // The delete keeps its path as the table's delete_path; the path it replaces lends
    // its room to the descent.
    buffer::TreePath path;
    if (table.delete_path) path = std::move(table.delete_path->path);
    table.delete_path.reset();
    auto leaf = txn_descend(txn, table.root, table.depth, key, path);
    if (!leaf) return std::unexpected(leaf.error());
    TxnTreeContext ctx(txn);
    auto slow = buffer::btree_delete_at(table, ctx, key, std::move(path), *leaf);
    if (!slow) return std::unexpected(slow.error());
    outcome = *slow;
  }
  // An absent key ends here, before the change count moves.
  if (!outcome->deleted) return false;
  if (outcome->overflow) {
    // The cell is already gone at this point, so a failure leaves the delete half done;
    // table_delete poisons the transaction for it.
    if (auto r = release_overflow_chain(txn, outcome->overflow_head); !r) {
      return std::unexpected(r.error());
    }
  }
  ++txn.change_count;
  return true;
}

}  // namespace

StorageResult<bool> table_delete(WriteTxn& txn, std::string_view table_name,
                                 std::span<const std::uint8_t> key) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  // The table's entry goes before it is known whether the key exists. Testing for an empty map
  // first spares building the string key.
  if (!txn.verified_keys.empty()) txn.verified_keys.erase(std::string(table_name));
  auto record = open_table_record(txn, table_name);
  if (!record) return std::unexpected(record.error());
  auto deleted = delete_open(txn, **record, key);
  if (!deleted) return std::unexpected(poison(txn, deleted.error()));
  // A cancel flag seen here turns even a completed delete into Interrupted.
  if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
  return *deleted;
}

}  // namespace keldorn::txn

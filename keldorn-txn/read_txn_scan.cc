/*
 * Visits a table's entries either in full or from a start key. The full visit gets all the leaves
 * from walk_table_pages first and then goes through their cells; the ranged one seeks a cursor and
 * loads a leaf at a time, so it can stop early. Both hand inline values straight from the leaf and
 * read overflow values through the snapshot.
 */
#include "keldorn-txn/read_txn_scan.h"

#include <vector>

#include "keldorn-buffer/cursor.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/page_walk.h"

namespace keldorn::txn {

namespace {

std::unexpected<VisitError> fail(StorageError error) {
  return std::unexpected(VisitError(std::move(error)));
}

}  // namespace

// There is no early stop with success here: a visitor answer that tests false ends the visit as
// visitor_failed.
VisitResult<void> snapshot_for_each(ReadTxn& snapshot, std::string_view table,
                                    ForEachVisitor visitor) {
  auto leaves = walk_table_pages(snapshot, table);
  if (!leaves) return fail(leaves.error());
  std::vector<std::uint8_t> key_copy;
  for (const buffer::PageHandle& leaf : *leaves) {
    const std::uint16_t count = page::cell_count(*leaf);
    for (std::uint16_t i = 0; i < count; ++i) {
      if (buffer::is_cancelled(snapshot.cancel())) return fail(StorageError::interrupted());
      auto cell = page::leaf_read_cell(*leaf, i);
      if (!cell) return fail(cell.error());
      if (cell->val_type == page::ValType::Overflow) {
        // The copy is taken before other pages are read for the value. The buffer is reused, so a
        // visitor must not keep the key past its call.
        key_copy.assign(cell->key.begin(), cell->key.end());
        auto ref = page::decode_overflow_ref(cell->value);
        if (!ref) return fail(ref.error());
        auto value = snapshot.read_overflow_value(ref->first_page, ref->length);
        if (!value) return fail(value.error());
        if (!visitor(key_copy, *value)) return std::unexpected(VisitError::visitor_failed());
      } else if (cell->val_type == page::ValType::Inline) {
        if (auto charged = charge_read_budget(snapshot.read_budget(), cell->value.size());
            !charged) {
          return fail(charged.error());
        }
        if (!visitor(cell->key, cell->value)) {
          return std::unexpected(VisitError::visitor_failed());
        }
      }
    }
  }
  return {};
}

VisitResult<void> snapshot_scan_from(ReadTxn& snapshot, std::string_view table,
                                     std::span<const std::uint8_t> start_key,
                                     ScanFromVisitor visitor) {
  if (buffer::is_cancelled(snapshot.cancel())) return fail(StorageError::interrupted());
  auto entry = snapshot.open_read_table(table);
  if (!entry) return fail(entry.error());
  SnapshotSource source(snapshot);
  auto cursor = buffer::cursor_seek(source, entry->root_page, start_key, entry->root_depth);
  if (!cursor) return fail(cursor.error());
  std::vector<std::uint8_t> key_copy;
  // Each round handles one leaf. The cursor stays where it is while `i` goes through the cells,
  // and is then moved to the next leaf as a whole.
  while (cursor->valid) {
    if (auto loaded = source.load(cursor->leaf); !loaded) return fail(loaded.error());
    const page::PageBody* leaf = source.lookup(cursor->leaf);
    if (leaf == nullptr) return fail(StorageError::page_out_of_bounds(cursor->leaf));
    const std::uint16_t count = page::cell_count(*leaf);
    // A seek to index 3 in a leaf of 5 cells visits cells 3 and 4. An index equal to the count
    // visits none and goes on to the next leaf.
    for (std::uint16_t i = cursor->index; i < count; ++i) {
      if (buffer::is_cancelled(snapshot.cancel())) return fail(StorageError::interrupted());
      auto cell = page::leaf_read_cell(*leaf, i);
      if (!cell) return fail(cell.error());
      VisitorAnswer<bool> go_on = true;
      if (cell->val_type == page::ValType::Overflow) {
        key_copy.assign(cell->key.begin(), cell->key.end());
        auto ref = page::decode_overflow_ref(cell->value);
        if (!ref) return fail(ref.error());
        auto value = snapshot.read_overflow_value(ref->first_page, ref->length);
        if (!value) return fail(value.error());
        go_on = visitor(key_copy, *value);
      } else if (cell->val_type == page::ValType::Inline) {
        if (auto charged = charge_read_budget(snapshot.read_budget(), cell->value.size());
            !charged) {
          return fail(charged.error());
        }
        go_on = visitor(cell->key, cell->value);
      } else {
        continue;
      }
      // The answer has two layers: an empty one is a failure of the visitor, while one holding
      // false is a normal stop and returns success.
      if (!go_on) return std::unexpected(VisitError::visitor_failed());
      if (!*go_on) return {};
    }
    auto more = buffer::cursor_next_leaf(*cursor, source);
    if (!more) return fail(more.error());
  }
  return {};
}

}  // namespace keldorn::txn

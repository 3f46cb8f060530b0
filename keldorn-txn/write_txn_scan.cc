/*
 * Visits the live entries of one table in key order through two walks. The full walk brings the
 * tree into the transaction's page map and then steps cell by cell through that map; the ranged
 * walk reads through a ScanSource, steps leaf by leaf and lets go of each leaf once it has moved
 * on. Both resolve the table record first, count an entry before looking at its value type, and
 * charge the bytes of an inline value before the visitor sees it.
 */
#include "keldorn-txn/write_txn_scan.h"

#include <vector>

#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/visit_tally.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using page::ValType;

std::unexpected<VisitError> scan_visit_failure(StorageError error) {
  return std::unexpected(VisitError(std::move(error)));
}

// Entry check and the table's record.
StorageResult<OpenTable*> scan_prologue(WriteTxn& txn, std::string_view table) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  return open_table_record(txn, table);
}

// Without a budget the result is an empty function. Otherwise it captures a bare pointer, so it
// must not outlive the budget the transaction holds.
buffer::ReadCharge budget_charge(const WriteTxn& txn) {
  ReadBudget* budget = txn.read_budget.get();
  if (budget == nullptr) return {};
  return [budget](std::uint64_t n) { return charge_read_budget(budget, n); };
}

}  // namespace

VisitResult<void> table_for_each(WriteTxn& txn, std::string_view table, ForEachVisitor visitor) {
  auto record = scan_prologue(txn, table);
  if (!record) return scan_visit_failure(record.error());
  VisitTally tally(*txn.manager);
  const std::uint32_t root = (*record)->root;
  // The source below only reads the map, so the whole tree has to be in it before the cursor
  // moves.
  if (auto loaded = load_tree_pages(txn, root); !loaded) return scan_visit_failure(loaded.error());
  buffer::PageMapSource source(txn.pages);
  auto cursor = buffer::cursor_seek_first(source, root, (*record)->depth);
  if (!cursor) return scan_visit_failure(cursor.error());
  std::vector<std::uint8_t> key_copy;
  while (cursor->valid) {
    if (txn.cancelled()) return scan_visit_failure(StorageError::interrupted());
    tally.count();
    // The leaf is looked up afresh for each entry, so no body pointer is carried across a visitor
    // call or a chain read.
    const page::PageBody* leaf = txn_shared_page_ref(txn.pages, cursor->leaf);
    if (leaf == nullptr) return scan_visit_failure(StorageError::page_out_of_bounds(cursor->leaf));
    auto cell = page::leaf_read_cell(*leaf, cursor->index);
    if (!cell) return scan_visit_failure(cell.error());
    // Absent cells match neither branch below: they were tallied above and are passed over without
    // a charge or a visit.
    if (cell->val_type == ValType::Overflow) {
      // The key is a view into the leaf and the visitor gets it after the chain read, so it is
      // copied before that read.
      key_copy.assign(cell->key.begin(), cell->key.end());
      auto ref = page::decode_overflow_ref(cell->value);
      if (!ref) return scan_visit_failure(ref.error());
      // The chain read may load pages into the map; the leaf views are not used after it.
      auto value = txn_read_overflow(txn, ref->first_page, ref->length);
      if (!value) return scan_visit_failure(value.error());
      if (!visitor(key_copy, *value)) return std::unexpected(VisitError::visitor_failed());
    } else if (cell->val_type == ValType::Inline) {
      if (auto c = charge_read_budget(txn.read_budget, cell->value.size()); !c) {
        return scan_visit_failure(c.error());
      }
      if (!visitor(cell->key, cell->value)) return std::unexpected(VisitError::visitor_failed());
    }
    auto more = buffer::cursor_advance(*cursor, source);
    if (!more) return scan_visit_failure(more.error());
  }
  return {};
}

VisitResult<void> table_scan_from(WriteTxn& txn, std::string_view table,
                                  std::span<const std::uint8_t> start_key,
                                  ScanFromVisitor visitor) {
  auto record = scan_prologue(txn, table);
  if (!record) return scan_visit_failure(record.error());
  VisitTally tally(*txn.manager);
  ScanSource source(txn);
  const buffer::ReadCharge charge = budget_charge(txn);
  const buffer::CancelFlag* cancel = txn.cancel.get();
  auto cursor = buffer::cursor_seek(source, (*record)->root, start_key, (*record)->depth);
  if (!cursor) return scan_visit_failure(cursor.error());
  while (cursor->valid) {
    if (auto loaded = source.load(cursor->leaf); !loaded) return scan_visit_failure(loaded.error());
    const page::PageBody* leaf = source.lookup(cursor->leaf);
    if (leaf == nullptr) return scan_visit_failure(StorageError::page_out_of_bounds(cursor->leaf));
    const std::uint16_t count = page::cell_count(*leaf);
    // The first leaf may start partway: with keys 10, 20, 30 and a start key of 15, the seek gives
    // index 1 and the visit begins at 20.
    for (std::uint16_t i = cursor->index; i < count; ++i) {
      auto cell = page::leaf_read_cell(*leaf, i);
      if (!cell) return scan_visit_failure(cell.error());
      if (buffer::is_cancelled(cancel)) return scan_visit_failure(StorageError::interrupted());
      tally.count();
      VisitorAnswer<bool> go_on = true;
      if (cell->val_type == ValType::Overflow) {
        auto ref = page::decode_overflow_ref(cell->value);
        if (!ref) return scan_visit_failure(ref.error());
        // Chain pages land in the scan's own map; the leaf stays where it is.
        auto value =
            buffer::read_overflow_chain(source, ref->first_page, ref->length, cancel, charge);
        if (!value) return scan_visit_failure(value.error());
        go_on = visitor(cell->key, *value);
      } else if (cell->val_type == ValType::Inline) {
        if (auto c = charge_read_budget(txn.read_budget, cell->value.size()); !c) {
          return scan_visit_failure(c.error());
        }
        go_on = visitor(cell->key, cell->value);
      } else {
        continue;
      }
      // Two different stops: a missing answer is the visitor's failure and becomes an error, while
      // an answer of false ends the scan successfully.
      if (!go_on) return std::unexpected(VisitError::visitor_failed());
      if (!*go_on) return {};
    }
    // Moving the cursor overwrites its leaf, so the id is kept here for the release. The release
    // comes after the move and is skipped when the cursor still names the same leaf.
    const std::uint32_t passed = cursor->leaf;
    auto more = buffer::cursor_next_leaf(*cursor, source);
    if (!more) return scan_visit_failure(more.error());
    // A walk over a large table holds one leaf at a time, not every leaf it passed.
    if (cursor->leaf != passed) source.release(passed);
  }
  return {};
}

}  // namespace keldorn::txn

/*
 * Overwrites values of keys that already exist, in two ways: a walk that hands each value to a
 * visitor for editing, and a batch that replaces the values of given keys. Both start with
 * update_prologue and work on the table's record in `open_tables`, so a root moved by copy on
 * write is at once the root later operations use. Inline values change inside the leaf, while
 * overflow values get a new chain before the old one is released. Either way `change_count` rises
 * by at most one per call, and a failure after pages have begun to change leaves the transaction
 * unable to commit.
 */
#include "keldorn-txn/write_txn_update.h"

#include <optional>
#include <vector>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/visit_tally.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_release.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using page::ValType;

// Entry check, the table's verified key forgotten, and its record.
StorageResult<OpenTable*> update_prologue(WriteTxn& txn, std::string_view table) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  // The test for empty saves building a string for the lookup when nothing is recorded.
  if (!txn.verified_keys.empty()) txn.verified_keys.erase(std::string(table));
  return open_table_record(txn, table);
}

// The walk of update_value, once it has begun to copy leaves and write values.
class ValueWalk {
 public:
  // Holds the record by reference, so it must stay in `open_tables` for as long as the walk runs.
  ValueWalk(WriteTxn& txn, OpenTable& table, UpdateValueVisitor visitor)
      : txn_(txn),
        table_(table),
        visitor_(visitor),
        ctx_(txn),
        source_(ctx_),
        tally_(*txn.manager) {}

  VisitResult<std::uint64_t> run(std::span<const std::uint8_t> start_key) {
    auto seek = buffer::cursor_seek(source_, table_.root, start_key, table_.depth);
    // Nothing has been copied yet, so a failed seek is returned without failing the transaction,
    // unlike errors inside the walk.
    if (!seek) return std::unexpected(VisitError(seek.error()));
    cursor_ = std::move(*seek);
    auto walked = walk();
    if (!walked) return std::unexpected(std::move(walked.error()));
    // One step for the whole walk: three changed values raise `change_count` by 1 and the answer
    // is 3. A walk ended by Stop comes through here too and keeps what it changed so far.
    if (changed_ > 0) ++txn_.change_count;
    if (auto c = closing_check(txn_); !c) return std::unexpected(VisitError(c.error()));
    return changed_;
  }

 private:
  // Stop comes from the visitor alone. Running out of entries shows in `cursor_.valid` instead.
  enum class Step { Continue, Stop };

  // Failures that are not the chain writer's own: the transaction can no longer commit.
  std::unexpected<VisitError> failed(StorageError error) {
    // Only a live transaction is marked, so a state set earlier is not overwritten.
    if (txn_.state == kTxnLive) txn_.state = kTxnFailed;
    return std::unexpected(VisitError(std::move(error)));
  }
  std::unexpected<VisitError> visitor_failed() {
    if (txn_.state == kTxnLive) txn_.state = kTxnFailed;
    return std::unexpected(VisitError::visitor_failed());
  }
  std::unexpected<VisitError> cancelled() {
    return std::unexpected(VisitError(poison(txn_, StorageError::interrupted())));
  }

  // Each round handles either a run of inline values in one leaf or a single overflow value, then
  // looks at the cursor's cell afresh. Nothing borrowed from a page is carried from one round to
  // the next.
  VisitResult<void> walk() {
    while (cursor_.valid) {
      if (txn_.cancelled()) return cancelled();
      // The cursor moves through `source_`, so the leaf it stands on may not be in the page map
      // yet.
      if (auto r = txn_fetch_page(txn_, cursor_.leaf); !r) {
        return failed(r.error());
      }
      const page::PageBody* leaf = buffer::map_page(txn_.pages, cursor_.leaf);
      if (leaf == nullptr) return failed(StorageError::page_out_of_bounds(cursor_.leaf));
      auto cell = page::leaf_read_cell(*leaf, cursor_.index);
      if (!cell) return failed(cell.error());
      // Tested before the leaf is made writable, so a leaf in which the walk meets nothing but
      // absent cells is not copied.
      if (cell->val_type == ValType::Absent) {
        tally_.count();
        if (auto more = buffer::cursor_advance(cursor_, source_); !more)
          return failed(more.error());
        continue;
      }
      // Several rounds can fall in one leaf when it holds overflow values. The copy and the search
      // for its path are needed once per leaf.
      if (cursor_.leaf != writable_) {
        if (auto w = make_writable(cell->key); !w) return std::unexpected(std::move(w.error()));
      }
      // After make_writable the cell's key and value may view a body that has been replaced. Its
      // type is a plain value and still good, and both steps read the cell again.
      auto step = cell->val_type == ValType::Overflow ? overflow_step() : inline_pass();
      if (!step) return std::unexpected(std::move(step.error()));
      if (*step == Step::Stop) return {};
    }
    return {};
  }

  // Copies the cursor's leaf on write and, when it moved, points the path at the copy.
  VisitResult<void> make_writable(std::span<const std::uint8_t> cursor_key) {
    // Copied first, because the key lies in the very leaf that cow_page may replace, and it is
    // needed afterwards to find the path.
    key_.assign(cursor_key.begin(), cursor_key.end());
    auto id = buffer::cow_page(ctx_, cursor_.leaf);
    if (!id) return failed(id.error());
    writable_ = *id;
    // The leaf kept its id, so its parent still points at the right page and no path has to be
    // rewritten.
    if (*id == cursor_.leaf) return {};
    // The tree still names the old leaf at this point, so searching for a key of that leaf gives
    // the branches above it. propagate_path then puts the new id into them up to the root: if leaf
    // 12 became 30, its parent must name 30.
    auto located = buffer::find_leaf_path(txn_.pages, table_.root, table_.depth, key_);
    if (!located) return failed(located.error());
    auto root = buffer::propagate_path(ctx_, located->path, located->path.size(), *id);
    if (!root) return failed(root.error());
    table_.root = *root;
    // The cached paths name the pages this copy replaced.
    table_.append_path.reset();
    table_.delete_path.reset();
    // The copy has the same cells in the same slots, so the cursor's index still holds.
    cursor_.leaf = *id;
    return {};
  }

  // The inline values of the writable leaf from the cursor's slot, up to the first
  // overflow value or the end of the leaf.
  VisitResult<Step> inline_pass() {
    auto body = buffer::mutable_page(txn_.pages, writable_);
    if (!body) return failed(body.error());
    page::PageBody& leaf = **body;
    const std::uint16_t n = page::cell_count(leaf);
    for (std::uint16_t i = cursor_.index; i < n; ++i) {
      auto cell = page::leaf_read_cell(leaf, i);
      if (!cell) return failed(cell.error());
      // Hands over to overflow_step through the main loop, before the tally, so the value is
      // counted once. With inline values in slots 0, 1 and 3 and a chained one in slot 2, this
      // pass visits 0 and 1 and sets the index to 2, overflow_step takes 2 and advances, and the
      // next pass visits 3.
      if (cell->val_type == ValType::Overflow) {
        cursor_.index = i;
        return Step::Continue;
      }
      if (txn_.cancelled()) return cancelled();
      tally_.count();
      if (cell->val_type == ValType::Absent) continue;
      // Charged before the visitor sees the value, so a value over the budget is not shown.
      if (auto c = charge_read_budget(txn_.read_budget, cell->value.size()); !c) {
        return failed(c.error());
      }
      // leaf_read_cell gives a read-only view, so the same bytes are found again by their offset
      // in the writable body. A value of 8 bytes at offset 3000 becomes a writable span over bytes
      // 3000 to 3007. The visitor edits the page directly and cannot change the length, so no
      // other cell moves.
      const auto offset = static_cast<std::size_t>(cell->value.data() - leaf.data());
      const std::span<std::uint8_t> value(leaf.data() + offset, cell->value.size());
      auto verdict = visitor_(cell->key, value);
      if (!verdict) return visitor_failed();
      if (*verdict == UpdateVerdict::Stop) return Step::Stop;
      if (*verdict != UpdateVerdict::Keep) ++changed_;
    }
    // Every slot up to the end is done, so the cursor skips to the next leaf rather than advancing
    // slot by slot.
    if (auto more = buffer::cursor_next_leaf(cursor_, source_); !more) return failed(more.error());
    return Step::Continue;
  }

  // The overflow value under the cursor, in the writable leaf.
  VisitResult<Step> overflow_step() {
    tally_.count();
    const page::PageBody* leaf = buffer::map_page(txn_.pages, writable_);
    if (leaf == nullptr) return failed(buffer::tree_invariant_error("writable leaf is staged"));
    auto cell = page::leaf_read_cell(*leaf, cursor_.index);
    if (!cell) return failed(cell.error());
    // The visitor gets this copy of the key, which does not depend on the leaf's body staying put
    // while the chain is read.
    key_.assign(cell->key.begin(), cell->key.end());
    auto ref = page::decode_overflow_ref(cell->value);
    if (!ref) return failed(ref.error());
    // Left empty when the transaction has no read budget; otherwise the chain reader charges
    // through it as it goes.
    buffer::ReadCharge charge;
    if (ReadBudget* budget = txn_.read_budget.get()) {
      charge = [budget](std::uint64_t n) { return charge_read_budget(budget, n); };
    }
    auto value = buffer::read_overflow_chain(source_, ref->first_page, ref->length,
                                             txn_.cancel.get(), charge);
    if (!value) return failed(value.error());
    auto verdict = visitor_(key_, *value);
    if (!verdict) return visitor_failed();
    if (*verdict == UpdateVerdict::Stop) return Step::Stop;
    // The visitor worked on a buffer read from the chain, not on the pages. With Keep, whatever it
    // did to the buffer is dropped.
    if (*verdict != UpdateVerdict::Keep) {
      if (auto r = rewrite_chain(*value, ref->first_page); !r) return std::unexpected(r.error());
      ++changed_;
    }
    if (auto more = buffer::cursor_advance(cursor_, source_); !more) return failed(more.error());
    return Step::Continue;
  }

  // Writes the value as a new chain, points the cell at it and releases the old one.
  VisitResult<void> rewrite_chain(std::span<const std::uint8_t> value, std::uint32_t old_head) {
    // The table layer chains only values longer than the inline limit, and the walk
    // keeps lengths; a shorter chained value cannot be rewritten as a chain.
    if (value.size() <= buffer::INLINE_VALUE_LIMIT) {
      return failed(StorageError::database_corrupted());
    }
    bool allocated = false;
    // The order is new chain, then cell, then release of the old chain, so the cell does not at
    // any point name a chain already given up.
    auto staged = buffer::write_overflow_chain(ctx_, value, allocated);
    if (!staged) return std::unexpected(VisitError(poison(txn_, staged.error())));
    auto body = buffer::mutable_page(txn_.pages, writable_);
    if (!body) return failed(body.error());
    // One overflow reference replaces another, so the cell keeps its size and the leaf needs no
    // split.
    auto replaced =
        page::replace_value_in_place(**body, cursor_.index, ValType::Overflow, staged->reference);
    if (!replaced) return failed(replaced.error());
    if (!*replaced) return failed(buffer::tree_invariant_error("overflow reference must fit"));
    if (auto r = release_overflow_chain(txn_, old_head); !r) {
      return std::unexpected(VisitError(r.error()));
    }
    return {};
  }

  WriteTxn& txn_;
  OpenTable& table_;
  UpdateValueVisitor visitor_;
  TxnTreeContext ctx_;
  // Built from `ctx_`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  buffer::TreeContextSource source_;
  VisitTally tally_;
  buffer::TreeCursor cursor_;
  // The leaf made writable last; kNoPage is never a leaf.
  std::uint32_t writable_ = kNoPage;
  std::vector<std::uint8_t> key_;
  std::uint64_t changed_ = 0;
};

// The batch of update_rows, owned pairs or views alike.
template <class Pair>
StorageResult<std::uint64_t> replace_values(WriteTxn& txn, std::string_view table,
                                            std::span<const Pair> pairs) {
  // An empty batch returns before the prologue, so it neither checks the transaction nor opens the
  // table.
  if (pairs.empty()) return 0;
  auto record = update_prologue(txn, table);
  if (!record) return std::unexpected(record.error());
  OpenTable& tree = **record;
  TxnTreeContext ctx(txn);

  // Every leaf the batch touches into the page map, one descent per leaf.
  std::vector<std::uint8_t> last_key;
  // Counts on the pairs being in ascending key order. If the leaf found for "c" ends with "m", a
  // following "k" is skipped as lying in the same leaf, and "p" starts a new descent.
  for (std::size_t i = 0; i < pairs.size();) {
    if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
    auto leaf = buffer::find_leaf(ctx, tree.root, pairs[i].key, tree.depth);
    if (!leaf) return std::unexpected(leaf.error());
    const page::PageBody* body = txn_shared_page_ref(txn.pages, *leaf);
    if (body == nullptr) return std::unexpected(buffer::tree_invariant_error("leaf is loaded"));
    const std::uint16_t count = page::cell_count(*body);
    ++i;
    // An empty leaf has no last key to compare with. The index has already moved on, so the loop
    // still makes progress.
    if (count == 0) continue;
    auto last = page::leaf_read_cell(*body, count - 1);
    if (!last) return std::unexpected(last.error());
    last_key.assign(last->key.begin(), last->key.end());
    while (i < pairs.size() && !std::is_gt(page::compare_keys(pairs[i].key, last_key))) ++i;
  }

  // New values prepared in batch order; chained ones are already in the page map.
  const std::size_t allocated_before = txn.alloc.allocated_pages.size();
  std::vector<buffer::StagedValue> staged;
  staged.reserve(pairs.size());
  for (const Pair& pair : pairs) {
    StorageResult<buffer::StagedValue> prepared = [&]() -> StorageResult<buffer::StagedValue> {
      if (txn.cancelled()) return std::unexpected(StorageError::interrupted());
      if (pair.key.size() > kMaxKeySize) {
        return std::unexpected(StorageError::key_too_large(pair.key.size(), kMaxKeySize));
      }
      if (pair.value.size() > kMaxValueSize) {
        return std::unexpected(StorageError::value_too_large(pair.value.size(), kMaxValueSize));
      }
      bool allocated = false;
      return buffer::write_overflow_chain(ctx, pair.value, allocated);
    }();
    if (!prepared) {
      // Decides whether the failure is harmless. If an oversized key follows inline values alone,
      // no page was allocated and the transaction stays usable; if an earlier value went into a
      // chain, the count has grown and the transaction is poisoned.
      if (txn.alloc.allocated_pages.size() > allocated_before) {
        return std::unexpected(poison(txn, prepared.error()));
      }
      return std::unexpected(prepared.error());
    }
    staged.push_back(*prepared);
  }
  // Built in a second loop, once `staged` is complete, so whatever an entry borrows from a staged
  // value stays in place.
  std::vector<buffer::BatchEntry> entries;
  entries.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    entries.push_back({pairs[i].key, staged[i].val_type(), staged[i].cell_value()});
  }

  std::vector<std::uint32_t> replaced_heads;
  std::vector<std::size_t> missing;
  // Fills `replaced_heads` with the old chains that cells no longer name, and `missing` with the
  // batch positions whose key has no entry. A failure may come after some leaves have changed,
  // hence the poison.
  auto replaced = buffer::replace_batch(tree, ctx, entries, replaced_heads, missing);
  if (!replaced) return std::unexpected(poison(txn, replaced.error()));

  std::optional<StorageError> first_error;
  // Keeps the first error and carries on, so one chain that cannot be released does not hold back
  // the others.
  auto release = [&](std::uint32_t head) {
    if (auto r = release_overflow_chain(txn, head); !r && !first_error) first_error = r.error();
  };
  for (std::uint32_t head : replaced_heads) release(head);
  // The chains of missing keys were written before the tree was searched. No cell points at them,
  // so they are given back here.
  for (std::size_t i : missing) {
    if (staged[i].chained) release(page::decode_overflow_ref(staged[i].reference)->first_page);
  }
  if (first_error) return std::unexpected(std::move(*first_error));

  if (*replaced > 0) ++txn.change_count;
  if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
  // The size of the batch, not the number replaced: five pairs of which two keys are missing still
  // answer 5.
  return pairs.size();
}

}  // namespace

VisitResult<std::uint64_t> update_value(WriteTxn& txn, std::string_view table,
                                        std::span<const std::uint8_t> start_key,
                                        UpdateValueVisitor visitor) {
  auto record = update_prologue(txn, table);
  if (!record) return std::unexpected(VisitError(record.error()));
  // The walk gets the record itself, not a copy, so a root it moves is kept in `open_tables`.
  ValueWalk walk(txn, **record, visitor);
  return walk.run(start_key);
}

StorageResult<std::uint64_t> update_rows(WriteTxn& txn, std::string_view table,
                                         std::span<const BatchPair> pairs) {
  return replace_values(txn, table, pairs);
}

StorageResult<std::uint64_t> update_row_views(WriteTxn& txn, std::string_view table,
                                              std::span<const BatchView> pairs) {
  return replace_values(txn, table, pairs);
}

}  // namespace keldorn::txn

#include "keldorn-txn/write_txn_values.h"

#include <algorithm>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_release.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::txn {
namespace {

using page::ValType;

// A value of unchanged length over the inline value at the exact slot of a leaf the
// transaction already owns: no page moves, so neither the path nor the table's cached
// paths change. False, with nothing written, when any of that does not hold.
StorageResult<bool> overwrite_in_place(WriteTxn& txn, const WritePosition& position,
                                       std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value) {
  if (position.append || !position.exact.valid || position.exact.leaf != position.leaf ||
      value.size() > buffer::INLINE_VALUE_LIMIT) {
    return false;
  }
  auto it = txn.pages.find(position.leaf);
  if (it == txn.pages.end() || page::txn_id(*it->second) != txn.page_stamp) return false;
  const page::PageBody& body = *it->second;
  if (position.exact.slot >= page::cell_count(body)) return false;
  auto cell = page::leaf_read_cell(body, position.exact.slot);
  if (!cell) return std::unexpected(cell.error());
  if (cell->val_type != ValType::Inline || cell->value.size() != value.size() ||
      !std::is_eq(page::compare_keys(cell->key, key))) {
    return false;
  }
  // A body anyone else still holds is never written, owned or not.
  if (it->second.use_count() != 1) it->second = buffer::new_private_page(*it->second);
  auto& target = const_cast<page::PageBody&>(*it->second);
  return page::replace_value_in_place(target, position.exact.slot, ValType::Inline, value);
}

struct LeafAt {
  std::uint32_t id = 0;
  const page::PageBody* body = nullptr;  // held by the page map
};

// txn_descend, answering the leaf's body too and, when asked, the leaf's bounds (views
// of the branches above it in the map).
StorageResult<LeafAt> descend_to_leaf(WriteTxn& txn, std::uint32_t root, std::uint16_t depth,
                                      std::span<const std::uint8_t> key, buffer::TreePath& path,
                                      buffer::DescentBounds* leaf_bounds = nullptr) {
  path.clear();
  // The bounds view pages of the map, which keeps them while the descent runs.
  buffer::DescentBounds at = buffer::root_bounds(depth);
  std::uint32_t id = root;
  for (;;) {
    auto it = txn.pages.find(id);
    if (it == txn.pages.end()) {
      auto entry = txn_page_entry(txn, id);
      if (!entry) return std::unexpected(entry.error());
      it = *entry;
    }
    const page::PageBody& body = *it->second;
    // Stamps at or above the transaction's own id were written by it (the file's pages
    // carry older ones, which loading enforces). A page of the file keeps its place for
    // the whole transaction unless the transaction rewrites it, so it is checked once.
    if (page::txn_id(body) < txn.txn_id && !txn.placed_pages.contains(id)) {
      if (auto placed = buffer::check_descent_page(body, at); !placed) {
        return std::unexpected(placed.error());
      }
      txn.placed_pages.insert(id);
    }
    const auto type = page::page_type(body);
    if (type == static_cast<std::uint16_t>(page::PageType::Leaf)) {
      if (leaf_bounds != nullptr) *leaf_bounds = at;
      return LeafAt{id, &body};
    }
    if (type != static_cast<std::uint16_t>(page::PageType::Branch)) {
      return std::unexpected(StorageError::invalid_page_type(type, id));
    }
    if (std::any_of(path.begin(), path.end(), [&](const auto& e) { return e.page == id; })) {
      return std::unexpected(StorageError::database_corrupted());
    }
    auto step = page::branch_search_step(body, key);
    if (!step) return std::unexpected(step.error());
    auto child = page::child_at(body, step->index);
    if (!child) return std::unexpected(child.error());
    at = buffer::child_bounds(*step, at);
    path.push_back({id, step->index});
    id = *child;
  }
}

}  // namespace

buffer::TreePath& thread_descent_path() {
  thread_local buffer::TreePath path;
  return path;
}

namespace {

// The room of the last write position this thread dropped with its path unused (a value
// overwritten in place, a key found absent), handed to the next descent for a write.
buffer::TreePath& spare_position_path() {
  thread_local buffer::TreePath spare;
  return spare;
}

}  // namespace

void recycle_position(WritePosition&& position) {
  if (position.path.capacity() > spare_position_path().capacity()) {
    spare_position_path() = std::move(position.path);
  }
}

StorageResult<std::uint32_t> txn_descend(WriteTxn& txn, std::uint32_t root, std::uint16_t depth,
                                         std::span<const std::uint8_t> key,
                                         buffer::TreePath& path) {
  auto leaf = descend_to_leaf(txn, root, depth, key, path);
  if (!leaf) return std::unexpected(leaf.error());
  return leaf->id;
}

StorageResult<std::uint32_t> txn_descend_bounded(WriteTxn& txn, std::uint32_t root,
                                                 std::uint16_t depth,
                                                 std::span<const std::uint8_t> key,
                                                 buffer::TreePath& path,
                                                 std::vector<std::uint8_t>& upper) {
  buffer::DescentBounds bounds;
  auto leaf = descend_to_leaf(txn, root, depth, key, path, &bounds);
  if (!leaf) return std::unexpected(leaf.error());
  upper.clear();
  if (bounds.has_upper) upper.assign(bounds.upper.begin(), bounds.upper.end());
  return leaf->id;
}

StorageResult<WritePosition> descend_for_insert(WriteTxn& txn, const OpenTable& table,
                                                std::span<const std::uint8_t> key) {
  WritePosition position;
  position.path = std::move(spare_position_path());
  position.path.reserve(table.depth);
  auto leaf = txn_descend(txn, table.root, table.depth, key, position.path);
  if (!leaf) return std::unexpected(leaf.error());
  position.leaf = *leaf;
  return position;
}

StorageResult<HintedLookup> leaf_get_hinted(const PageMap& pages, std::uint32_t leaf,
                                            std::span<const std::uint8_t> key,
                                            const buffer::LookupHint& hint) {
  auto it = pages.find(leaf);
  if (it == pages.end()) return std::unexpected(StorageError::page_out_of_bounds(leaf));
  return body_get_hinted(*it->second, leaf, key, hint);
}

StorageResult<HintedLookup> body_get_hinted(const page::PageBody& body, std::uint32_t leaf,
                                            std::span<const std::uint8_t> key,
                                            const buffer::LookupHint& hint) {
  const std::uint16_t count = page::cell_count(body);
  HintedLookup out;
  out.leaf = leaf;
  auto found_at = [&](std::uint16_t slot) -> StorageResult<HintedLookup> {
    auto cell = page::leaf_read_cell(body, slot);
    if (!cell) return std::unexpected(cell.error());
    out.slot = slot;
    out.found = true;
    out.val_type = cell->val_type;
    out.value = cell->value;
    return out;
  };
  auto absent_at = [&](std::uint16_t slot) -> StorageResult<HintedLookup> {
    out.slot = slot;
    return out;
  };
  auto compare_at = [&](std::uint16_t slot) -> StorageResult<std::strong_ordering> {
    auto cell = page::leaf_read_cell(body, slot);
    if (!cell) return std::unexpected(cell.error());
    return page::compare_keys(key, cell->key);
  };
  // Past the hint and its neighbours, the leaf's own search: the leaf is in key order,
  // so searching all of it finds what a search of the remaining slots would.
  auto search = [&]() -> StorageResult<HintedLookup> {
    auto at = page::leaf_search(body, key);
    if (!at) return std::unexpected(at.error());
    return at->found ? found_at(at->index) : absent_at(at->index);
  };
  const bool usable = hint.valid && hint.leaf == leaf && hint.slot < count && count > 1;
  if (!usable) return search();
  const std::uint16_t h = hint.slot;
  auto at_hint = compare_at(h);
  if (!at_hint) return std::unexpected(at_hint.error());
  if (std::is_eq(*at_hint)) return found_at(h);
  if (std::is_lt(*at_hint)) {
    if (h == 0) return absent_at(0);
    auto before = compare_at(h - 1);
    if (!before) return std::unexpected(before.error());
    if (std::is_eq(*before)) return found_at(h - 1);
    if (std::is_gt(*before)) return absent_at(h);
    return search();
  }
  if (h + 1 == count) return absent_at(count);
  auto after = compare_at(h + 1);
  if (!after) return std::unexpected(after.error());
  if (std::is_eq(*after)) return found_at(h + 1);
  if (std::is_lt(*after)) return absent_at(h + 1);
  return search();
}

StorageResult<HintedLookup> value_at_position(OpenTable& table, const PageMap& pages,
                                              WritePosition& position,
                                              std::span<const std::uint8_t> key) {
  if (position.append) return HintedLookup{};
  // A hint that missed twice running is left out until an answer lands beside it again:
  // keys in no order would pay its compares before every search.
  const buffer::LookupHint& last = table.lookup_hint;
  auto found = leaf_get_hinted(pages, position.leaf, key,
                               table.hint_misses < 2 ? last : buffer::LookupHint{});
  if (!found) return found;
  const bool beside = last.valid && last.leaf == found->leaf && found->slot + 1 >= last.slot &&
                      found->slot <= last.slot + 1;
  table.hint_misses = beside ? 0 : static_cast<std::uint8_t>(std::min(table.hint_misses + 1, 2));
  table.lookup_hint = {found->found, found->leaf, found->slot};
  if (found->found) position.exact = {true, found->leaf, found->slot};
  return found;
}

StorageResult<std::vector<std::uint8_t>> txn_read_overflow(WriteTxn& txn, std::uint32_t first_page,
                                                           std::uint32_t length) {
  TxnTreeContext ctx(txn);
  buffer::TreeContextSource source(ctx);
  buffer::ReadCharge charge;
  if (ReadBudget* budget = txn.read_budget.get()) {
    charge = [budget](std::uint64_t n) { return charge_read_budget(budget, n); };
  }
  return buffer::read_overflow_chain(source, first_page, length, txn.cancel.get(), charge);
}

StorageResult<int> try_append_inline(OpenTable& table, WriteTxn& txn,
                                     std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> value) {
  if (value.size() > buffer::INLINE_VALUE_LIMIT) return 2;
  TxnTreeContext ctx(txn);
  auto appended = buffer::try_append(table, ctx, key, ValType::Inline, value);
  if (!appended) return std::unexpected(poison(txn, appended.error()));
  return static_cast<int>(*appended);
}

StorageResult<bool> stage_inline_value(WriteTxn& txn, std::string_view table_name,
                                       std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value,
                                       WritePosition position) {
  auto it = txn.open_tables.find(table_name);
  if (it == txn.open_tables.end()) {
    return std::unexpected(StorageError::table_not_found(std::string(table_name)));
  }
  return stage_inline_value(txn, it->second, key, value, std::move(position));
}

StorageResult<bool> stage_inline_value(WriteTxn& txn, OpenTable& table,
                                       std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value,
                                       WritePosition position) {
  auto overwritten = overwrite_in_place(txn, position, key, value);
  if (!overwritten) return std::unexpected(poison(txn, overwritten.error()));
  if (*overwritten) {
    recycle_position(std::move(position));
    return false;
  }
  TxnTreeContext ctx(txn);
  bool allocated = false;
  auto staged = buffer::write_overflow_chain(ctx, value, allocated);
  if (!staged) {
    if (allocated) return std::unexpected(poison(txn, staged.error()));
    return std::unexpected(staged.error());
  }
  if (position.append) {
    auto appended = buffer::try_append(table, ctx, key, staged->val_type(), staged->cell_value());
    if (!appended) return std::unexpected(poison(txn, appended.error()));
    if (*appended != buffer::AppendResult::Appended) {
      return std::unexpected(poison(txn, buffer::tree_invariant_error("append marker refused")));
    }
    return true;
  }
  std::optional<buffer::LookupHint> hint;
  if (position.exact.valid) hint = position.exact;
  auto outcome = buffer::btree_upsert(table, ctx, key, staged->val_type(), staged->cell_value(),
                                      std::move(position.path), position.leaf, hint);
  if (!outcome) return std::unexpected(poison(txn, outcome.error()));
  if (outcome->old_overflow) {
    if (auto r = release_overflow_chain(txn, outcome->old_overflow_head); !r) {
      return std::unexpected(r.error());
    }
  }
  return outcome->inserted;
}

StorageResult<bool> table_insert(WriteTxn& txn, std::string_view table_name,
                                 std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> value, bool forget_verified) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  if (key.size() > kMaxKeySize) {
    return std::unexpected(StorageError::key_too_large(key.size(), kMaxKeySize));
  }
  if (value.size() > kMaxValueSize) {
    return std::unexpected(StorageError::value_too_large(value.size(), kMaxValueSize));
  }
  if (forget_verified && !txn.verified_keys.empty()) {
    txn.verified_keys.erase(std::string(table_name));
  }
  auto record = open_table_record(txn, table_name);
  if (!record) return std::unexpected(record.error());
  OpenTable& table = **record;
  bool inserted;
  auto appended = try_append_inline(table, txn, key, value);
  if (!appended) return std::unexpected(appended.error());
  if (*appended == 1) {
    inserted = true;
  } else {
    auto position = descend_for_insert(txn, table, key);
    if (!position) return std::unexpected(position.error());
    auto staged = stage_inline_value(txn, table_name, key, value, std::move(*position));
    if (!staged) return std::unexpected(staged.error());
    inserted = *staged;
  }
  ++txn.change_count;
  if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
  return inserted;
}

StorageResult<std::optional<std::span<const std::uint8_t>>> table_get_view(
    WriteTxn& txn, std::string_view table_name, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  auto record = open_table_record(txn, table_name);
  if (!record) return std::unexpected(record.error());
  auto leaf = descend_to_leaf(txn, (*record)->root, (*record)->depth, key, thread_descent_path());
  if (!leaf) return std::unexpected(leaf.error());
  auto at = page::leaf_search(*leaf->body, key);
  if (!at) return std::unexpected(at.error());
  std::optional<std::span<const std::uint8_t>> result;
  if (at->found) {
    auto cell = page::leaf_read_cell(*leaf->body, at->index);
    if (!cell) return std::unexpected(cell.error());
    if (cell->val_type == ValType::Inline) {
      if (auto c = charge_read_budget(txn.read_budget, cell->value.size()); !c) {
        return std::unexpected(c.error());
      }
      result = cell->value;
    } else if (cell->val_type != ValType::Absent) {
      auto ref = page::decode_overflow_ref(cell->value);
      if (!ref) return std::unexpected(ref.error());
      auto chained = txn_read_overflow(txn, ref->first_page, ref->length);
      if (!chained) return std::unexpected(chained.error());
      scratch = std::move(*chained);
      result = std::span<const std::uint8_t>(scratch);
    }
  }
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  return result;
}

StorageResult<std::optional<std::vector<std::uint8_t>>> table_get(
    WriteTxn& txn, std::string_view table_name, std::span<const std::uint8_t> key) {
  std::vector<std::uint8_t> chained;
  auto found = table_get_view(txn, table_name, key, chained);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  if ((*found)->data() == chained.data()) {
    return std::optional<std::vector<std::uint8_t>>(std::move(chained));
  }
  return std::optional<std::vector<std::uint8_t>>(std::in_place, (*found)->begin(),
                                                  (*found)->end());
}

}  // namespace keldorn::txn

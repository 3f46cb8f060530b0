#include "keldorn-txn/write_txn_ascending.h"

#include <vector>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/btree_split.h"
#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-page/key_order.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {

namespace {

// The entries from one on, as the split of a leaf they reach sees them.
class RunAhead final : public buffer::AscendingRun {
 public:
  RunAhead(std::size_t from, std::size_t count, FunctionRef<AscendingEntry(std::size_t)> entry,
           std::span<const std::uint8_t> upper)
      : from_(from), count_(count), entry_(entry), upper_(upper) {}

  std::size_t bytes_below(std::span<const std::uint8_t> bound, std::size_t enough) const override {
    std::size_t bytes = 0;
    for (std::size_t j = from_; j < count_ && bytes < enough; ++j) {
      const auto [key, value] = entry_(j);
      if (!bound.empty() && !std::is_lt(page::compare_keys(key, bound))) break;
      if (!upper_.empty() && !std::is_lt(page::compare_keys(key, upper_))) break;
      bytes += page::LEAF_CELL_OVERHEAD + 2 + key.size() + value.size();
    }
    return bytes;
  }

 private:
  std::size_t from_;
  std::size_t count_;
  FunctionRef<AscendingEntry(std::size_t)> entry_;
  std::span<const std::uint8_t> upper_;
};

}  // namespace

StorageResult<std::uint64_t> table_insert_ascending(
    WriteTxn& txn, std::string_view table_name, std::size_t count,
    FunctionRef<AscendingEntry(std::size_t)> entry) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  std::uint64_t inserted = 0;
  // The leaf the last key went to, the key that led the descent there and the bound
  // every key it may take stays below. A key under the first one descends afresh, so a
  // run that is not ascending after all still puts every key into its own leaf.
  OpenTable* table = nullptr;
  bool in_leaf = false;
  std::uint32_t leaf = 0;
  std::size_t next_slot = 0;
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> upper;
  // The leaf's body while the last key went to its end: a key above that one goes to the
  // end too, written straight into the body without looking the leaf up or reading its
  // last cell again. Nothing but this loop changes the page map until the ordinary road,
  // which ends the stretch.
  page::PageBody* at_end = nullptr;
  std::span<const std::uint8_t> last_key;
  buffer::TreePath& path = thread_descent_path();
  for (std::size_t i = 0; i < count; ++i) {
    const auto [key, value] = entry(i);
    if (key.size() > kMaxKeySize) {
      return std::unexpected(StorageError::key_too_large(key.size(), kMaxKeySize));
    }
    if (value.size() <= buffer::INLINE_VALUE_LIMIT) {
      if (at_end != nullptr && std::is_gt(page::compare_keys(key, last_key)) &&
          (upper.empty() || std::is_lt(page::compare_keys(key, upper)))) {
        auto fitted = page::insert_cell_at(*at_end, page::cell_count(*at_end), key,
                                           page::ValType::Inline, value);
        if (!fitted) return std::unexpected(poison(txn, fitted.error()));
        if (*fitted) {
          if (table->entry_count == UINT64_MAX) {
            return std::unexpected(poison(txn, StorageError::database_corrupted()));
          }
          ++table->entry_count;
          last_key = key;
          next_slot = page::cell_count(*at_end);
          ++inserted;
          ++txn.change_count;
          if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
          continue;
        }
      }
      // A full leaf, or a key the end cannot take, goes the way below.
      at_end = nullptr;
      if (!in_leaf || std::is_lt(page::compare_keys(key, first)) ||
          (!upper.empty() && !std::is_lt(page::compare_keys(key, upper)))) {
        auto record = open_table_record(txn, table_name);
        if (!record) return std::unexpected(record.error());
        table = *record;
        auto found = txn_descend_bounded(txn, table->root, table->depth, key, path, upper);
        if (!found) return std::unexpected(found.error());
        leaf = *found;
        first.assign(key.begin(), key.end());
        // No slot is known yet: the first key of a leaf is searched for.
        next_slot = SIZE_MAX;
        in_leaf = true;
      }
      TxnTreeContext ctx(txn);
      auto placed = buffer::insert_into_owned_leaf(*table, ctx, leaf, upper.empty(), next_slot, key,
                                                   page::ValType::Inline, value);
      if (!placed) return std::unexpected(poison(txn, placed.error()));
      if (*placed) {
        next_slot = std::size_t{**placed} + 1;
        auto& handle = txn.pages.find(leaf)->second;
        if (next_slot == page::cell_count(*handle)) {
          at_end = &buffer::mutable_body(handle);
          last_key = key;
        }
        ++inserted;
        ++txn.change_count;
        if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
        continue;
      }
    }
    // The ordinary road copies, splits, replaces or chains; the pages above the leaf may
    // move with it, so the next key descends afresh. A split sees what the run still
    // puts into the leaf.
    const RunAhead ahead(i, count, entry, upper);
    const buffer::AscendingRunScope run_scope(value.size() <= buffer::INLINE_VALUE_LIMIT ? &ahead
                                                                                         : nullptr);
    auto stored = table_insert(txn, table_name, key, value, false);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) ++inserted;
    in_leaf = false;
    at_end = nullptr;
  }
  return inserted;
}

StorageResult<bool> table_append_built_leaf(WriteTxn& txn, std::string_view table_name,
                                            std::shared_ptr<page::PageBody>& leaf) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  auto record = open_table_record(txn, table_name);
  if (!record) return std::unexpected(record.error());
  TxnTreeContext ctx(txn);
  const std::uint16_t cells = page::cell_count(*leaf);
  auto appended = buffer::append_built_leaf(**record, ctx, leaf);
  if (!appended) return std::unexpected(poison(txn, appended.error()));
  if (*appended != buffer::AppendResult::Appended) return false;
  txn.change_count += cells;
  if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
  return true;
}

}  // namespace keldorn::txn

// Tree mutation under copy-on-write: ascending loads through the append road, random
// inserts and deletes with the structural check after each phase, the copy rules
// (once per stamp, never for a present key), root collapse, splits and batches.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_delete.h"
#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/btree_split.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/tests/memory_tree.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::buffer {
namespace {

using page::ValType;
using testing::all_keys;
using testing::be_key;
using testing::expect_sound;
using testing::MemoryTree;

// The general road of a named-table insert: append when it applies, else descend.
UpsertOutcome put(MemoryTree& t, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> value) {
  auto appended = try_append(t.table, t, key, ValType::Inline, value);
  EXPECT_TRUE(appended.has_value());
  if (appended && *appended == AppendResult::Appended) return {.inserted = true};
  auto leaf = find_leaf(t, t.table.root, key).value();
  auto located = find_leaf_path(t.map, t.table.root, t.table.depth, key).value();
  EXPECT_EQ(located.leaf, leaf);
  auto outcome = btree_upsert(t.table, t, key, ValType::Inline, value, located.path, leaf);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
  return outcome.value_or(UpsertOutcome{});
}

bool erase(MemoryTree& t, std::span<const std::uint8_t> key) {
  auto deleted = btree_delete(t.table, t, key);
  EXPECT_TRUE(deleted.has_value()) << deleted.error().message();
  return deleted.value_or(false);
}

std::vector<std::uint8_t> value_of(std::uint64_t k, std::size_t len = 8) {
  std::vector<std::uint8_t> v(len);
  for (std::size_t i = 0; i < len; ++i) v[i] = static_cast<std::uint8_t>(k * 31 + i);
  return v;
}

std::optional<std::vector<std::uint8_t>> get(MemoryTree& t, std::span<const std::uint8_t> key) {
  auto leaf = find_leaf(t, t.table.root, key).value();
  const auto& body = t.body(leaf);
  auto found = page::leaf_search(body, key).value();
  if (!found.found) return std::nullopt;
  auto cell = page::leaf_read_cell(body, found.index).value();
  return std::vector<std::uint8_t>(cell.value.begin(), cell.value.end());
}

TEST(BtreeTest, AscendingLoadFillsLeavesThroughTheAppendRoad) {
  MemoryTree t;
  constexpr std::uint64_t kKeys = 20000;
  for (std::uint64_t k = 0; k < kKeys; ++k) {
    auto key = be_key(k);
    auto value = value_of(k);
    if (k > 0) {
      // After the first key every insert is taken by the append road.
      ASSERT_EQ(try_append(t.table, t, key, ValType::Inline, value).value(),
                AppendResult::Appended);
    } else {
      put(t, key, value);
    }
  }
  EXPECT_EQ(t.table.entry_count, kKeys);
  auto stats = expect_sound(t.map, t.table.root);
  EXPECT_EQ(stats.entries, kKeys);
  EXPECT_EQ(stats.max_depth, t.table.depth);
  // Every leaf but the last is full: one more 23-byte cell would not fit.
  PageMapSource source(t.map);
  auto cursor = cursor_seek_first(source, t.table.root).value();
  std::uint64_t leaves = 0;
  do {
    ++leaves;
    const auto& leaf = t.body(cursor.leaf);
    const bool last = !cursor_next_leaf(cursor, source).value();
    if (!last) {
      EXPECT_LT(page::free_bytes(leaf), 23u + 2u);
    }
  } while (cursor.valid);
  EXPECT_EQ(leaves, stats.leaves);
  for (std::uint64_t k = 0; k < kKeys; k += 997) EXPECT_EQ(get(t, be_key(k)), value_of(k));
}

// Keys arriving in descending order split the left-most leaf by the prepend road: every
// leaf but the first is left full, and the tree reads back like the ascending one.
TEST(BtreeTest, DescendingLoadFillsLeavesThroughThePrependRoad) {
  MemoryTree t;
  constexpr std::uint64_t kKeys = 20000;
  for (std::uint64_t k = kKeys; k-- > 0;) put(t, be_key(k), value_of(k, 8 + k % 40));
  EXPECT_EQ(t.table.entry_count, kKeys);
  auto stats = expect_sound(t.map, t.table.root);
  EXPECT_EQ(stats.entries, kKeys);
  EXPECT_EQ(stats.max_depth, t.table.depth);
  PageMapSource source(t.map);
  auto cursor = cursor_seek_first(source, t.table.root).value();
  bool first = true;
  do {
    const auto& leaf = t.body(cursor.leaf);
    // The cell that split each leaf did not fit: an 8-byte key, at most 47 bytes of value.
    if (!first) {
      EXPECT_LT(page::free_bytes(leaf), 7u + 8u + 47u + 2u);
    }
    first = false;
    cursor_next_leaf(cursor, source).value();
  } while (cursor.valid);
  auto scanned = all_keys(t.map, t.table.root);
  ASSERT_EQ(scanned.size(), kKeys);
  for (std::uint64_t k = 0; k < kKeys; ++k) ASSERT_EQ(scanned[k], be_key(k));
  for (std::uint64_t k = 0; k < kKeys; k += 997)
    EXPECT_EQ(get(t, be_key(k)), value_of(k, 8 + k % 40));
}

TEST(BtreeTest, RandomInsertFindScanDeleteKeepsTheTreeSound) {
  MemoryTree t;
  std::vector<std::uint64_t> keys(30000);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = i * 7919 % 1000003;
  std::mt19937_64 rng(42);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (auto k : keys) ASSERT_TRUE(put(t, be_key(k), value_of(k, 8 + k % 40)).inserted);
  EXPECT_EQ(t.table.entry_count, keys.size());
  EXPECT_EQ(expect_sound(t.map, t.table.root).entries, keys.size());

  auto sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  auto scanned = all_keys(t.map, t.table.root);
  ASSERT_EQ(scanned.size(), sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(scanned[i], be_key(sorted[i]));
  for (auto k : keys) ASSERT_EQ(get(t, be_key(k)), value_of(k, 8 + k % 40));
  EXPECT_FALSE(get(t, be_key(1000004)).has_value());

  // Replacing keeps the count.
  EXPECT_FALSE(put(t, be_key(keys[0]), value_of(1, 300)).inserted);
  EXPECT_EQ(t.table.entry_count, keys.size());

  std::shuffle(keys.begin(), keys.end(), rng);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(erase(t, be_key(keys[i])));
    if (i == keys.size() / 2) {
      EXPECT_EQ(expect_sound(t.map, t.table.root).entries, keys.size() - i - 1);
    }
  }
  EXPECT_EQ(t.table.entry_count, 0u);
  EXPECT_EQ(t.table.depth, 1);
  const auto& root = t.body(t.table.root);
  EXPECT_EQ(page::page_type(root), static_cast<std::uint16_t>(page::PageType::Leaf));
  EXPECT_EQ(page::cell_count(root), 0);
  EXPECT_FALSE(erase(t, be_key(keys[0])));
}

TEST(BtreeTest, PresentKeyIsNeitherWrittenNorCopied) {
  MemoryTree t(/*stamp=*/9);
  put(t, be_key(1), value_of(1));
  t.restamp(10);  // every page is shared now
  const auto before = t.map;
  auto path = find_leaf_path(t.map, t.table.root, 1, be_key(1)).value();
  EXPECT_FALSE(
      btree_insert(t.table, t, be_key(1), ValType::Inline, value_of(2), path.path, path.leaf)
          .value());
  auto stored =
      insert_or_get(t.table, t, be_key(1), ValType::Inline, value_of(2), path.path, path.leaf)
          .value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->value, value_of(1));
  EXPECT_EQ(t.map, before);
  EXPECT_TRUE(t.freed.empty());
}

TEST(BtreeTest, AbsentMarkedCellCountsAsAbsentForInsertOnly) {
  MemoryTree t;
  auto body = t.body(0);
  ASSERT_TRUE(page::insert_cell_at(body, 0, be_key(4), ValType::Absent, {}).value());
  put_dirty_page(t.map, 0, body);
  EXPECT_TRUE(
      btree_insert(t.table, t, be_key(4), ValType::Inline, value_of(4), {}, t.table.root).value());
  EXPECT_EQ(t.table.entry_count, 1u);
  EXPECT_EQ(get(t, be_key(4)), value_of(4));
}

TEST(BtreeTest, PagesAreCopiedOncePerStamp) {
  MemoryTree t(/*stamp=*/3);
  for (std::uint64_t k = 0; k < 2000; ++k) put(t, be_key(k), value_of(k));
  ASSERT_GE(t.table.depth, 2);
  t.restamp(4);
  const auto old_root = t.table.root;
  ASSERT_TRUE(erase(t, be_key(10)));
  const auto freed_after_first = t.freed.size();
  EXPECT_EQ(freed_after_first, t.table.depth);  // the leaf and each branch on its path
  EXPECT_NE(t.table.root, old_root);
  ASSERT_TRUE(erase(t, be_key(11)));  // same leaf, same stamp: changed in place
  EXPECT_EQ(t.freed.size(), freed_after_first);
  t.restamp(5);  // a savepoint: shared again
  ASSERT_TRUE(erase(t, be_key(12)));
  EXPECT_EQ(t.freed.size(), 2 * freed_after_first);
  expect_sound(t.map, t.table.root);
}

TEST(BtreeTest, DeletingTheOnlyKeyOfARootLeaf) {
  for (bool shared : {false, true}) {
    MemoryTree t(/*stamp=*/5);
    put(t, be_key(1), value_of(1));
    if (shared) t.restamp(6);
    const auto root = t.table.root;
    ASSERT_TRUE(erase(t, be_key(1)));
    EXPECT_EQ(t.table.entry_count, 0u);
    EXPECT_EQ(t.table.root == root, !shared);
    EXPECT_EQ(page::cell_count(t.body(t.table.root)), 0);
  }
}

TEST(BtreeTest, EmptiedLeafCollapsesTheRoot) {
  MemoryTree t(/*stamp=*/5);
  // Two leaves under a one-cell root branch.
  std::uint64_t k = 0;
  while (t.table.depth == 1) put(t, be_key(k), value_of(k)), ++k;
  const auto root_branch = t.table.root;
  ASSERT_EQ(page::cell_count(t.body(root_branch)), 1);
  const std::uint32_t right_leaf = page::right_child(t.body(root_branch));
  const std::uint32_t left_leaf = page::child_at(t.body(root_branch), 0).value();
  t.restamp(6);
  // Empty the right leaf, which holds one key after the append split.
  ASSERT_EQ(page::cell_count(t.body(right_leaf)), 1);
  ASSERT_TRUE(erase(t, be_key(k - 1)));
  EXPECT_EQ(t.table.depth, 1);
  EXPECT_EQ(t.table.root, left_leaf);  // the survivor keeps its id
  // The old leaf, the old root and the copies made of them are all released.
  EXPECT_EQ(t.freed.size(), 4u);
  EXPECT_NE(std::find(t.freed.begin(), t.freed.end(), right_leaf), t.freed.end());
  EXPECT_NE(std::find(t.freed.begin(), t.freed.end(), root_branch), t.freed.end());
  EXPECT_EQ(expect_sound(t.map, t.table.root).entries, k - 1);
}

TEST(BtreeTest, UpsertReportsTheReplacedOverflowHead) {
  MemoryTree t;
  auto reference = page::OverflowRef{77, 5000}.encode();
  auto first = btree_upsert(t.table, t, be_key(1), ValType::Overflow, reference, {}, 0).value();
  EXPECT_TRUE(first.inserted);
  auto second = btree_upsert(t.table, t, be_key(1), ValType::Inline, value_of(1), {}, t.table.root,
                             LookupHint{true, t.table.root, 0})
                    .value();
  EXPECT_FALSE(second.inserted);
  EXPECT_TRUE(second.old_overflow);
  EXPECT_EQ(second.old_overflow_head, 77u);
  EXPECT_EQ(t.table.entry_count, 1u);
}

TEST(BtreeTest, OrdinarySplitOfEqualCellsHalves) {
  MemoryTree t;
  // Descending keys above a smaller first one take neither the append road nor the
  // prepend road; 100-byte values fill a leaf at 70.
  put(t, be_key(0), value_of(0, 100));
  std::uint64_t k = 1000;
  while (t.table.depth == 1) put(t, be_key(k), value_of(k, 100)), --k;
  const std::uint64_t n = 1000 - k + 1;  // cells including key 0 and the one that split
  const auto& root = t.body(t.table.root);
  const auto left = page::child_at(root, 0).value();
  const auto right = page::right_child(root);
  EXPECT_EQ(page::cell_count(t.body(left)), n / 2);
  EXPECT_EQ(page::cell_count(t.body(right)), n - n / 2);
  // The separator is the right leaf's first key.
  auto sep = page::branch_cell_at(root, 0).value().key;
  auto first = page::leaf_read_cell(t.body(right), 0).value().key;
  EXPECT_TRUE(std::equal(sep.begin(), sep.end(), first.begin(), first.end()));
}

TEST(BtreeTest, ReplacementThatDoesNotFitSplitsWithoutDuplicates) {
  MemoryTree t;
  for (std::uint64_t k = 0; k < 7; ++k) put(t, be_key(k), value_of(k, 1100));
  ASSERT_EQ(t.table.depth, 1);
  EXPECT_FALSE(put(t, be_key(3), value_of(3, 1900)).inserted);
  EXPECT_EQ(t.table.depth, 2);
  EXPECT_EQ(expect_sound(t.map, t.table.root).entries, 7u);
  EXPECT_EQ(get(t, be_key(3)), value_of(3, 1900));
}

TEST(BtreeTest, FailedSplitAllocationLeavesTheLeaf) {
  MemoryTree t;
  std::uint64_t k = 0;
  for (; k < 7; ++k) put(t, be_key(k), value_of(k, 1100));
  const auto before = t.body(t.table.root);
  t.fail_allocation = true;
  auto split = split_leaf(t, t.table.root, be_key(100), ValType::Inline, value_of(1, 1100), false);
  EXPECT_EQ(split.error().kind(), StorageErrorKind::PageIdExhausted);
  EXPECT_EQ(t.body(t.table.root), before);
  EXPECT_EQ(t.map.size(), 1u);
}

TEST(BtreeTest, ReplaceBatchReportsMissingAndOverflowHeads) {
  MemoryTree t;
  for (std::uint64_t k = 0; k < 3000; k += 2) put(t, be_key(k), value_of(k));
  auto reference = page::OverflowRef{55, 4000}.encode();
  put(t, be_key(3001), reference);  // stored as inline bytes for this test
  std::vector<std::vector<std::uint8_t>> keys;
  for (std::uint64_t k : {0, 1, 2, 1500, 1501, 2998}) keys.push_back(be_key(k));
  std::vector<std::vector<std::uint8_t>> values;
  std::vector<BatchEntry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) values.push_back(value_of(i, 1500));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    entries.push_back({keys[i], ValType::Inline, values[i]});
  }
  std::vector<std::uint32_t> heads;
  std::vector<std::size_t> missing;
  const auto count_before = t.table.entry_count;
  EXPECT_EQ(replace_batch(t.table, t, entries, heads, missing).value(), 4u);
  EXPECT_EQ(missing, (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(heads.empty());
  EXPECT_EQ(t.table.entry_count, count_before);
  EXPECT_EQ(get(t, be_key(1500)), values[3]);
  EXPECT_EQ(get(t, be_key(2998)), values[5]);
  expect_sound(t.map, t.table.root);

  t.cancel = true;
  EXPECT_EQ(replace_batch(t.table, t, entries, heads, missing).error().kind(),
            StorageErrorKind::Interrupted);
}

TEST(BtreeTest, InsertIntoInnerLeafKeepsTheAppendPathValid) {
  MemoryTree t(/*stamp=*/2);
  // 117-byte cells leave 23 free bytes in every full leaf: room for one empty value.
  for (std::uint64_t k = 0; k < 5000; k += 2) put(t, be_key(k), value_of(k, 100));
  t.restamp(3);
  put(t, be_key(1), {});  // copies the left edge and the root, without a split
  ASSERT_TRUE(t.table.append_path.has_value());
  EXPECT_EQ(try_append(t.table, t, be_key(6000), ValType::Inline, value_of(6)).value(),
            AppendResult::Appended);
  EXPECT_EQ(expect_sound(t.map, t.table.root).entries, 2502u);
  EXPECT_EQ(get(t, be_key(6000)), value_of(6));
}

}  // namespace
}  // namespace keldorn::buffer

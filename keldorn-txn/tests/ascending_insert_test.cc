// Ascending runs of keys into a table: interleaved with committed keys and with keys the
// same transaction wrote, replacing some, the tree and its contents equal those that
// row-by-row table_insert builds, also for a run that goes back down; a chained value
// takes the ordinary road inside a run, and an oversized key ends the run with the
// entries before it stored.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-buffer/tree_check.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_ascending.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::key_of;
using testing::pattern;

using Entries = std::vector<std::pair<Bytes, Bytes>>;

class AscendingInsertTest : public testing::TableTxnTest {
 protected:
  static StorageResult<std::uint64_t> insert_run(WriteTxn& txn, std::string_view table,
                                                 const Entries& entries) {
    return table_insert_ascending(txn, table, entries.size(), [&](std::size_t i) -> AscendingEntry {
      return {entries[i].first, entries[i].second};
    });
  }

  static std::uint64_t insert_each(WriteTxn& txn, std::string_view table, const Entries& entries) {
    std::uint64_t inserted = 0;
    for (const auto& [key, value] : entries) {
      auto put = table_insert(txn, table, key, value, false);
      EXPECT_TRUE(put.has_value()) << put.error().message();
      inserted += put && *put ? 1 : 0;
    }
    return inserted;
  }

  // Every entry of the table in key order; the walk loads the whole tree, which the
  // checker then passes.
  static Entries contents(WriteTxn& txn, std::string_view table) {
    Entries out;
    auto walked = table_for_each(txn, table, [&](auto key, auto value) -> VisitorAnswer<void> {
      out.emplace_back(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
      return {};
    });
    EXPECT_TRUE(walked.has_value());
    OpenTable& tree = *open_table_record(txn, table).value();
    auto stats = buffer::check_tree(txn.pages, tree.root);
    EXPECT_TRUE(stats.has_value()) << stats.error().message();
    if (stats) {
      EXPECT_EQ(stats->entries, tree.entry_count);
      EXPECT_EQ(stats->entries, out.size());
    }
    return out;
  }

  // key_of(i) with a suffix, which sorts after key_of(i) and before key_of(i + 1).
  static Bytes key_between(int i, char suffix) {
    Bytes key = key_of(i);
    key.push_back(static_cast<std::uint8_t>(suffix));
    return key;
  }
};

TEST_F(AscendingInsertTest, RunsAgreeWithRowByRowInserts) {
  constexpr int kCommitted = 4000;
  commit_table("run", kCommitted, 20);
  commit_table("each", kCommitted, 20);
  // Three runs in one transaction: into committed leaves, into leaves the first run
  // owns, and past the end of the tree; every run replaces some keys on the way.
  std::vector<Entries> runs(3);
  for (int i = 0; i < kCommitted; ++i) {
    runs[0].emplace_back(key_between(i, 'a'), pattern(24, std::uint8_t(i)));
    if (i % 97 == 0) runs[0].emplace_back(key_between(i, 'b'), pattern(3, std::uint8_t(i)));
    if (i % 5 == 0) runs[1].emplace_back(key_of(i), pattern(30, std::uint8_t(i + 1)));
    runs[1].emplace_back(key_between(i, 'b'), pattern(9, std::uint8_t(i + 2)));
  }
  for (int i = kCommitted; i < 2 * kCommitted; ++i) {
    runs[2].emplace_back(key_of(i), pattern(16, std::uint8_t(i)));
    if (i % 3 == 0) runs[2].emplace_back(key_between(i, 'a'), pattern(16, std::uint8_t(i)));
  }
  WriteTxn txn = begin();
  for (const Entries& run : runs) {
    auto inserted = insert_run(txn, "run", run);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    EXPECT_EQ(*inserted, insert_each(txn, "each", run));
  }
  const Entries stored = contents(txn, "run");
  EXPECT_EQ(stored, contents(txn, "each"));
  testing::publish(std::move(txn));

  WriteTxn again = begin();
  EXPECT_EQ(contents(again, "run"), stored);
  EXPECT_EQ(get(again, "run", key_between(10, 'b')), pattern(9, std::uint8_t(12)));
  EXPECT_EQ(get(again, "run", key_of(10)), pattern(30, std::uint8_t(11)));
}

// A run that goes back below the leaf it reached must not be put into that leaf: each
// key lands where its own descent leads, as row-by-row inserts put it.
TEST_F(AscendingInsertTest, KeysThatDescendStillLandInTheirOwnLeaves) {
  constexpr int kCommitted = 3000;
  commit_table("run", kCommitted, 20);
  commit_table("each", kCommitted, 20);
  Entries run;
  for (int i = kCommitted - 1; i >= 0; i -= 7) {
    run.emplace_back(key_between(i, 'a'), pattern(12, std::uint8_t(i)));
    run.emplace_back(key_between(i, 'b'), pattern(12, std::uint8_t(i + 1)));
  }
  WriteTxn txn = begin();
  auto inserted = insert_run(txn, "run", run);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  EXPECT_EQ(*inserted, insert_each(txn, "each", run));
  EXPECT_EQ(contents(txn, "run"), contents(txn, "each"));
}

// Runs between committed keys, as later batches of an index's postings reach its tree:
// long runs leave full leaves but for one at each place a run goes in, and short ones
// never more leaves than row-by-row inserts make.
TEST_F(AscendingInsertTest, RunsIntoTheMiddleOfATreeFillItsLeaves) {
  constexpr int kCommitted = 4000;
  struct Case {
    const char* name;
    int gap_every;
    int per_gap;
    bool fills;  // the runs are long enough to fill the leaves they make
  };
  const Case cases[] = {
      {"long", 1000, 1500, true}, {"short", 10, 3, false}, {"mixed", 25, 40, false}};
  for (const Case& c : cases) {
    const std::string run_table = std::string("run_") + c.name;
    const std::string each_table = std::string("each_") + c.name;
    commit_table(run_table, kCommitted, 20);
    commit_table(each_table, kCommitted, 20);
    Entries run;
    for (int gap = 100; gap < kCommitted; gap += c.gap_every) {
      for (int j = 0; j < c.per_gap; ++j) {
        Bytes key = key_of(gap);
        key.push_back(static_cast<std::uint8_t>(j >> 8));
        key.push_back(static_cast<std::uint8_t>(j));
        run.emplace_back(std::move(key), pattern(20, std::uint8_t(j)));
      }
    }
    const std::size_t gaps = run.size() / static_cast<std::size_t>(c.per_gap);
    WriteTxn txn = begin();
    auto inserted = insert_run(txn, run_table, run);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    EXPECT_EQ(*inserted, run.size()) << c.name;
    EXPECT_EQ(insert_each(txn, each_table, run), run.size()) << c.name;
    EXPECT_EQ(contents(txn, run_table), contents(txn, each_table)) << c.name;
    auto leaves = [&](const std::string& table) -> std::uint64_t {
      auto stats = buffer::check_tree(txn.pages, open_table_record(txn, table).value()->root);
      EXPECT_TRUE(stats.has_value());
      return stats ? stats->leaves : 0;
    };
    // A cell is 7 bytes of header, the key, the value and a 2-byte slot.
    const std::size_t bytes = kCommitted * (7 + 7 + 20 + 2) + run.size() * (7 + 9 + 20 + 2);
    const std::size_t fewest = bytes / page::USABLE_SPACE + 1;
    if (c.fills) {
      EXPECT_LE(leaves(run_table), fewest + 2 * gaps) << c.name;
    }
    EXPECT_LE(leaves(run_table), leaves(each_table)) << c.name;
    testing::publish(std::move(txn));
  }
}

// A run into an empty table, as an index build writes its postings, fills leaves at the
// tree's end: keys repeated in a row replace, a chained value and a key that goes back
// down take the ordinary road, and the tree built so takes later inserts and deletes,
// before and after its commit, as the tree row-by-row inserts build does.
TEST_F(AscendingInsertTest, ARunIntoAnEmptyTableTakesLaterInsertsAndDeletes) {
  commit_table("run", 0, 0);
  commit_table("each", 0, 0);
  Entries run;
  for (int i = 0; i < 20000; ++i) {
    run.emplace_back(key_between(i, 'a'), pattern(1 + i % 23, std::uint8_t(i)));
    if (i % 1000 == 7) run.emplace_back(key_between(i, 'a'), pattern(5, std::uint8_t(i + 1)));
  }
  run[9000].second = pattern(3000, 9);
  run.emplace(run.begin() + 15000, key_between(4, 'b'), pattern(6, 4));
  WriteTxn txn = begin();
  auto inserted = insert_run(txn, "run", run);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  EXPECT_EQ(*inserted, insert_each(txn, "each", run));
  EXPECT_EQ(*inserted, 20001u);
  ASSERT_EQ(contents(txn, "run"), contents(txn, "each"));
  auto later = [](WriteTxn& t, std::string_view table, int round) {
    for (int i = round; i < 20000; i += 37) {
      ASSERT_TRUE(table_insert(t, table, key_between(i, 'c'), pattern(40, 3), false).has_value());
      ASSERT_TRUE(table_delete(t, table, key_between(i + 11, 'a')).has_value());
    }
  };
  later(txn, "run", 0);
  later(txn, "each", 0);
  ASSERT_EQ(contents(txn, "run"), contents(txn, "each"));
  testing::publish(std::move(txn));

  WriteTxn again = begin();
  later(again, "run", 5);
  later(again, "each", 5);
  EXPECT_EQ(contents(again, "run"), contents(again, "each"));
}

// Leaves built off the tree join the end of a table made in the same transaction, the
// first as its root: with keys
// long enough for the branches to split and grow a new root, the tree holds what
// row-by-row inserts give and takes later inserts and deletes, before and after its
// commit. A leaf whose first key is not above the table's last, or a table whose end
// the transaction does not own, takes none.
TEST_F(AscendingInsertTest, BuiltLeavesJoinTheEndOfAnEmptyTable) {
  auto long_key = [](int i) {
    Bytes key = key_of(i);
    key.resize(180, static_cast<std::uint8_t>('k'));
    return key;
  };
  std::vector<page::PageBody> leaves;
  Entries all;
  page::PageBody leaf = page::new_page(0, static_cast<std::uint16_t>(page::PageType::Leaf), 0);
  for (int i = 0; i < 30000; ++i) {
    all.emplace_back(long_key(i), pattern(1 + i % 5, std::uint8_t(i)));
    // Leaves of uneven fill: a fresh one every 40 keys, or when the last is full.
    const bool fresh = i % 40 == 39;
    auto fitted = page::insert_cell_at(leaf, page::cell_count(leaf), all.back().first,
                                       page::ValType::Inline, all.back().second);
    ASSERT_TRUE(fitted.has_value());
    if (!*fitted || fresh) {
      if (!*fitted) {
        leaves.push_back(leaf);
        leaf = page::new_page(0, static_cast<std::uint16_t>(page::PageType::Leaf), 0);
        ASSERT_TRUE(*page::insert_cell_at(leaf, 0, all.back().first, page::ValType::Inline,
                                          all.back().second));
      } else {
        leaves.push_back(leaf);
        leaf = page::new_page(0, static_cast<std::uint16_t>(page::PageType::Leaf), 0);
      }
    }
  }
  if (page::cell_count(leaf) != 0) leaves.push_back(leaf);
  WriteTxn txn = begin();
  ASSERT_TRUE(create_table(txn, "built").has_value());
  ASSERT_TRUE(create_table(txn, "each").has_value());
  for (const page::PageBody& l : leaves) {
    auto body = std::make_shared<page::PageBody>(l);
    auto placed = table_append_built_leaf(txn, "built", body);
    ASSERT_TRUE(placed.has_value()) << placed.error().message();
    ASSERT_TRUE(*placed);
  }
  insert_each(txn, "each", all);
  // A leaf below the table's end takes no place.
  auto below_body = std::make_shared<page::PageBody>(leaves[3]);
  auto below = table_append_built_leaf(txn, "built", below_body);
  ASSERT_TRUE(below.has_value());
  EXPECT_FALSE(*below);
  EXPECT_NE(below_body, nullptr);
  const Entries stored = contents(txn, "built");
  ASSERT_EQ(stored, all);
  ASSERT_EQ(stored, contents(txn, "each"));
  EXPECT_GE(open_table_record(txn, "built").value()->depth, 3);
  auto later = [&](WriteTxn& t, std::string_view table, int round) {
    for (int i = round; i < 30000; i += 53) {
      Bytes key = long_key(i);
      key.push_back('x');
      ASSERT_TRUE(table_insert(t, table, key, pattern(30, 2), false).has_value());
      ASSERT_TRUE(table_delete(t, table, long_key(i + 7)).has_value());
    }
  };
  later(txn, "built", 0);
  later(txn, "each", 0);
  ASSERT_EQ(contents(txn, "built"), contents(txn, "each"));
  testing::publish(std::move(txn));

  WriteTxn again = begin();
  // The committed end belongs to no transaction yet: a built leaf is refused there.
  auto past = std::make_shared<page::PageBody>(
      page::new_page(0, static_cast<std::uint16_t>(page::PageType::Leaf), 0));
  ASSERT_TRUE(*page::insert_cell_at(*past, 0, long_key(40000), page::ValType::Inline, {}));
  auto refused = table_append_built_leaf(again, "built", past);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(*refused);
  later(again, "built", 5);
  later(again, "each", 5);
  EXPECT_EQ(contents(again, "built"), contents(again, "each"));
}

TEST_F(AscendingInsertTest, ChainedValuesAndOversizedKeys) {
  commit_table("t", 100, 8);
  Entries run;
  for (int i = 0; i < 100; ++i) run.emplace_back(key_between(i, 'a'), pattern(8, 1));
  // A value too long for a leaf goes through its chain in the middle of the run.
  run[40].second = pattern(5000, 7);
  run.emplace_back(Bytes(kMaxKeySize + 1, 'z'), Bytes{});
  run.emplace_back(Bytes(kMaxKeySize + 2, 'z'), Bytes{});
  WriteTxn txn = begin();
  auto inserted = insert_run(txn, "t", run);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().kind(), StorageErrorKind::KeyTooLarge);
  EXPECT_EQ(get(txn, "t", key_between(40, 'a')), pattern(5000, 7));
  EXPECT_EQ(get(txn, "t", key_between(99, 'a')), pattern(8, 1));
  auto chained = cell_of(txn, "t", key_between(40, 'a'));
  ASSERT_TRUE(chained.has_value());
  EXPECT_EQ(chained->val_type, page::ValType::Overflow);
  EXPECT_EQ(contents(txn, "t").size(), 200u);
}

}  // namespace
}  // namespace keldorn::txn

// Page walks: the seen set and the stack order, the leaves of a table in key order, and
// crafted trees that share a page, loop, leave the file, hold a foreign page type or a
// newer page, each ending the walk with its error instead of looping.

#include "keldorn-txn/page_walk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/snapshot_page_source.h"
#include "keldorn-txn/tests/walk_fixture.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::walk_key;

TEST(PageWalkTest, SeenSetReportsFirstVisitsOnly) {
  PageWalk walk = new_page_walk(7);
  // Order matters, as each false is a repeat of an id marked earlier in the list. 63, 64 and 127
  // lie at the edges of blocks of 64, and the two highest ids differ by one, so marking one id
  // must not mark its neighbour.
  const std::pair<std::uint32_t, bool> marks[] = {
      {0, true},          {63, true},         {64, true},  {0, false},  {63, false},
      {0xFFFFFFFF, true}, {0xFFFFFFFE, true}, {64, false}, {127, true}, {0xFFFFFFFF, false},
  };
  for (const auto& [id, fresh] : marks) EXPECT_EQ(walk.mark_page_seen(id), fresh) << id;
}

TEST(PageWalkTest, ChildrenComeOffTheStackInKeyOrder) {
  PageWalk walk = new_page_walk(3);
  // A new walk starts with its root as the sole pending page. Popping an empty stack gives
  // nullopt, which is what ends the walk loops.
  EXPECT_EQ(walk.pop(), 3u);
  EXPECT_EQ(walk.pop(), std::nullopt);

  page::PageBody branch = page::new_page(3, 1, 1);
  for (std::uint32_t child : {10u, 11u, 12u}) {
    const Bytes key = walk_key(static_cast<int>(child));
    ASSERT_TRUE(page::append_cell(branch, page::encode_branch_cell(child, key).value()));
  }
  page::set_right_child(branch, 13);
  // Stands for a page left over from a higher level. It must stay beneath the children, so that
  // the whole subtree is finished before the walk moves on to it.
  walk.push(99);
  ASSERT_TRUE(walk.push_children(branch).has_value());
  // pending() lists the stack from bottom to top. The right child is pushed first and the cells
  // from last to first, which leaves the lowest key, child 10, on top.
  EXPECT_EQ(std::vector<std::uint32_t>(walk.pending().begin(), walk.pending().end()),
            (std::vector<std::uint32_t>{99, 13, 12, 11, 10}));
  for (std::uint32_t expected : {10u, 11u, 12u, 13u, 99u}) EXPECT_EQ(walk.pop(), expected);
  EXPECT_EQ(walk.pop(), std::nullopt);
}

class TableWalkTest : public testing::WalkTest {
 public:
  // The keys of every leaf, concatenated in the order given.
  static std::vector<Bytes> keys_of(const std::vector<buffer::PageHandle>& leaves) {
    // Keys are copied out in cell order within each leaf, so a comparison with the sorted keys
    // catches misplaced cells as well as misplaced, missing or repeated leaves.
    std::vector<Bytes> keys;
    for (const auto& leaf : leaves) {
      for (std::uint16_t i = 0; i < page::cell_count(*leaf); ++i) {
        const auto cell = page::leaf_read_cell(*leaf, i).value();
        keys.emplace_back(cell.key.begin(), cell.key.end());
      }
    }
    return keys;
  }
};

TEST_F(TableWalkTest, LeavesComeInAscendingKeyOrder) {
  struct Case {
    const char* table;
    int rows;
    std::size_t value_size;
    std::size_t min_leaves;
  };
  // The lower bounds for the two large tables both come to 7500 value bytes per leaf: 300 * 1000 /
  // 40 and 6000 * 1500 / 1200. A table without rows still has one leaf to return.
  const Case cases[] = {
      {"empty", 0, 0, 1},
      {"one", 1, 10, 1},
      {"one leaf", 5, 100, 1},
      {"two levels", 300, 1000, 40},
      {"three levels", 6000, 1500, 1200},
  };
  // All tables are committed before the first walk and use the same keys from walk_key(0) upwards,
  // so a leaf taken from another table would show up as extra keys.
  for (const auto& c : cases) commit_table(c.table, c.rows, c.value_size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ReadTxn r(*manager, nullptr);
    auto leaves = walk_table_pages(r, c.table);
    ASSERT_TRUE(leaves.has_value()) << leaves.error().message();
    EXPECT_GE(leaves->size(), c.min_leaves);
    std::vector<Bytes> expected;
    for (int i = 0; i < c.rows; ++i) expected.push_back(walk_key(i));
    EXPECT_EQ(keys_of(*leaves), expected);
    // Each page visited stays in the snapshot, each leaf once.
    std::set<std::uint32_t> ids;
    for (const auto& leaf : *leaves) {
      ids.insert(page::page_id(*leaf));
      EXPECT_EQ(r.pages().body(page::page_id(*leaf)), leaf.get());
    }
    // The set drops repeated page numbers, so equal sizes mean that no leaf was returned twice.
    EXPECT_EQ(ids.size(), leaves->size());
    // In the larger tables the root is a branch and not among the returned leaves, so this checks
    // that pages passed on the way down are kept as well.
    EXPECT_TRUE(r.pages().contains(r.open_read_table(c.table)->root_page));
  }
}

TEST_F(TableWalkTest, WalkLoadsOverTheSourceGiveTheSameLeaves) {
  commit_table("t", 300, 1000);
  const std::uint32_t root = root_of("t");
  const std::vector<std::uint32_t> leaves = children_of(root);
  const std::vector<std::uint32_t> expected(leaves.begin(), leaves.end());
  // No page cached, every page cached, every other leaf cached.
  for (int pattern = 0; pattern < 3; ++pattern) {
    SCOPED_TRACE(pattern);
    // Starts each pattern from uncached leaves; otherwise the pages warmed for pattern 1 would
    // still be cached in pattern 2.
    cool(leaves);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      if (pattern == 1 || (pattern == 2 && i % 2 == 0)) warm({leaves[i]});
    }
    ReadTxn r(*manager, nullptr);
    SnapshotPageSource source(r);
    PageWalk walk = new_page_walk(root);
    std::vector<std::uint32_t> seen_leaves;
    while (auto p = walk.pop()) {
      ASSERT_TRUE(walk.mark_page_seen(*p));
      // The load also receives the pages still on the stack, which are those the walk will visit
      // next.
      auto page = source.walk_page_load(*p, walk.pending());
      ASSERT_TRUE(page.has_value()) << page.error().message();
      // Type 1 is a branch and anything else is counted as a leaf. That is enough here because the
      // table has two levels, so the root's children are its leaves.
      if (page::page_type(**page) == 1) {
        ASSERT_TRUE(walk.push_children(**page).has_value());
      } else {
        seen_leaves.push_back(*p);
      }
    }
    EXPECT_EQ(seen_leaves, expected);
    // Unlike walk_table_pages, loading through the source must not add the visited pages to the
    // snapshot.
    EXPECT_TRUE(r.pages().empty());
  }
}

TEST_F(TableWalkTest, CraftedTreesEndTheWalkWithTheirError) {
  struct Case {
    const char* name;
    // Rewrites the leaf at `victim` (a child of `root`, with `leaves` the root's
    // children) and answers the page the error names, if any.
    std::function<std::optional<std::uint32_t>(TableWalkTest&, std::uint32_t root,
                                               const std::vector<std::uint32_t>& leaves,
                                               std::uint32_t victim)>
        craft;
    StorageErrorKind kind;
  };
  const Case cases[] = {
      {"two branches share a leaf",
       [](TableWalkTest& t, std::uint32_t, const auto& leaves, std::uint32_t victim) {
         // The root still points at leaves 0 and 1, so each of them now has two parents.
         t.write_branch(victim, leaves[0], leaves[1]);
         return std::optional<std::uint32_t>{};
       },
       StorageErrorKind::DatabaseCorrupted},
      {"a branch points back at the root",
       [](TableWalkTest& t, std::uint32_t root, const auto& leaves, std::uint32_t victim) {
         t.write_branch(victim, root, leaves.back());
         return std::optional<std::uint32_t>{};
       },
       StorageErrorKind::DatabaseCorrupted},
      // The root, where a branch may stand: a branch in a leaf's place is refused for
      // its place before its children are reached.
      {"a child past the high-water mark",
       [](TableWalkTest& t, std::uint32_t root, const auto& leaves, std::uint32_t) {
         // The bad page is the first child, so the walk meets it right after the root. Keeping the
         // last leaf as the other child leaves a path to key 299, which is looked up after the
         // failed walk.
         t.write_branch(root, t.high_water() + 7, leaves.back());
         return std::optional<std::uint32_t>{t.high_water() + 7};
       },
       StorageErrorKind::PageOutOfBounds},
      {"an overflow page in the tree",
       [](TableWalkTest& t, std::uint32_t, const auto&, std::uint32_t victim) {
         // The page carries the current commit's transaction id, so its type is the one thing to
         // object to, not its age.
         testing::write_page_to_file(*t.manager, victim,
                                     page::new_page(victim, 3, t.manager->commit->txn_id));
         return std::optional<std::uint32_t>{victim};
       },
       StorageErrorKind::InvalidPageType},
      {"a page newer than the commit",
       [](TableWalkTest& t, std::uint32_t, const auto&, std::uint32_t victim) {
         page::PageBody body = t.body_of(victim);
         // The cells stay those of a valid leaf; only the transaction id is moved one past the
         // commit.
         page::set_txn_id(body, t.manager->commit->txn_id + 1);
         testing::write_page_to_file(*t.manager, victim, body);
         return std::optional<std::uint32_t>{};
       },
       StorageErrorKind::DatabaseCorrupted},
  };
  commit_table("t", 300, 1000);
  const std::uint32_t root = root_of("t");
  const std::vector<std::uint32_t> leaves = children_of(root);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::uint32_t victim = leaves[5];
    // Both pages are saved before the case runs, because a case may rewrite either the victim or
    // the root.
    const page::PageBody original = body_of(victim);
    const page::PageBody original_root = body_of(root);
    const auto named = c.craft(*this, root, leaves, victim);
    // The snapshot is opened after the page has been rewritten, so the walk reads the crafted
    // tree.
    ReadTxn r(*manager, nullptr);
    auto walked = walk_table_pages(r, "t");
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().kind(), c.kind) << walked.error().message();
    // Cases that return no page leave the page named by the error unchecked.
    if (named) {
      EXPECT_EQ(walked.error().page().value, *named);
    }
    if (c.kind == StorageErrorKind::InvalidPageType) {
      EXPECT_EQ(walked.error().message(),
                fmt::format("invalid page type 3 on page page:{}", victim));
    }
    // The snapshot stays usable.
    EXPECT_TRUE(r.snapshot_get("t", walk_key(299)).has_value());
    // Puts the tree back for the next case, which would otherwise run into the damage left by this
    // one.
    testing::write_page_to_file(*manager, victim, original);
    testing::write_page_to_file(*manager, root, original_root);
  }
  ReadTxn r(*manager, nullptr);
  // A clean walk at the end shows that the restores worked and that the failures came from the
  // crafted pages.
  EXPECT_TRUE(walk_table_pages(r, "t").has_value());
}

TEST_F(TableWalkTest, OpenErrorsAndCancellation) {
  commit_table("t", 300, 1000);
  {
    ReadTxn r(*manager, nullptr);
    auto walked = walk_table_pages(r, "missing");
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().message(), "table not found: missing");
  }
  {
    auto flag = std::make_shared<buffer::CancelFlag>(0);
    ReadTxn r(*manager, flag);
    // The table is opened before the flag is set, so the interruption has to come from the walk
    // itself and not from looking up the table.
    ASSERT_TRUE(r.open_read_table("t").has_value());
    flag->store(1);
    auto walked = walk_table_pages(r, "t");
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().kind(), StorageErrorKind::Interrupted);
    // The walk must notice the flag before it takes in its first page, so the snapshot holds
    // nothing afterwards.
    EXPECT_TRUE(r.pages().empty());
  }
}

}  // namespace
}  // namespace keldorn::txn

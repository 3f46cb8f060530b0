// The snapshot page source: borrowing from the snapshot's map or its one current page,
// loads checked against the commit, chain reads through it, and the walk load with its
// batch of cached leaves taken ahead, used, discarded and checked on use.

#include "keldorn-txn/snapshot_page_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/tests/walk_fixture.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;

class SourceTest : public testing::WalkTest {
 public:
  void SetUp() override {
    WalkTest::SetUp();
    // About 7 rows per leaf: a root branch over some 40 leaves.
    commit_table("t", 300, 1000);
    root = root_of("t");
    leaves = children_of(root);
    ASSERT_GE(leaves.size(), SnapshotPageSource::kMaxPrefetch + 2);
    cool(leaves);
    cool({root});
  }

  // `ids` as a walk's pending stack: the first id on top.
  static std::vector<std::uint32_t> stack_of(std::vector<std::uint32_t> ids) {
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::uint32_t> leaf_range(std::size_t from, std::size_t to) const {
    return {leaves.begin() + from, leaves.begin() + to};
  }

  std::uint32_t root = 0;
  std::vector<std::uint32_t> leaves;
};

TEST_F(SourceTest, RefBorrowsFromTheMapThenTheCurrentPage) {
  ReadTxn r(*manager, nullptr);
  ASSERT_TRUE(r.read_txn_page(root).has_value());
  SnapshotPageSource source(r);
  EXPECT_EQ(source.snapshot_page_ref(root), r.pages().body(root));
  EXPECT_EQ(source.snapshot_page_ref(leaves[0]), nullptr);

  // Fetched once before, so the pool and this thread's recent hits already hold it and
  // only the source's own handle comes and goes below.
  ASSERT_TRUE(manager->fetch_page(leaves[0]).has_value());
  ASSERT_TRUE(manager->fetch_page(leaves[0]).has_value());
  const buffer::PageHandle first = manager->fetch_page(leaves[0]).value();
  const long held_by_others = first.use_count();
  ASSERT_TRUE(source.snapshot_page_load(leaves[0]).has_value());
  EXPECT_EQ(source.snapshot_page_ref(leaves[0]), first.get());
  EXPECT_EQ(first.use_count(), held_by_others + 1);
  // Loading it again, or a page of the map, keeps it.
  ASSERT_TRUE(source.snapshot_page_load(leaves[0]).has_value());
  ASSERT_TRUE(source.snapshot_page_load(root).has_value());
  EXPECT_EQ(source.snapshot_page_ref(leaves[0]), first.get());

  // The next page replaces it and its handle is let go; the map never grows.
  ASSERT_TRUE(source.snapshot_page_load(leaves[1]).has_value());
  EXPECT_EQ(source.snapshot_page_ref(leaves[0]), nullptr);
  EXPECT_EQ(page::page_id(*source.snapshot_page_ref(leaves[1])), leaves[1]);
  EXPECT_EQ(first.use_count(), held_by_others);
  EXPECT_EQ(r.pages().size(), 1u);
  // The PageSource face answers the same.
  EXPECT_EQ(source.lookup(leaves[1]), source.snapshot_page_ref(leaves[1]));
}

struct BadLoad {
  const char* name;
  // Damages the target leaf (or picks an id of its own) and answers the id to load.
  std::function<std::uint32_t(SourceTest&, std::uint32_t target)> arrange;
  StorageErrorKind kind;
};

TEST_F(SourceTest, LoadErrorsKeepTheCurrentPage) {
  const std::vector<BadLoad> cases = {
      {"at the high-water mark", [](SourceTest& t, std::uint32_t) { return t.high_water(); },
       StorageErrorKind::PageOutOfBounds},
      {"far past it", [](SourceTest&, std::uint32_t) { return 0xFFFFFFFEu; },
       StorageErrorKind::PageOutOfBounds},
      {"cached body of another page",
       [](SourceTest& t, std::uint32_t target) {
         t.cache_as(target, t.body_of(t.leaves.back()));
         return target;
       },
       StorageErrorKind::DatabaseCorrupted},
      {"cached body newer than the commit",
       [](SourceTest& t, std::uint32_t target) {
         page::PageBody body = t.body_of(target);
         page::set_txn_id(body, t.manager->commit->txn_id + 1);
         t.cache_as(target, body);
         return target;
       },
       StorageErrorKind::DatabaseCorrupted},
      {"tampered slot",
       [](SourceTest& t, std::uint32_t target) {
         io::PageSlot slot{};
         EXPECT_TRUE(t.file->read_page(io::page_slot_offset(target), slot).has_value());
         slot[300] ^= 1;
         EXPECT_TRUE(t.file->write_page(io::page_slot_offset(target), slot).has_value());
         t.cool({target});
         return target;
       },
       StorageErrorKind::PageTampered},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const BadLoad& c = cases[i];
    SCOPED_TRACE(c.name);
    ReadTxn r(*manager, nullptr);
    SnapshotPageSource source(r);
    ASSERT_TRUE(source.snapshot_page_load(leaves[0]).has_value());
    const std::uint32_t id = c.arrange(*this, leaves[1 + i]);
    auto loaded = source.snapshot_page_load(id);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), c.kind);
    if (c.kind == StorageErrorKind::PageOutOfBounds) {
      EXPECT_EQ(loaded.error().page().value, id);
    }
    EXPECT_NE(source.snapshot_page_ref(leaves[0]), nullptr);
    EXPECT_EQ(source.snapshot_page_ref(id), nullptr);
    // The walk load refuses the same page the same way.
    EXPECT_EQ(source.walk_page_load(id, {}).error().kind(), c.kind);
  }
}

TEST_F(SourceTest, ChainReadersReadThroughTheSource) {
  Bytes big(20000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 301);
  commit_table("v", 0, 0, {{testing::walk_key(0), big}});
  ReadTxn r(*manager, nullptr);
  const std::uint32_t leaf = root_of("v");
  const page::PageBody body = body_of(leaf);
  auto cell = page::leaf_read_cell(body, 0).value();
  ASSERT_EQ(cell.val_type, page::ValType::Overflow);
  const auto ref = page::decode_overflow_ref(cell.value).value();

  struct Case {
    const char* name;
    std::uint64_t per_item, remaining;
    bool cancelled;
    std::optional<StorageErrorKind> error;
    std::uint64_t remaining_after;
  };
  const Case cases[] = {
      {"within budget", 20000, 50000, false, std::nullopt, 30000},
      {"larger than one item may be", 19999, 50000, false, StorageErrorKind::ReadBudgetExceeded,
       50000},
      {"more than remains", 20000, 19999, false, StorageErrorKind::ReadBudgetExceeded, 19999},
      {"cancelled", 20000, 50000, true, StorageErrorKind::Interrupted, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotPageSource source(r);
    auto budget = new_read_budget(c.per_item, c.remaining);
    buffer::CancelFlag flag(c.cancelled ? 1 : 0);
    auto value =
        buffer::read_overflow_chain(source, ref.first_page, ref.length, &flag,
                                    [&](std::uint64_t n) { return charge_read_budget(budget, n); });
    if (c.error) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().kind(), *c.error);
    } else {
      ASSERT_TRUE(value.has_value()) << value.error().message();
      EXPECT_EQ(*value, big);
    }
    EXPECT_EQ(budget->remaining(), c.remaining_after);
    // Chain pages never enter the snapshot's map.
    EXPECT_TRUE(r.pages().empty());
  }
}

constexpr long kRoot = -1;
constexpr long kPastEnd = -2;

struct PrefetchCase {
  const char* name;
  std::vector<std::size_t> warm;  // leaf indexes cached before the load
  bool warm_all;                  // every leaf and the root cached
  // The pending stack, top first, as leaf indexes; kRoot and kPastEnd stand for the
  // root branch and the high-water mark.
  std::vector<long> pending;
  long load;  // leaf index to load, or kRoot
  std::vector<std::size_t> expected;
};

TEST_F(SourceTest, WalkLoadTakesCachedLeavesAhead) {
  std::vector<long> rest;  // leaves 1.. in walk order
  for (long i = 1; i < static_cast<long>(leaves.size()); ++i) rest.push_back(i);
  std::vector<std::size_t> first31;
  for (std::size_t i = 1; i <= SnapshotPageSource::kMaxPrefetch; ++i) first31.push_back(i);

  const std::vector<PrefetchCase> cases = {
      {"a run of cached leaves", {0, 1, 2, 3, 4, 5}, false, rest, 0, {1, 2, 3, 4, 5}},
      {"stops at the first uncached leaf", {0, 1, 2, 4, 5}, false, rest, 0, {1, 2}},
      {"at most 31", {}, true, rest, 0, first31},
      {"nothing ahead after a miss", {1, 2, 3}, false, rest, 0, {}},
      {"stops at a cached branch", {}, true, {1, kRoot, 2}, 0, {1}},
      {"stops at the high-water mark", {}, true, {1, 2, kPastEnd, 3}, 0, {1, 2}},
      {"a branch takes nothing ahead", {}, true, {1, 2}, kRoot, {}},
      {"an empty stack", {}, true, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cool(leaves);
    cool({root});
    if (c.warm_all) {
      warm(leaves);
      warm({root});
    }
    for (std::size_t i : c.warm) warm({leaves[i]});
    std::vector<std::uint32_t> top_first;
    for (long i : c.pending) {
      top_first.push_back(i == kRoot ? root : i == kPastEnd ? high_water() : leaves[i]);
    }
    const std::uint32_t id = c.load == kRoot ? root : leaves[c.load];
    ReadTxn r(*manager, nullptr);
    SnapshotPageSource source(r);
    auto page = source.walk_page_load(id, stack_of(top_first));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page::page_id(**page), id);
    std::vector<std::uint32_t> expected;
    for (std::size_t i : c.expected) expected.push_back(leaves[i]);
    EXPECT_EQ(source.prefetched_ids(), expected);
    // A miss caches the page it read.
    EXPECT_TRUE(manager->pool.contains(id));
  }
}

TEST_F(SourceTest, PrefetchedLeavesAreUsedInOrderOrDiscarded) {
  warm(leaves);
  ReadTxn r(*manager, nullptr);
  SnapshotPageSource source(r);
  std::vector<std::uint32_t> pending = stack_of(leaf_range(1, 6));
  ASSERT_TRUE(source.walk_page_load(leaves[0], pending).has_value());
  ASSERT_EQ(source.prefetched_ids(), leaf_range(1, 6));

  // The top one is handed out as taken; the rest stay ahead.
  const buffer::PageHandle cached = manager->pool.peek(leaves[1]);
  pending.pop_back();
  auto next = source.walk_page_load(leaves[1], pending);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->get(), cached.get());
  EXPECT_EQ(source.prefetched_ids(), leaf_range(2, 6));

  // Any other page drops them all, even one that is further down the batch.
  auto other = source.walk_page_load(leaves[4], {});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(page::page_id(**other), leaves[4]);
  EXPECT_TRUE(source.prefetched_ids().empty());
}

TEST_F(SourceTest, WalkLoadChecksHitsAndPrefetchedPagesWhenUsed) {
  warm(leaves);
  {
    // A wrong cached page is taken ahead without a look, and refused when used.
    cache_as(leaves[1], body_of(leaves[2]));
    ReadTxn r(*manager, nullptr);
    SnapshotPageSource source(r);
    ASSERT_TRUE(source.walk_page_load(leaves[0], stack_of(leaf_range(1, 3))).has_value());
    ASSERT_EQ(source.prefetched_ids(), leaf_range(1, 3));
    EXPECT_EQ(source.walk_page_load(leaves[1], stack_of(leaf_range(2, 3))).error().kind(),
              StorageErrorKind::DatabaseCorrupted);
  }
  {
    // A wrong hit is refused before anything is taken ahead.
    page::PageBody newer = body_of(leaves[5]);
    page::set_txn_id(newer, manager->commit->txn_id + 1);
    cache_as(leaves[5], newer);
    ReadTxn r(*manager, nullptr);
    SnapshotPageSource source(r);
    EXPECT_EQ(source.walk_page_load(leaves[5], stack_of(leaf_range(6, 9))).error().kind(),
              StorageErrorKind::DatabaseCorrupted);
    EXPECT_TRUE(source.prefetched_ids().empty());
  }
}

TEST_F(SourceTest, WalkLoadPrefersTheSnapshotMap) {
  warm(leaves);
  ReadTxn r(*manager, nullptr);
  ASSERT_TRUE(r.read_txn_page(leaves[0]).has_value());
  SnapshotPageSource source(r);
  auto page = source.walk_page_load(leaves[0], stack_of(leaf_range(1, 4)));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->get(), r.pages().body(leaves[0]));
  EXPECT_TRUE(source.prefetched_ids().empty());
}

}  // namespace
}  // namespace keldorn::txn

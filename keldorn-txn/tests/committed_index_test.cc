// The committed index: readiness under snapshots, the hand-over of freed and reused
// pages, the three ways a commit rewrites the chain, the free list it leaves for the
// next transaction, and that what a commit writes loads back as the index it computed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "keldorn-txn/pending_free/committed.h"
#include "keldorn-txn/tests/hand_over_history.h"

namespace keldorn::txn {
namespace {

using testing::Commits;

using Ids = std::vector<std::uint32_t>;

TEST(CommittedIndex, PagesFreedByACommitAreReadyAtTheNextOne) {
  Commits c(10);
  auto t2 = c.commit(2, 0, {3, 4});
  ASSERT_TRUE(t2) << t2.error().message();
  // Never to the transaction right after the commit that freed them.
  EXPECT_TRUE(c.free_ids().empty());
  EXPECT_EQ(t2->list_pages.size(), 1u);
  EXPECT_EQ(t2->head, 10u);  // no ready page yet: the list page grows the file
  EXPECT_EQ(c.slot().high_water, 11u);

  auto t3 = c.commit(3, 0, {});
  ASSERT_TRUE(t3);
  EXPECT_TRUE(t3->list_pages.empty());
  EXPECT_EQ(t3->head, 10u);
  EXPECT_EQ(c.free_ids(), (Ids{4, 3}));
  EXPECT_EQ(c.index().ready_txn(3), 2u);
  EXPECT_FALSE(c.index().ready_txn(10));
}

TEST(CommittedIndex, ASnapshotKeepsLaterFreedPagesPending) {
  Commits c(10);
  ASSERT_TRUE(c.commit(2, 0, {3, 5}));
  // Pages 3 and 5 are ready under the snapshot of 2, but only after this commit chose
  // its way: its list page grows the file.
  auto t3 = c.commit(3, 0, {4}, /*oldest=*/2);
  ASSERT_TRUE(t3);
  EXPECT_EQ(t3->head, 11u);
  EXPECT_EQ(c.free_ids(), (Ids{5, 3}));
  // A snapshot of commit 2 still sees page 4 (freed by 3).
  auto t4 = c.commit(4, 0, {}, /*oldest=*/2);
  ASSERT_TRUE(t4);
  EXPECT_EQ(c.free_ids(), (Ids{5, 3}));
  EXPECT_FALSE(c.index().ready_txn(4));
  // Once it ends, page 4 is ready too; the horizon never goes back.
  auto t5 = c.commit(5, 0, {});
  ASSERT_TRUE(t5);
  EXPECT_TRUE(c.index().ready_txn(4));
  EXPECT_EQ(t5->horizon, 4u);
  auto t6 = c.commit(6, 0, {}, /*oldest=*/1);
  ASSERT_TRUE(t6);
  EXPECT_EQ(t6->horizon, 4u);
}

TEST(CommittedIndex, ReusedPagesLoseTheirRecordsAndTheNewHeadIsAReadyPage) {
  Commits c(10);
  ASSERT_TRUE(c.commit(2, 0, {1, 2, 3, 4}));
  ASSERT_TRUE(c.commit(3, 0, {}));
  ASSERT_EQ(c.free_ids(), (Ids{4, 3, 2, 1}));
  // Transaction 4 reuses page 4 and frees page 5.
  auto t4 = c.commit(4, 1, {5});
  ASSERT_TRUE(t4) << t4.error().message();
  EXPECT_EQ(t4->way, ChainWay::HeadOnly);
  ASSERT_EQ(t4->list_pages.size(), 1u);
  // The new list page is the ready page the free list gave next: no growth.
  EXPECT_EQ(t4->head, 3u);
  EXPECT_EQ(c.slot().high_water, 11u);
  EXPECT_TRUE(c.index().is_recorded(10));  // the replaced list page, pending under 4
  EXPECT_FALSE(c.index().is_recorded(4));
  EXPECT_FALSE(c.index().is_recorded(3));
  EXPECT_EQ(c.index().record_count(), 4u);  // two ready, page 5 and page 10
  EXPECT_EQ(c.free_ids(), (Ids{2, 1}));

  auto loaded = c.reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->chain(), c.index().chain());
}

TEST(CommittedIndex, RefusesInconsistentHandOvers) {
  Commits c(10);
  ASSERT_TRUE(c.commit(2, 0, {3, 4}));
  ASSERT_TRUE(c.commit(3, 0, {}));
  struct Case {
    const char* name;
    std::uint64_t txn;
    std::vector<std::uint32_t> released, reused;
    std::uint64_t oldest;
  } cases[] = {
      {"a txn id that does not move on", 3, {}, {}, kNoReader},
      {"txn id 0", 0, {}, {}, kNoReader},
      {"a page released twice", 4, {6, 6}, {}, kNoReader},
      {"no page", 4, {0xFFFFFFFF}, {}, kNoReader},
      {"a page past the high-water mark", 4, {11}, {}, kNoReader},
      {"a pending page released again", 4, {3}, {}, kNoReader},
      {"a list page released", 4, {10}, {}, kNoReader},
      {"an unrecorded page reused", 4, {}, {6}, kNoReader},
      {"a page reused twice", 4, {}, {3, 3}, kNoReader},
      {"a page reused while a snapshot sees it", 4, {}, {3}, 1},
  };
  // Page 3 is ready only through the horizon of commit 3; a fresh index over the
  // same chain with an old snapshot must refuse to hand it out.
  for (const Case& k : cases) {
    auto fresh = c.reload();
    ASSERT_TRUE(fresh);
    const CommittedIndex& index = k.oldest == kNoReader ? c.index() : *fresh;
    auto alloc = c.begin();
    auto r = index.hand_over(
        {.txn_id = k.txn, .released = k.released, .reused = k.reused, .oldest_reader = k.oldest},
        alloc);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().kind(), StorageErrorKind::DatabaseCorrupted) << k.name;
  }
  // A free list that hands out a page the chain does not record.
  {
    auto alloc = c.begin();
    alloc.allocator.push_free_page(7);
    auto r = c.index().hand_over({.txn_id = 4, .released = Ids{6}, .reused = {}}, alloc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::DatabaseCorrupted);
  }
  // A page taken again and released in the same transaction is pending once more.
  auto alloc = c.begin();
  ASSERT_EQ(Commits::take(alloc, 1), Ids{4});
  auto t4 = c.commit(4, alloc, {4});
  ASSERT_TRUE(t4) << t4.error().message();
  EXPECT_FALSE(c.index().ready_txn(4));
  EXPECT_TRUE(c.index().is_recorded(4));
}

TEST(CommittedIndex, AFewFreedPagesRewriteOnlyTheHead) {
  Commits c(2000);
  std::vector<std::uint32_t> many;
  for (std::uint32_t p = 0; p < 1000; ++p) many.push_back(p);
  auto t2 = c.commit(2, 0, many);
  ASSERT_TRUE(t2);
  ASSERT_EQ(t2->list_pages.size(), 2u);
  EXPECT_EQ(t2->list_pages[0].records.size(), 326u);
  ASSERT_TRUE(c.commit(3, 0, {}));
  ASSERT_EQ(c.free_ids().size(), 1000u);

  // The free list first gives a page of the second list page: the whole chain is
  // rewritten once, with the ready records in the head and the free list in their order.
  auto t4 = c.commit(4, 1, {1500});
  ASSERT_TRUE(t4) << t4.error().message();
  EXPECT_EQ(t4->way, ChainWay::WholeChain);
  ASSERT_EQ(c.index().chain().size(), 2u);
  EXPECT_EQ(c.index().chain()[0].records.size(), 674u);
  const std::uint32_t tail = c.index().chain()[1].id;

  // From then on a commit that takes and frees a page rewrites the head page alone.
  for (std::uint64_t txn = 5; txn < 8; ++txn) {
    auto r = c.commit(txn, 1, {static_cast<std::uint32_t>(1500 + txn)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->way, ChainWay::HeadOnly) << txn;
    ASSERT_EQ(r->list_pages.size(), 1u);
    EXPECT_EQ(r->list_pages[0].next, tail);
  }
  EXPECT_EQ(c.slot().high_water, 2002u) << "every list page came from the free list";
  auto loaded = c.reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->chain(), c.index().chain());
  EXPECT_EQ(loaded->record_count(), c.index().record_count());
}

TEST(CommittedIndex, OverwriteCommitsKeepTheFileBounded) {
  // Each commit rewrites a tree of 8 pages copy-on-write: 8 pages freed, 8 taken.
  constexpr std::size_t kTree = 8;
  Commits c(kTree);
  std::vector<std::uint32_t> live;
  for (std::uint32_t p = 0; p < kTree; ++p) live.push_back(p);
  for (std::uint64_t txn = 2; txn < 10002; ++txn) {
    auto alloc = c.begin();
    std::vector<std::uint32_t> fresh = Commits::take(alloc, kTree);
    auto r = c.commit(txn, alloc, live);
    ASSERT_TRUE(r) << txn << ": " << r.error().message();
    live = fresh;
  }
  // Live tree, the two trees freed by the last two commits, and the list pages
  // replaced meanwhile: a small constant, whatever the number of commits.
  EXPECT_LE(c.slot().high_water, 3 * kTree + 3) << c.slot().high_water;
  auto loaded = c.reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->chain(), c.index().chain());
}

// One commit of a scripted history and what it must leave behind.
struct Step {
  std::size_t take = 0;
  Ids released;
  std::uint64_t oldest = kNoReader;
  ChainWay way = ChainWay::Append;
  Ids list_pages;  // the new list pages, head first
  std::vector<std::size_t> records_per_page;
  std::uint32_t head = kNoPage;
  Ids free;  // the next transaction's free list, in the order it hands pages out
  std::uint32_t high_water = 0;
};

struct History {
  std::string name;
  std::uint32_t high_water;
  std::vector<Step> steps;
};

Ids range(std::uint32_t from, std::uint32_t to) {
  Ids out;
  for (std::uint32_t p = from; p < to; ++p) out.push_back(p);
  return out;
}

constexpr auto kHead = ChainWay::HeadOnly;
constexpr auto kWhole = ChainWay::WholeChain;
constexpr auto kAppend = ChainWay::Append;

std::vector<History> histories() {
  return {
      {"AppendReadyThenHeadOnly",
       10,
       {
           {0, {3, 4}, kNoReader, kAppend, {10}, {2}, 10, {}, 11},
           {0, {}, kNoReader, kAppend, {}, {}, 10, {4, 3}, 11},
           // Takes 4; the next free page, 3, becomes the head that replaces page 10.
           {1, {5}, kNoReader, kHead, {3}, {2}, 3, {}, 11},
           // Nothing free: the head list page grows the file, and the records of
           // commit 4 (pages 10 and 5) become ready after it.
           {1, {6}, kNoReader, kAppend, {12}, {4}, 12, {10, 5}, 13},
       }},
      {"WholeChainKeepsEachFreePageOnce",
       10,
       {
           {0, {3, 4}, kNoReader, kAppend, {10}, {2}, 10, {}, 11},
           {0, {5}, kNoReader, kAppend, {11}, {4}, 11, {4, 3}, 12},
           // Released pages while the free list holds 4 and 3: the whole chain is
           // rewritten into page 4, and page 3 is on the free list once.
           {0, {6}, kNoReader, kWhole, {4}, {5}, 4, {10, 3, 5}, 12},
           {4, {}, kNoReader, kHead, {13}, {3}, 13, {11, 6}, 14},
       }},
      {"SnapshotHoldsLaterFrees",
       10,
       {
           {0, {3, 4}, kNoReader, kAppend, {10}, {2}, 10, {}, 11},
           {0, {5}, 2, kAppend, {11}, {4}, 11, {4, 3}, 12},
           {0, {}, 2, kAppend, {}, {}, 11, {4, 3}, 12},
           {0, {}, kNoReader, kAppend, {}, {}, 11, {10, 5, 4, 3}, 12},
       }},
      {"OneFullListPage",
       1000,
       {
           {0, range(0, 674), kNoReader, kAppend, {1000}, {674}, 1000, {}, 1001},
       }},
      {"SecondListPageHoldsTheOddRecordInTheHead",
       1000,
       {
           // Ids of appended pages are used in reverse order of allocation.
           {0, range(0, 675), kNoReader, kAppend, {1001, 1000}, {1, 674}, 1001, {}, 1002},
       }},
      {"EmptyChainAfterEveryPageIsTakenAgain",
       10,
       {
           {0, {3}, kNoReader, kAppend, {10}, {1}, 10, {}, 11},
           {0, {}, kNoReader, kAppend, {}, {}, 10, {3}, 11},
           // Takes 3: head only, a new head from the high-water mark records page 10.
           {1, {}, kNoReader, kHead, {11}, {1}, 11, {}, 12},
           {0, {}, kNoReader, kAppend, {}, {}, 11, {10}, 12},
           // Takes 10: the head replaced by page 12 holds page 11 alone.
           {1, {}, kNoReader, kHead, {12}, {1}, 12, {}, 13},
       }},
  };
}

class ScriptedHistory : public ::testing::TestWithParam<History> {};

TEST_P(ScriptedHistory, EachCommitTakesItsWay) {
  const History& h = GetParam();
  Commits c(h.high_water);
  std::uint64_t txn = 2;
  for (const Step& s : h.steps) {
    SCOPED_TRACE("commit " + std::to_string(txn));
    auto r = c.commit(txn, s.take, s.released, s.oldest);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->way, s.way);
    Ids ids;
    std::vector<std::size_t> counts;
    for (const auto& lp : r->list_pages) {
      ids.push_back(lp.id);
      counts.push_back(lp.records.size());
    }
    EXPECT_EQ(ids, s.list_pages);
    EXPECT_EQ(counts, s.records_per_page);
    EXPECT_EQ(r->head, s.head);
    EXPECT_EQ(c.free_ids(), s.free);
    EXPECT_EQ(c.slot().high_water, s.high_water);
    auto loaded = c.reload();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->chain(), c.index().chain());
    ++txn;
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, ScriptedHistory, ::testing::ValuesIn(histories()),
                         [](const ::testing::TestParamInfo<History>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn::txn

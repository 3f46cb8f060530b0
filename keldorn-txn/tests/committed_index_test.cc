// The committed index: readiness under snapshots, the hand-over of freed and reused
// pages, the rewrite of the chain's front, and that what a commit writes loads back
// as the index it computed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "keldorn-txn/pending_free/committed.h"

namespace keldorn::txn {
namespace {

// A sequence of commits over the index, with the list pages they write kept as page
// bodies so each new chain can be walked again from the file's point of view.
class Commits {
 public:
  explicit Commits(std::uint32_t high_water) { slot_.high_water = high_water; }

  // One commit of `txn` that released and reused the given pages.
  StorageResult<HandOverResult> commit(std::uint64_t txn, std::vector<std::uint32_t> released,
                                       std::vector<std::uint32_t> reused,
                                       std::uint64_t oldest = kNoReader) {
    std::uint32_t next = std::max(slot_.high_water, next_page_id_);
    auto r = index_.hand_over(
        {.txn_id = txn, .released = released, .reused = reused, .oldest_reader = oldest}, next);
    if (!r) return r;
    for (const auto& lp : r->list_pages) bodies_[lp.id] = encode_pending_free_page(lp, txn);
    slot_.txn_id = txn;
    slot_.high_water = next;
    slot_.pending_free_head = r->head;
    index_ = r->index;
    return r;
  }

  // A transaction that needs `n` pages: reusable ones first, then the high-water mark.
  std::vector<std::uint32_t> take(std::size_t n, std::vector<std::uint32_t>& free) {
    std::vector<std::uint32_t> out;
    next_page_id_ = slot_.high_water;
    for (std::size_t i = 0; i < n; ++i) {
      if (!free.empty()) {
        out.push_back(free.front());
        free.erase(free.begin());
      } else {
        out.push_back(next_page_id_++);
      }
    }
    return out;
  }

  StorageResult<CommittedIndex> reload() {
    return CommittedIndex::load(
        slot_, [this](std::uint32_t id) -> StorageResult<std::shared_ptr<const page::PageBody>> {
          return std::make_shared<const page::PageBody>(bodies_.at(id));
        });
  }

  const CommitSlot& slot() const { return slot_; }
  const CommittedIndex& index() const { return index_; }

 private:
  CommitSlot slot_;
  CommittedIndex index_;
  std::map<std::uint32_t, page::PageBody> bodies_;
  std::uint32_t next_page_id_ = 0;
};

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(CommittedIndex, PagesFreedByACommitAreReadyAtTheNextOne) {
  Commits c(10);
  auto t2 = c.commit(2, {3, 4}, {});
  ASSERT_TRUE(t2) << t2.error().message();
  // Never to the transaction right after the commit that freed them.
  EXPECT_TRUE(t2->free_pages.empty());
  EXPECT_EQ(t2->list_pages.size(), 1u);
  EXPECT_EQ(t2->head, 10u);  // no ready page yet: the list page grows the file
  EXPECT_EQ(c.slot().high_water, 11u);

  auto t3 = c.commit(3, {}, {});
  ASSERT_TRUE(t3);
  EXPECT_TRUE(t3->list_pages.empty());
  EXPECT_EQ(t3->head, 10u);
  EXPECT_EQ(sorted(t3->free_pages), (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(c.index().ready_txn(3), 2u);
  EXPECT_FALSE(c.index().ready_txn(10));
}

TEST(CommittedIndex, ASnapshotKeepsLaterFreedPagesPending) {
  Commits c(10);
  ASSERT_TRUE(c.commit(2, {3, 5}, {}));
  // Pages 3 and 5 are ready under the snapshot of 2; the new list page takes 5.
  auto t3 = c.commit(3, {4}, {}, /*oldest=*/2);
  ASSERT_TRUE(t3);
  EXPECT_EQ(t3->head, 5u);
  // A snapshot of commit 2 still sees page 4 (freed by 3) but not page 3.
  auto t4 = c.commit(4, {}, {}, /*oldest=*/2);
  ASSERT_TRUE(t4);
  EXPECT_EQ(t4->free_pages, (std::vector<std::uint32_t>{3}));
  EXPECT_FALSE(c.index().ready_txn(4));
  // Once it ends, page 4 is ready too; the horizon never goes back.
  auto t5 = c.commit(5, {}, {});
  ASSERT_TRUE(t5);
  EXPECT_TRUE(c.index().ready_txn(4));
  EXPECT_EQ(t5->horizon, 4u);
  auto t6 = c.commit(6, {}, {}, /*oldest=*/1);
  ASSERT_TRUE(t6);
  EXPECT_EQ(t6->horizon, 4u);
}

TEST(CommittedIndex, ReusedPagesLoseTheirRecordsAndListPagesComeFromReadyOnes) {
  Commits c(10);
  ASSERT_TRUE(c.commit(2, {1, 2, 3, 4}, {}));
  auto t3 = c.commit(3, {}, {});
  ASSERT_TRUE(t3);
  // Transaction 4 reuses page 1 and frees page 5.
  auto t4 = c.commit(4, {5}, {t3->free_pages.front()});
  ASSERT_TRUE(t4) << t4.error().message();
  ASSERT_EQ(t4->list_pages.size(), 1u);
  // The new list page is a ready page, so the file did not grow.
  EXPECT_EQ(c.slot().high_water, 11u);
  EXPECT_TRUE(c.index().is_recorded(10));  // the replaced list page, pending under 4
  EXPECT_FALSE(c.index().is_recorded(t3->free_pages.front()));
  EXPECT_FALSE(c.index().is_recorded(t4->head));
  EXPECT_EQ(c.index().record_count(), 4u);  // two ready, page 5 and page 10

  auto loaded = c.reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->chain(), c.index().chain());
}

TEST(CommittedIndex, RefusesInconsistentHandOvers) {
  Commits c(10);
  ASSERT_TRUE(c.commit(2, {3, 4}, {}));
  ASSERT_TRUE(c.commit(3, {}, {}));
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
    std::uint32_t next = 11;
    auto r = index.hand_over(
        {.txn_id = k.txn, .released = k.released, .reused = k.reused, .oldest_reader = k.oldest},
        next);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().kind(), StorageErrorKind::DatabaseCorrupted) << k.name;
  }
  // A page taken again and released in the same transaction is pending once more.
  auto t4 = c.commit(4, {3}, {3});
  ASSERT_TRUE(t4) << t4.error().message();
  EXPECT_FALSE(c.index().ready_txn(3));
}

TEST(CommittedIndex, AFewFreedPagesRewriteOnlyTheHead) {
  Commits c(2000);
  std::vector<std::uint32_t> many;
  for (std::uint32_t p = 0; p < 1000; ++p) many.push_back(p);
  auto t2 = c.commit(2, many, {});
  ASSERT_TRUE(t2);
  ASSERT_EQ(t2->list_pages.size(), 2u);
  EXPECT_EQ(t2->list_pages[0].records.size(), 326u);
  auto t3 = c.commit(3, {}, {});
  ASSERT_TRUE(t3);
  ASSERT_EQ(t3->free_pages.size(), 1000u);
  const std::uint32_t tail = c.index().chain()[1].id;

  auto t4 = c.commit(4, {1500}, {t3->free_pages.front()});
  ASSERT_TRUE(t4) << t4.error().message();
  ASSERT_EQ(t4->list_pages.size(), 1u);
  EXPECT_EQ(t4->list_pages[0].next, tail);
  ASSERT_EQ(c.index().chain().size(), 2u);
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
  std::vector<std::uint32_t> free;
  for (std::uint64_t txn = 2; txn < 10002; ++txn) {
    std::vector<std::uint32_t> fresh = c.take(kTree, free);
    std::vector<std::uint32_t> reused;
    for (std::uint32_t p : fresh) {
      if (p < c.slot().high_water) reused.push_back(p);
    }
    auto r = c.commit(txn, live, reused);
    ASSERT_TRUE(r) << txn << ": " << r.error().message();
    live = fresh;
    free = r->free_pages;
  }
  // Live tree, the two trees freed by the last two commits, and the list pages
  // replaced meanwhile: a small constant, whatever the number of commits.
  EXPECT_LE(c.slot().high_water, 3 * kTree + 2) << c.slot().high_water;
  auto loaded = c.reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->chain(), c.index().chain());
}

}  // namespace
}  // namespace keldorn::txn

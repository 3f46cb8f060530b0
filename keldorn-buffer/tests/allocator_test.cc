/*
 * Checks the order in which page ids are handed out, by running allocations against a hand-built
 * state and comparing the ids, the high-water mark and the record of allocated pages. Tree and
 * overflow allocations draw on the same free list and the same mark, and both add to one record.
 * They differ over id 0: a tree page may take it, while an overflow allocation passes over it and
 * leaves it on the list.
 */
#include "keldorn-buffer/allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldorn::buffer {
namespace {

using Ids = std::vector<std::uint32_t>;

// The record of allocated pages starts empty, so a test can compare it whole with the ids it was
// given.
AllocatorState state_with(FreePageList list, std::uint32_t next_page_id) {
  return AllocatorState{std::move(list), next_page_id, {}};
}

TEST(AllocatePageTest, ReusesFreedIdsThenTheHighWaterMark) {
  FreePageList list;
  list.free_pages({7, 8, 9});
  AllocatorState s = state_with(list, 20);
  Ids got;
  for (int i = 0; i < 5; ++i) got.push_back(*allocate_page(s));
  EXPECT_EQ(got, (Ids{7, 8, 9, 20, 21}));
  EXPECT_EQ(s.next_page_id, 22u);
  EXPECT_EQ(s.allocated_pages, got);
}

// Chunks come back last in, first out, but ids within a chunk keep their order: 5 was freed last
// and is served before 1 and 2.
TEST(AllocatePageTest, NewerChunkFirst) {
  FreePageList list;
  list.free_pages({1, 2});
  list.free_pages({5});
  AllocatorState s = state_with(list, 10);
  Ids got;
  for (int i = 0; i < 3; ++i) got.push_back(*allocate_page(s));
  EXPECT_EQ(got, (Ids{5, 1, 2}));
}

TEST(AllocatePageTest, TheLastIdIsFFFFFFFEThenExhausted) {
  AllocatorState s = state_with({}, 0xFFFFFFFE);
  EXPECT_EQ(allocate_page(s), 0xFFFFFFFEu);
  auto r = allocate_page(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::PageIdExhausted);
  EXPECT_EQ(r.error().message(), "database page ID space is exhausted");
  // The mark stops at 0xFFFFFFFF, which is never handed out, and a failed allocation adds nothing
  // to the record.
  EXPECT_EQ(s.next_page_id, 0xFFFFFFFFu);
  EXPECT_EQ(s.allocated_pages, (Ids{0xFFFFFFFE}));
  auto overflow = allocate_overflow_page(s);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind(), StorageErrorKind::PageIdExhausted);
  EXPECT_EQ(s.allocated_pages.size(), 1u);
}

TEST(AllocatePageTest, ExhaustedMarkStillServesFreedIds) {
  AllocatorState s = state_with(FreePageList::free_list_from({3}), 0xFFFFFFFF);
  EXPECT_EQ(allocate_page(s), 3u);
  EXPECT_FALSE(allocate_page(s));
}

TEST(AllocatePageTest, PendingZeroIsHandedToTreePages) {
  FreePageList list = FreePageList::free_list_from({4});
  list.push_pending_zeros(1);
  AllocatorState s = state_with(list, 10);
  EXPECT_EQ(allocate_page(s), 0u);
  EXPECT_EQ(allocate_page(s), 4u);
}

struct OverflowCase {
  const char* name;
  Ids freed;  // free_list_from order
  std::uint64_t pending_zeros;
  std::uint32_t next_page_id;
  Ids expected;  // successive allocate_overflow_page results
  std::uint32_t next_after;
  // Counts pending zeros and zeros inside chunks alike: freeing {0, 0, 8} with 2 pending makes 5,
  // and handing out 8 leaves 4.
  std::uint64_t left_on_list;
};

class OverflowAllocation : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowAllocation, NeverHandsOutPageZero) {
  const OverflowCase& c = GetParam();
  FreePageList list = FreePageList::free_list_from(c.freed);
  list.push_pending_zeros(c.pending_zeros);
  AllocatorState s = state_with(list, c.next_page_id);
  Ids got;
  // The length of `expected` sets how many allocations a case makes.
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    auto id = allocate_overflow_page(s);
    ASSERT_TRUE(id) << id.error().message();
    got.push_back(*id);
  }
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(s.allocated_pages, c.expected);
  EXPECT_EQ(s.next_page_id, c.next_after);
  EXPECT_EQ(s.allocator.total(), c.left_on_list);
  // Whatever zeros were set aside are still there for tree pages.
  if (c.left_on_list > 0) {
    EXPECT_EQ(s.allocator.next_free_page(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverflowAllocation,
    ::testing::Values(
        // A fresh file: page 0 becomes a pending free id, the chain starts at 1.
        OverflowCase{"EmptyFileKeepsZeroForTrees", {}, 0, 0, {1, 2}, 3, 1},
        OverflowCase{"SkipsPendingZero", {6}, 1, 10, {6, 10}, 11, 1},
        OverflowCase{"SkipsZeroInsideAChunk", {0, 5}, 0, 10, {5, 10}, 11, 1},
        OverflowCase{"SkipsSeveralZeros", {0, 0, 8}, 2, 10, {8}, 10, 4},
        OverflowCase{"OnlyZerosFallsBackToHighWater", {0}, 1, 3, {3, 4}, 5, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// With the mark at 0, the first overflow allocation sets 0 aside and returns 1, moving the mark to
// 2. The next tree page takes the 0 before the mark is used again.
TEST(AllocateOverflowPageTest, TreePageTakesTheSetAsideZeroAfterwards) {
  AllocatorState s = state_with({}, 0);
  EXPECT_EQ(allocate_overflow_page(s), 1u);
  EXPECT_EQ(allocate_page(s), 0u);
  EXPECT_EQ(allocate_page(s), 2u);
  EXPECT_EQ(s.allocated_pages, (Ids{1, 0, 2}));
}

}  // namespace
}  // namespace keldorn::buffer

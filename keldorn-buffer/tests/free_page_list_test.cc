/*
 * Exercises a list of free page ids that behaves as a stack of chunks: a freed batch goes on top,
 * and the ids within it come out in the order they were given. Copies may share chunks, so several
 * tests take from one list and check that the others still give their own ids. Draining a list
 * through take_free_page shows its full order of reuse.
 */
#include "keldorn-buffer/free_page_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace keldorn::buffer {
namespace {

// Empties the caller's list. The loop tests whether an id is present, not its value, so an id of 0
// does not end it.
std::vector<std::uint32_t> drain(FreePageList& list) {
  std::vector<std::uint32_t> out;
  while (auto id = list.take_free_page()) out.push_back(*id);
  return out;
}

struct ReuseCase {
  const char* name;
  std::vector<std::vector<std::uint32_t>> batches;  // freed in this order
  std::vector<std::uint32_t> taken;
};

class FreeListReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(FreeListReuse, TakesNewestChunkFirstInFreedOrder) {
  FreePageList list;
  std::uint64_t count = 0;
  for (const auto& batch : GetParam().batches) {
    list.free_pages(batch);
    count += batch.size();
  }
  // The total counts ids, not chunks: the batches {3}, {} and {4, 6} give 3.
  EXPECT_EQ(list.total(), count);
  EXPECT_EQ(drain(list), GetParam().taken);
  EXPECT_EQ(list.total(), 0u);
  EXPECT_EQ(list.take_free_page(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, FreeListReuse,
    ::testing::Values(ReuseCase{"OneChunk", {{7, 8, 9}}, {7, 8, 9}},
                      ReuseCase{"NewerChunkFirst", {{1, 2}, {5}}, {5, 1, 2}},
                      ReuseCase{"EmptyBatchChangesNothing", {{3}, {}, {4, 6}}, {4, 6, 3}},
                      ReuseCase{"ThreeChunks", {{1}, {2, 3}, {4, 5, 6}}, {4, 5, 6, 2, 3, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreePageListTest, FromListKeepsOrder) {
  FreePageList list = FreePageList::free_list_from({10, 11, 12});
  EXPECT_EQ(list.total(), 3u);
  EXPECT_EQ(list.next_free_page(), 10u);
  EXPECT_EQ(drain(list), (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_TRUE(FreePageList::free_list_from({}).empty());
}

TEST(FreePageListTest, PushFreePageIsTakenNext) {
  FreePageList list = FreePageList::free_list_from({1, 2});
  list.push_free_page(9);
  EXPECT_EQ(drain(list), (std::vector<std::uint32_t>{9, 1, 2}));
}

TEST(FreePageListTest, CopiesAreIndependent) {
  FreePageList original;
  original.free_pages({1, 2});
  original.free_pages({3, 4});
  FreePageList copy = original;
  EXPECT_EQ(copy.take_free_page(), 3u);
  EXPECT_EQ(copy.take_free_page(), 4u);
  // 3 and 4 used up the copy's top chunk, so this id comes from the older one, which original must
  // still give out in full later.
  EXPECT_EQ(copy.take_free_page(), 1u);
  copy.free_pages({50});
  EXPECT_EQ(original.total(), 4u);
  EXPECT_EQ(drain(original), (std::vector<std::uint32_t>{3, 4, 1, 2}));
  EXPECT_EQ(drain(copy), (std::vector<std::uint32_t>{50, 2}));
}

TEST(FreePageListTest, AssignmentRestoresASavedView) {
  FreePageList list = FreePageList::free_list_from({1, 2, 3});
  FreePageList saved = list;
  EXPECT_EQ(list.take_free_page(), 1u);
  EXPECT_EQ(list.take_free_page(), 2u);
  // Assigning the earlier copy undoes both takes, so 1 and 2 are available again.
  list = saved;
  EXPECT_EQ(drain(list), (std::vector<std::uint32_t>{1, 2, 3}));
  FreePageList moved = std::move(saved);
  EXPECT_EQ(moved.total(), 3u);
}

TEST(FreePageListTest, NextFreePageLooksThroughEmptiedNodes) {
  FreePageList empty;
  EXPECT_EQ(empty.next_free_page(), std::nullopt);

  FreePageList list;
  list.free_pages({1});
  list.free_pages({2});
  FreePageList view = list;  // shares both chunks
  list.free_pages({3});
  // Emptying the top chunk through a copy leaves a handle whose chunk is spent but whose
  // older nodes still hold ids.
  FreePageList copy = list;
  EXPECT_EQ(copy.take_free_page(), 3u);
  // The copy's top chunk is spent, so the answer has to come from the one beneath it, while list
  // still offers 3.
  EXPECT_EQ(copy.next_free_page(), 2u);
  EXPECT_EQ(list.next_free_page(), 3u);
  EXPECT_EQ(view.next_free_page(), 2u);
}

TEST(FreePageListTest, PendingZerosComeFirst) {
  FreePageList list = FreePageList::free_list_from({4});
  list.push_pending_zeros(2);
  EXPECT_EQ(list.total(), 3u);
  // 0 is a real answer here; an empty list gives nullopt.
  EXPECT_EQ(list.next_free_page(), 0u);
  EXPECT_EQ(drain(list), (std::vector<std::uint32_t>{0, 0, 4}));
}

// Dropping a list of a million one-id chunks must not recurse once per chunk.
TEST(FreePageListTest, DroppingALongChainDoesNotRecurse) {
  auto list = std::make_unique<FreePageList>();
  for (std::uint32_t i = 0; i < 1'000'000; ++i) list->push_free_page(i);
  FreePageList shared_view = *list;
  list.reset();  // shared: the chain stays for the view
  EXPECT_EQ(shared_view.next_free_page(), 999'999u);
  // The view now holds the chain alone, so the million chunks are released when it goes out of
  // scope at the end of this test; one nested call per chunk could exhaust the stack there.
  EXPECT_EQ(shared_view.total(), 1'000'000u);
}

TEST(FreePageListTest, TakingThroughAnEmptiedChainReleasesIt) {
  FreePageList list;
  for (std::uint32_t i = 0; i < 1000; ++i) list.push_free_page(i);
  // The condition tests i before lowering it, so the body sees 999 down to 0 and the unsigned
  // counter does not wrap inside the loop.
  for (std::uint32_t i = 1000; i-- > 0;) ASSERT_EQ(list.take_free_page(), i);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.next_free_page(), std::nullopt);
}

}  // namespace
}  // namespace keldorn::buffer

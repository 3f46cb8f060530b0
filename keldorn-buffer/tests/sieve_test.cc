#include "keldorn-buffer/sieve.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "keldorn-page/page.h"

namespace keldorn::buffer {
namespace {

PageHandle body_of(std::uint32_t id, std::uint64_t txn = 1) {
  return share_page(page::new_page(id, static_cast<std::uint16_t>(page::PageType::Overflow), txn));
}

// One step of an access sequence: 'i' inserts, 'g' gets, 'r' removes, 'p' runs every
// step of a prefetch.
struct Op {
  char what;
  std::uint32_t id;
};

struct SequenceCase {
  std::string name;
  std::size_t capacity;
  std::vector<Op> ops;
  std::vector<std::uint32_t> evicted;
  std::vector<std::uint32_t> cached_after;
  std::size_t hand_after;

  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class SieveSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SieveSequence, EvictsInSieveOrder) {
  const SequenceCase& c = GetParam();
  SieveCache cache(c.capacity);
  std::vector<std::uint32_t> evicted;
  for (const Op& op : c.ops) {
    switch (op.what) {
      case 'i': {
        PageHandle page = body_of(op.id);
        PageHandle released = cache.sieve_insert(op.id, page);
        if (released && released != page) evicted.push_back(page::page_id(*released));
        break;
      }
      case 'g':
        ASSERT_NE(cache.sieve_get(op.id), nullptr) << "page " << op.id;
        break;
      case 'r':
        cache.sieve_remove(op.id);
        break;
      case 'p':
        cache.prefetch_slot(op.id);
        cache.prefetch_entry(op.id);
        cache.prefetch_body(op.id);
        break;
    }
    ASSERT_LE(cache.len(), cache.capacity());
  }
  EXPECT_EQ(evicted, c.evicted);
  for (std::uint32_t id : c.cached_after) EXPECT_TRUE(cache.contains(id)) << "page " << id;
  EXPECT_EQ(cache.len(), c.cached_after.size());
  EXPECT_EQ(cache.hand(), c.hand_after);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SieveSequence,
    ::testing::Values(
        // The sweep clears A's bit on its first step and takes A on the second.
        SequenceCase{"CapacityOneEvictsPrevious", 1, {{'i', 1}, {'i', 2}}, {1}, {2}, 0},
        // New entries start visited: one full pass clears every bit, the hand comes back
        // to entry 0 and rests on entry 1.
        SequenceCase{"FullCacheEvictsFirstUnhit",
                     4,
                     {{'i', 0}, {'i', 1}, {'i', 2}, {'i', 3}, {'i', 4}},
                     {0},
                     {1, 2, 3, 4},
                     1},
        SequenceCase{"FullCacheEvictsFirstEvenWhenAllHit",
                     3,
                     {{'i', 0}, {'i', 1}, {'i', 2}, {'g', 0}, {'g', 1}, {'g', 2}, {'i', 3}},
                     {0},
                     {1, 2, 3},
                     1},
        // After the first eviction 1 and 2 are unvisited; hitting 1 saves it, so the
        // sweep passes it and takes 2; the next sweep clears 3 and takes 1.
        SequenceCase{"HitSinceLastSweepSurvives",
                     3,
                     {{'i', 0}, {'i', 1}, {'i', 2}, {'i', 3}, {'g', 1}, {'i', 4}, {'i', 5}},
                     {0, 2, 1},
                     {3, 4, 5},
                     2},
        // As above with prefetches in place of the hit: they mark nothing, so 1 is taken
        // next; one of an absent page changes nothing either.
        SequenceCase{
            "PrefetchLeavesVisitedBitsAlone",
            3,
            {{'i', 0}, {'i', 1}, {'i', 2}, {'i', 3}, {'p', 1}, {'p', 9}, {'i', 4}, {'i', 5}},
            {0, 1, 2},
            {3, 4, 5},
            0},
        SequenceCase{"PrefetchOfEmptyCacheDoesNothing", 0, {{'p', 1}, {'i', 1}}, {}, {}, 0},
        SequenceCase{"DuplicateInsertKeepsFirstAndEvictsNothing",
                     2,
                     {{'i', 7}, {'i', 8}, {'i', 7}, {'i', 8}},
                     {},
                     {7, 8},
                     0},
        SequenceCase{
            "RemoveOfAbsentIdDoesNothing", 2, {{'i', 1}, {'r', 9}, {'i', 2}}, {}, {1, 2}, 0},
        // Entry 2 and then entry 1 are freed; 9 reuses entry 1 (popped first) and 10
        // entry 2. A sweep from the hand at 1 clears every bit and takes entry 1: 9.
        SequenceCase{"FreedEntryIsReusedFirst",
                     3,
                     {{'i', 0},
                      {'i', 1},
                      {'i', 2},
                      {'i', 3},
                      {'r', 2},
                      {'r', 1},
                      {'i', 9},
                      {'i', 10},
                      {'i', 11}},
                     {0, 9},
                     {3, 10, 11},
                     2},
        SequenceCase{"RemoveLeavesHandAndOthersAlone",
                     3,
                     {{'i', 0}, {'i', 1}, {'i', 2}, {'i', 3}, {'r', 1}, {'i', 4}, {'i', 5}},
                     {0, 2},
                     {3, 4, 5},
                     0},
        SequenceCase{"CapacityZeroCachesNothing", 0, {{'i', 1}, {'i', 2}}, {}, {}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(SieveCacheTest, DuplicateInsertKeepsTheOldPageAndHandsBackTheNewOne) {
  SieveCache cache(2);
  PageHandle first = body_of(5, 1);
  PageHandle second = body_of(5, 2);
  EXPECT_EQ(cache.sieve_insert(5, first), nullptr);
  EXPECT_EQ(cache.sieve_insert(5, second), second);
  EXPECT_EQ(cache.sieve_get(5), first);
  EXPECT_EQ(cache.len(), 1u);
}

TEST(SieveCacheTest, MissReturnsNothingAndChangesNothing) {
  SieveCache cache(2);
  ASSERT_EQ(cache.sieve_insert(1, body_of(1)), nullptr);
  EXPECT_EQ(cache.sieve_get(2), nullptr);
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.hand(), 0u);
}

TEST(SieveCacheTest, RemoveHandsBackThePageAndGetThenMisses) {
  SieveCache cache(2);
  PageHandle page = body_of(3);
  ASSERT_EQ(cache.sieve_insert(3, page), nullptr);
  EXPECT_EQ(cache.sieve_remove(3), page);
  EXPECT_EQ(cache.sieve_get(3), nullptr);
  EXPECT_EQ(cache.sieve_remove(3), nullptr);
  EXPECT_EQ(cache.len(), 0u);
}

TEST(SieveCacheTest, EvictedHandleStaysReadable) {
  SieveCache cache(1);
  ASSERT_EQ(cache.sieve_insert(1, body_of(1)), nullptr);
  PageHandle held = cache.sieve_get(1);
  PageHandle victim = cache.sieve_insert(2, body_of(2));
  ASSERT_EQ(victim, held);
  victim.reset();
  EXPECT_EQ(page::page_id(*held), 1u);
  EXPECT_FALSE(cache.contains(1));
}

// Many inserts and removes over a small key space keep the index and the entries in
// step: every cached id is found, every other id misses.
TEST(SieveCacheTest, IndexStaysConsistentUnderChurn) {
  SieveCache cache(64);
  std::vector<bool> model(1000, false);
  std::uint32_t x = 12345;
  for (int step = 0; step < 20000; ++step) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t id = (x >> 8) % 1000;
    if ((x >> 4) % 4 == 0) {
      cache.sieve_remove(id);
      model[id] = false;
    } else {
      PageHandle page = body_of(id);
      PageHandle released = cache.sieve_insert(id, page);
      if (released && released != page) model[page::page_id(*released)] = false;
      model[id] = true;
    }
  }
  std::size_t count = 0;
  for (std::uint32_t id = 0; id < model.size(); ++id) {
    EXPECT_EQ(cache.contains(id), model[id]) << "page " << id;
    if (model[id]) {
      ++count;
      ASSERT_NE(cache.sieve_get(id), nullptr);
      EXPECT_EQ(page::page_id(*cache.sieve_get(id)), id);
    }
  }
  EXPECT_EQ(cache.len(), count);
}

}  // namespace
}  // namespace keldorn::buffer

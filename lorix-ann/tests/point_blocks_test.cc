/*
 * Checks the two helpers that work through the points 0 to n - 1 in blocks: one finds the lowest
 * failing index, the other hands out index ranges that together must cover each point exactly
 * once.
 */
#include "lorix-ann/point_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace keldorn::lorix_ann {
namespace {

struct FirstFailingCase {
  const char* name;
  std::uint64_t n;
  std::uint64_t block;
  std::set<std::uint64_t> failing;
  std::optional<std::uint64_t> first;
};

class FirstFailingPointTest : public ::testing::TestWithParam<FirstFailingCase> {};

TEST_P(FirstFailingPointTest, FindsTheEarliestInOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(
      first_failing_point(c.n, c.block, [&](std::uint64_t i) { return c.failing.contains(i); }),
      c.first);
}

// With blocks of 64, EarlierBlockWinsOverLater has failures in blocks 0, 3, 1093 and 1406; the
// answer must be 50 whichever block finishes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFailingPointTest,
    ::testing::Values(
        FirstFailingCase{"Empty", 0, 4, {}, std::nullopt},
        FirstFailingCase{"SmallNoneFails", 7, 4, {}, std::nullopt},
        FirstFailingCase{"SmallOnCallingThread", 7, 4, {6, 2}, 2},
        FirstFailingCase{"ManyBlocksNoneFails", 100000, 64, {}, std::nullopt},
        FirstFailingCase{"LastPointOfManyBlocks", 100000, 64, {99999}, 99999},
        FirstFailingCase{
            "EarlierBlockWinsOverLater", 100000, 64, {90000, 70001, 64 * 3 + 5, 50}, 50},
        FirstFailingCase{"FirstPointOfABlock", 100000, 64, {64 * 500, 64 * 900}, 64 * 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForPointBlocksTest, CoversEveryPointOnce) {
  for (const std::uint64_t n : {0u, 1u, 7u, 8u, 100003u}) {
    // The counters are atomic because blocks may run on several threads; counting, rather than
    // marking, also exposes a point visited twice.
    std::vector<std::atomic<int>> seen(n);
    for_point_blocks(n, 4, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    for (std::uint64_t i = 0; i < n; ++i)
      ASSERT_EQ(seen[i].load(), 1) << "point " << i << " of " << n;
  }
}

}  // namespace
}  // namespace keldorn::lorix_ann

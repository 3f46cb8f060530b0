/*
 * Runs the cosine function and the MMR selection on small two-component vectors whose order can be
 * worked out by hand. The selection tests compare lists of indexes into the given hits, in the
 * order picked, so they fix the ranking as well as the membership. Lambda weighs closeness to the
 * query against similarity to the hits already picked, and the cases cover both ends and the
 * middle.
 */
#include "keldorn-mem/ranking/mmr_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldorn::mem {
namespace {

using Vectors = std::vector<std::vector<float>>;

// A failed selection is reported here and then turned into an empty list, so a test that expects
// an empty result still fails on an error.
std::vector<std::size_t> select(const std::vector<float>& query, const Vectors& vectors,
                                std::uint64_t count, float lambda) {
  auto picked = mmr_select(query, vectors, count, lambda, nullptr);
  EXPECT_TRUE(picked.has_value());
  return picked.value_or(std::vector<std::size_t>{});
}

TEST(MmrCosine, ZeroVectorsHaveCosineZero) {
  std::vector<float> zero = {0.0f, 0.0f};
  std::vector<float> x = {1.0f, 0.0f};
  // A zero vector has no direction, and dividing by its length would give NaN, so exactly 0 is
  // required.
  EXPECT_EQ(*mmr_cosine(zero, x, nullptr), 0.0);
  // Length does not count: {1, 0} and {2, 0} point the same way, giving 1.
  EXPECT_DOUBLE_EQ(*mmr_cosine(x, std::vector<float>{2.0f, 0.0f}, nullptr), 1.0);
}

TEST(MmrSelect, CountZeroOrNoHitsSelectsNothing) {
  EXPECT_TRUE(select({1, 0}, {{1, 0}, {0, 1}}, 0, 0.5f).empty());
  EXPECT_TRUE(select({1, 0}, {}, 3, 0.5f).empty());
}

TEST(MmrSelect, CountOneTakesTheClosestAndTheEarlierOfEquals) {
  // Hit 2 has cosine 1 and beats hit 1 at about 0.995; in the next line hits 1 and 2 tie at about
  // 0.707 and the lower index wins.
  EXPECT_EQ(select({1, 0}, {{0, 1}, {1, 0.1f}, {1, 0}}, 1, 0.5f), (std::vector<std::size_t>{2}));
  EXPECT_EQ(select({1, 0}, {{0, 1}, {1, 1}, {1, 1}}, 1, 0.5f), (std::vector<std::size_t>{1}));
}

TEST(MmrSelect, LambdaOneOrdersByRelevanceAlone) {
  Vectors v = {{0.2f, 1}, {1, 0}, {1, 0.05f}, {1, 0.5f}};
  // The cosines in index order are about 0.196, 1, 0.999 and 0.894.
  EXPECT_EQ(select({1, 0}, v, 4, 1.0f), (std::vector<std::size_t>{1, 2, 3, 0}));
}

TEST(MmrSelect, LambdaZeroPicksTheLeastSimilarToThoseChosen) {
  Vectors v = {{1, 0}, {1, 0.01f}, {0, 1}};
  // Once 0 is taken, hit 2 has cosine 0 to it and hit 1 nearly 1, so 2 goes first although it is
  // the least relevant.
  EXPECT_EQ(select({1, 0}, v, 3, 0.0f), (std::vector<std::size_t>{0, 2, 1}));
}

TEST(MmrSelect, ADuplicateWaitsBehindEveryBetterScore) {
  // All three are equally close to the query; 0 and 1 are identical, so once 0 is
  // taken 1 scores 0.5 × rel − 0.5 and 2, less similar to 0, goes first.
  Vectors v = {{1, 0.3f}, {1, 0.3f}, {1, -0.3f}};
  // Each relevance is about 0.958. After 0 is taken, 1 scores about 0.479 − 0.5 = −0.021, while 2,
  // at cosine 0.835 to 0, scores about 0.479 − 0.417 = 0.061.
  EXPECT_EQ(select({1, 0}, v, 3, 0.5f), (std::vector<std::size_t>{0, 2, 1}));
}

TEST(MmrSelect, ACountBeyondTheHitsReturnsThemAllReordered) {
  auto picked = select({1, 0}, {{0, 1}, {1, 0}}, 10, 0.5f);
  EXPECT_EQ(picked, (std::vector<std::size_t>{1, 0}));
}

TEST(MmrSelect, ASetFlagInterrupts) {
  buffer::CancelFlag flag{1};
  EXPECT_FALSE(mmr_select(std::vector<float>{1, 0}, Vectors{{1, 0}}, 1, 0.5f, &flag).has_value());
}

}  // namespace
}  // namespace keldorn::mem

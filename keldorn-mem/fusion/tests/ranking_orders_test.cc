#include "keldorn-mem/fusion/ranking_orders.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "keldorn-mem/fusion/tests/fusion_constants.h"

namespace keldorn::mem {
namespace {

using testing::kNaN;

TEST(ScoreRanks, DescendingWithTiesByPosition) {
  std::vector<float> scores = {0.5f, 0.9f, 0.5f, kNaN, 0.1f};
  // NaN ties with everything: it keeps its place between its neighbours' positions.
  auto ranks = score_ranks(scores);
  ASSERT_EQ(ranks.size(), 5u);
  EXPECT_EQ(ranks[1], 0u);
  EXPECT_LT(ranks[0], ranks[2]);
  std::vector<bool> seen(5, false);
  for (auto r : ranks) {
    ASSERT_LT(r, 5u);
    EXPECT_FALSE(seen[r]);
    seen[r] = true;
  }
  EXPECT_EQ(score_ranks(std::vector<float>{3.0f, 3.0f}), (std::vector<std::uint64_t>{0, 1}));
}

TEST(BestScorePositions, KeepsTheBestInPositionOrder) {
  std::vector<float> scores = {0.3f, 0.1f, 0.9f, 0.1f, 0.5f};
  EXPECT_EQ(best_score_positions(scores, 3), (std::vector<std::size_t>{0, 2, 4}));
  // Of equal lowest scores the later one goes.
  EXPECT_EQ(best_score_positions(scores, 4), (std::vector<std::size_t>{0, 1, 2, 4}));
  EXPECT_EQ(best_score_positions(scores, 10).size(), 5u);
}

}  // namespace
}  // namespace keldorn::mem

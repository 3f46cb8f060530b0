#include "keldorn-mem/fusion/ranking_orders.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace keldorn::mem {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

RankKey key(std::optional<float> relevance, bool has_distance, std::int64_t id) {
  return RankKey{relevance, has_distance, id};
}

std::vector<std::int64_t> ids_in(const std::vector<std::size_t>& order,
                                 const std::vector<RankKey>& keys) {
  std::vector<std::int64_t> ids;
  for (std::size_t p : order) ids.push_back(keys[p].id);
  return ids;
}

TEST(FusedRanking, HigherRelevanceFirstThenIdAscending) {
  std::vector<RankKey> keys = {key(0.2f, true, 7), key(0.9f, true, 9), key(0.2f, true, 3),
                               key(std::nullopt, true, 1)};
  EXPECT_EQ(ids_in(fused_ranking(keys, true), keys), (std::vector<std::int64_t>{9, 3, 7, 1}));
}

TEST(FusedRanking, DistancePresenceCountsOnlyUnderASemanticWeight) {
  std::vector<RankKey> keys = {key(0.5f, true, 8), key(0.5f, false, 2)};
  EXPECT_EQ(ids_in(fused_ranking(keys, true), keys), (std::vector<std::int64_t>{8, 2}));
  EXPECT_EQ(ids_in(fused_ranking(keys, false), keys), (std::vector<std::int64_t>{2, 8}));
  // The reciprocal-rank order has no distance rule.
  EXPECT_EQ(ids_in(reciprocal_rank_ranking(keys), keys), (std::vector<std::int64_t>{2, 8}));
}

TEST(FusedRanking, ANaNRelevanceFallsThroughToTheIdRule) {
  std::vector<RankKey> keys = {key(kNaN, true, 5), key(kNaN, true, 4)};
  EXPECT_EQ(ids_in(fused_ranking(keys, true), keys), (std::vector<std::int64_t>{4, 5}));
  // Intransitive triples still give a permutation of every position.
  std::vector<RankKey> mixed;
  for (int i = 0; i < 3000; ++i) {
    mixed.push_back(key(i % 3 == 0 ? kNaN : static_cast<float>(i % 17), i % 2 == 0, 5000 - i));
  }
  auto order = fused_ranking(mixed, true);
  std::vector<bool> seen(mixed.size(), false);
  for (std::size_t p : order) {
    ASSERT_LT(p, mixed.size());
    EXPECT_FALSE(seen[p]);
    seen[p] = true;
  }
}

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

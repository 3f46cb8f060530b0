/*
 * Checks the planning half of an evolve on hand-made recall hits, with no database: which hits
 * stay as neighbours, how a distance becomes an edge weight, and how accesses and age become a
 * score.
 */
#include "keldorn-mem/writes/evolve_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace keldorn::mem {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000'000;

ProtectedHit hit(std::int64_t id, std::optional<float> distance) {
  RecallHit h;
  h.id = id;
  h.distance = distance;
  return ProtectedHit(std::move(h));
}

TEST(EvolvePlan, KeepsOtherAtomsWithinTheDistance) {
  std::vector<ProtectedHit> hits;
  hits.push_back(hit(1, 0.0f));  // the source
  hits.push_back(hit(4, 0.2f));
  hits.push_back(hit(5, std::nullopt));
  hits.push_back(hit(6, std::numeric_limits<float>::quiet_NaN()));
  hits.push_back(hit(7, 0.5f));
  hits.push_back(hit(8, 0.51f));
  // The limit is inclusive: 0.5 stays and 0.51 goes. Id 1 is dropped as the source, and hits
  // without a usable distance go too.
  retain_neighbors_within(hits, 1, 0.5f);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].content().id, 4);
  EXPECT_EQ(hits[1].content().id, 7);
  // Weight is 1 / (1 + distance), in the order of the hits.
  EXPECT_EQ(similarity_edge_weights(hits),
            (std::vector<SimilarityEdge>{{4, 1.0f / 1.2f}, {7, 1.0f / 1.5f}}));
}

TEST(EvolvePlan, DistanceZeroWeighsOne) {
  std::vector<ProtectedHit> hits;
  hits.push_back(hit(2, 0.0f));
  hits.push_back(hit(3, -0.5f));  // a negative distance counts as 0
  EXPECT_EQ(similarity_edge_weights(hits), (std::vector<SimilarityEdge>{{2, 1.0f}, {3, 1.0f}}));
}

TEST(EvolvePlan, ScoreHalvesEveryThirtyDays) {
  EXPECT_FLOAT_EQ(evolved_score(0, kNow, kNow), 1.0f);
  // One access adds ln(1 + 1), about 0.693.
  EXPECT_NEAR(evolved_score(1, kNow, kNow), 1.0f + std::log(2.0f), 1e-6);
  EXPECT_NEAR(evolved_score(0, kNow - 30 * 86'400'000'000LL, kNow), 0.5f, 1e-6);
}

}  // namespace
}  // namespace keldorn::mem

#include "lorix-ann/robust_prune.h"

#include <gtest/gtest.h>

#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

using Locals = std::vector<std::uint64_t>;

// Local 0 at the origin, locals 1..3 on a line at distances 1, 2 and 3.
PointStore line() {
  return testing::make_store({0.0f, 1.0f, 2.0f, 3.0f}, 1);
}
const std::vector<std::uint32_t> kIds = {0, 1, 2, 3};

struct PruneCase {
  const char* name;
  Locals candidates;
  std::uint64_t R;
  float alpha;
  Locals expected;
};

class RobustPruneTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(RobustPruneTest, OnALine) {
  const auto& c = GetParam();
  const auto store = line();
  EXPECT_EQ(
      robust_prune(CellDistances(store, kIds, LorixMetric::L2), 0, c.candidates, c.R, c.alpha),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RobustPruneTest,
    ::testing::Values(PruneCase{"OnlyItself", {0, 0}, 4, 1.0f, {}},
                      PruneCase{"FirstShadowsTheRest", {3, 2, 1}, 4, 1.0f, {1}},
                      PruneCase{"LargeAlphaKeepsAll", {3, 2, 1}, 4, 3.5f, {1, 2, 3}},
                      PruneCase{"LargeAlphaUpToR", {3, 2, 1}, 2, 3.5f, {1, 2}},
                      PruneCase{"RepeatedCandidateOnce", {1, 1, 3}, 4, 3.5f, {1, 3}},
                      PruneCase{"BoundZero", {1, 2}, 0, 1.0f, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RobustPruneTest, EqualDistancesKeepListOrder) {
  // Locals 1 and 2 are both at distance 1 from local 0, on opposite sides.
  const auto store = testing::make_store({0.0f, 1.0f, -1.0f}, 1);
  const std::vector<std::uint32_t> ids = {0, 1, 2};
  EXPECT_EQ(robust_prune(CellDistances(store, ids, LorixMetric::L2), 0, Locals{2, 1}, 4, 1.0f),
            (Locals{2, 1}));
  EXPECT_EQ(robust_prune(CellDistances(store, ids, LorixMetric::L2), 0, Locals{1, 2}, 4, 1.0f),
            (Locals{1, 2}));
}

TEST(RobustPruneTest, InnerUsesAlphaNotItsSquare) {
  // Inner distances from p = (1, 0): c1 = (1, 0) at -1, c2 = (2, 0) at -2. Between c2 and
  // c1 it is -2. With alpha 1 the test is d(c1) = -1 >= -2 * 1: rejected after c2; with
  // alpha 0.4 (squared 0.16, unsquared 0.4) -1 >= -0.8 is false, so c1 stays.
  const auto store = testing::make_store({1.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f}, 2);
  const std::vector<std::uint32_t> ids = {0, 1, 2};
  EXPECT_EQ(robust_prune(CellDistances(store, ids, LorixMetric::Inner), 0, Locals{1, 2}, 4, 1.0f),
            Locals{2});
  EXPECT_EQ(robust_prune(CellDistances(store, ids, LorixMetric::Inner), 0, Locals{1, 2}, 4, 0.4f),
            (Locals{2, 1}));
  EXPECT_EQ(robust_prune(CellDistances(store, ids, LorixMetric::Inner), 0, Locals{1, 2}, 4, 0.6f),
            Locals{2});
}

}  // namespace
}  // namespace keldorn::lorix_ann

/*
 * Checks fused_scores on small hand-made lists, several of them with weight on a single signal so
 * that the score is that scaled signal itself. The weights in braces stand for semantic, keyword,
 * recency and importance, in that order. The age curve is tested apart, through a table of calls
 * to recency_signal.
 */
#include "keldorn-mem/fusion/fused_scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "keldorn-mem/fusion/tests/fusion_constants.h"

namespace keldorn::mem {
namespace {

// One day in microseconds, the unit of created_at and now.
constexpr std::int64_t kDay = 86'400'000'000;
using testing::kNaN;
using testing::kNow;

// The age is zero at kNow, so recency is the same for all candidates built here; keyword and
// importance keep their defaults.
FusionSignals at_distance(float distance) {
  FusionSignals s;
  s.distance = distance;
  s.created_at = kNow;
  return s;
}

TEST(FusedScores, SemanticScalesDistancesToTheirRange) {
  std::vector<FusionSignals> c = {at_distance(0.1f), at_distance(0.3f), at_distance(0.5f)};
  auto scores = fused_scores(c, {1.0f, 0.0f, 0.0f, 0.0f}, kNow);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_FLOAT_EQ(scores[0], 1.0f);
  // The nearest gets 1 and the farthest 0, so 0.3 gives (0.5 - 0.3) / (0.5 - 0.1) = 0.5, up to
  // float rounding.
  EXPECT_NEAR(scores[1], 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(scores[2], 0.0f);
}

TEST(FusedScores, EqualDistancesAndASingleCandidateGiveSemanticZero) {
  std::vector<FusionSignals> equal = {at_distance(0.2f), at_distance(0.2f)};
  for (float s : fused_scores(equal, {1.0f, 0.0f, 0.0f, 1.0f}, kNow)) EXPECT_EQ(s, 0.0f);
  // One candidate: semantic and importance 0; keyword 1 when it matched; recency 1 now.
  std::vector<FusionSignals> one = {at_distance(0.7f)};
  one[0].keyword = 3.5f;
  one[0].importance = 9.0f;
  auto scores = fused_scores(one, {0.45f, 0.2f, 0.2f, 0.15f}, kNow);
  // The terms are the keyword weight and the recency weight, each times 1.
  EXPECT_FLOAT_EQ(scores[0], 0.2f + 0.2f);
}

TEST(FusedScores, CandidatesWithoutDistanceScoreSemanticZero) {
  std::vector<FusionSignals> c = {at_distance(0.1f), FusionSignals{}, at_distance(0.9f)};
  c[1].created_at = kNow;
  auto scores = fused_scores(c, {1.0f, 0.0f, 0.0f, 0.0f}, kNow);
  EXPECT_FLOAT_EQ(scores[0], 1.0f);
  EXPECT_EQ(scores[1], 0.0f);
  // 0.9 is the far end of the range 0.1 to 0.9, so a missing distance scores the same as the worst
  // one.
  EXPECT_EQ(scores[2], 0.0f);
}

TEST(FusedScores, KeywordIsRelativeToTheBestMatchAndZeroWithoutMatches) {
  std::vector<FusionSignals> c = {at_distance(0.1f), at_distance(0.2f)};
  c[0].keyword = 2.0f;
  c[1].keyword = 1.0f;
  auto scores = fused_scores(c, {0.0f, 1.0f, 0.0f, 0.0f}, kNow);
  EXPECT_FLOAT_EQ(scores[0], 1.0f);
  EXPECT_FLOAT_EQ(scores[1], 0.5f);
  // Dividing by a best match of 0 would give NaN, which EXPECT_EQ against 0 would reject.
  c[0].keyword = c[1].keyword = 0.0f;
  for (float s : fused_scores(c, {0.0f, 5.0f, 0.0f, 0.0f}, kNow)) EXPECT_EQ(s, 0.0f);
}

TEST(FusedScores, ImportanceScalesToItsRange) {
  std::vector<FusionSignals> c = {at_distance(0.1f), at_distance(0.1f), at_distance(0.1f)};
  c[0].importance = 2.0f;
  c[1].importance = 4.0f;
  c[2].importance = 3.0f;
  auto scores = fused_scores(c, {0.0f, 0.0f, 0.0f, 1.0f}, kNow);
  EXPECT_EQ(scores[0], 0.0f);
  EXPECT_EQ(scores[1], 1.0f);
  // Here the highest value gets 1, the reverse of distance: (3 - 2) / (4 - 2) = 0.5.
  EXPECT_FLOAT_EQ(scores[2], 0.5f);
}

TEST(FusedScores, InfiniteRangesAreScaledInDouble) {
  // The range is 6.0e38 wide, above the largest float of about 3.4e38, so an f32 difference would
  // be infinite. Distance 0 lies halfway.
  std::vector<FusionSignals> c = {at_distance(-3.0e38f), at_distance(3.0e38f), at_distance(0.0f)};
  auto scores = fused_scores(c, {1.0f, 0.0f, 0.0f, 0.0f}, kNow);
  EXPECT_FLOAT_EQ(scores[0], 1.0f);
  EXPECT_FLOAT_EQ(scores[1], 0.0f);
  EXPECT_FLOAT_EQ(scores[2], 0.5f);
}

TEST(FusedScores, ANaNSignalSpoilsOnlyItsOwnCandidate) {
  std::vector<FusionSignals> c = {at_distance(0.1f), at_distance(kNaN), at_distance(0.5f)};
  c[2].importance = kNaN;
  auto scores = fused_scores(c, {1.0f, 0.0f, 0.0f, 1.0f}, kNow);
  // Candidate 0 reaches 1 only if the NaN distance stays out of the range, which is then 0.1 to
  // 0.5.
  EXPECT_FLOAT_EQ(scores[0], 1.0f);
  EXPECT_TRUE(std::isnan(scores[1]));
  EXPECT_TRUE(std::isnan(scores[2]));
}

struct RecencyCase {
  const char* name;
  std::int64_t created_at;
  std::int64_t now;
  float expected;
  float tolerance;
};

class Recency : public ::testing::TestWithParam<RecencyCase> {};

TEST_P(Recency, HalvesEveryThirtyDays) {
  const RecencyCase& c = GetParam();
  EXPECT_NEAR(recency_signal(c.created_at, c.now), c.expected, c.tolerance);
}

// In the last two rows now - created_at does not fit in 64 bits: an age too large must end at 0,
// and one too far below zero must count as the future and give 1. A tolerance of 0 demands the
// exact value.
INSTANTIATE_TEST_SUITE_P(
    Ages, Recency,
    ::testing::Values(RecencyCase{"Now", kNow, kNow, 1.0f, 0.0f},
                      RecencyCase{"Future", kNow + kDay, kNow, 1.0f, 0.0f},
                      RecencyCase{"ThirtyDays", kNow - 2'592'000'000'000, kNow, 0.5f, 1e-6f},
                      RecencyCase{"SixtyDays", kNow - 60 * kDay, kNow, 0.25f, 1e-6f},
                      RecencyCase{"SaturatedAge", std::numeric_limits<std::int64_t>::min(), kNow,
                                  0.0f, 0.0f},
                      RecencyCase{"NegativeOverflow", std::numeric_limits<std::int64_t>::max(),
                                  -kNow, 1.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::mem

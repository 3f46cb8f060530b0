/*
 * Pins which weights and RRF constants are accepted, and the exact message for those refused. A
 * table drives fusion_weights_error, including rows where two rules or two weights compete, and a
 * single test covers rrf_constant_error. Since messages are compared whole, a change of wording in
 * the checks has to be made here too.
 */
#include "keldorn-mem/fusion/fusion_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "keldorn-mem/fusion/tests/fusion_constants.h"

namespace keldorn::mem {
namespace {

using testing::kNaN;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct WeightsCase {
  std::string name;
  // Table rows give semantic, keyword, recency and importance, in that order.
  FusionWeights weights;
  std::string error;  // empty: accepted
};

class FusionWeightsCheck : public ::testing::TestWithParam<WeightsCase> {};

TEST_P(FusionWeightsCheck, AnswersTheFirstFailingRule) {
  const WeightsCase& c = GetParam();
  auto error = fusion_weights_error(c.weights);
  if (c.error.empty()) {
    // The streamed *error is evaluated only when the expectation fails, and then the optional
    // holds a message.
    EXPECT_FALSE(error.has_value()) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.error);
  }
}

const std::string kRange = "recall fusion weights exceed the finite score range";

// A float holds 3.0e38 but not 6.0e38, so two such weights of one sign overflow their sum.
// HugeOfBothSigns is accepted because positive and negative weights are summed apart, each sum
// staying at 3.0e38 in size. SemanticBeforeImportance has two bad weights and expects the earlier
// one to be named.
INSTANTIATE_TEST_SUITE_P(
    Cases, FusionWeightsCheck,
    ::testing::Values(WeightsCase{"Defaults", FusionWeights{}, ""},
                      WeightsCase{"NegativeWithinRange", {-1.0f, 0.5f, -2.0f, 1.0f}, ""},
                      WeightsCase{"KeywordNaN",
                                  {0.45f, kNaN, 0.2f, 0.15f},
                                  "recall fusion weight 'keyword' must be finite"},
                      WeightsCase{"SemanticBeforeImportance",
                                  {kInf, 0.2f, 0.2f, kNaN},
                                  "recall fusion weight 'semantic' must be finite"},
                      WeightsCase{"RecencyNegativeInfinity",
                                  {0.0f, 0.0f, -kInf, 0.0f},
                                  "recall fusion weight 'recency' must be finite"},
                      WeightsCase{"ImportanceNaN",
                                  {0.0f, 0.0f, 0.0f, kNaN},
                                  "recall fusion weight 'importance' must be finite"},
                      WeightsCase{"TwoHugePositives", {3.0e38f, 0.0f, 3.0e38f, 0.0f}, kRange},
                      WeightsCase{"TwoHugeNegatives", {-3.0e38f, -3.0e38f, 0.0f, 0.0f}, kRange},
                      WeightsCase{"HugeOfBothSigns", {3.0e38f, -3.0e38f, 0.0f, 0.0f}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(RrfConstantCheck, RefusesNonPositiveNonFiniteAndOverflowingConstants) {
  EXPECT_FALSE(rrf_constant_error(20.0f).has_value());
  const std::string positive = "reranker RRF constant must be finite and greater than zero";
  // -0.0 compares equal to zero, and NaN fails every ordered comparison, so a plain "k <= 0" test
  // would let NaN through.
  for (float bad : {0.0f, -0.0f, -1.0f, kInf, -kInf, kNaN}) {
    auto error = rrf_constant_error(bad);
    ASSERT_TRUE(error.has_value()) << bad;
    EXPECT_EQ(*error, positive);
  }
  // 2 / k overflows for the smallest subnormal.
  auto tiny = rrf_constant_error(std::numeric_limits<float>::denorm_min());
  // The value, about 1.4e-45, is finite and above zero, so it passes the first rule and only the
  // range rule can refuse it.
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny,
            "reranker RRF constant exceeds the finite score range for 2 contributing rankings");
}

}  // namespace
}  // namespace keldorn::mem

/*
 * Checks the rules a recall request must pass before any ranking: metric and work limits for MMR,
 * finite fusion weights, a positive RRF constant, and an embedding that fits its region. Each
 * check returns either success or an error whose kind and exact message are compared, so rewording
 * a message breaks these tests. Inputs that break two rules, or one rule twice, fix which failure
 * is reported.
 */
#include "keldorn-mem/ranking/recall_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-mem/records/region_embedding_check.h"

namespace keldorn::mem {
namespace {

struct MmrCase {
  // Becomes part of the test's name, so it must be unique in its suite and made of characters
  // GoogleTest accepts there.
  const char* name;
  EmbeddingMetric metric;
  std::uint16_t dim;
  std::uint64_t k;
  std::uint64_t mmr_k;
  MemoryErrorKind kind;  // Message with an empty text: accepted
  std::string message;
};

class MmrRequestCheck : public ::testing::TestWithParam<MmrCase> {};

TEST_P(MmrRequestCheck, RefusesTheFirstFailingRule) {
  const MmrCase& c = GetParam();
  auto checked = check_mmr_request(c.metric, c.dim, c.k, c.mmr_k);
  if (c.message.empty()) {
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
    return;
  }
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), c.kind);
  EXPECT_EQ(checked.error().message(), c.message);
}

// Accepted cases also carry this kind, but merely to fill the field: the test returns before
// comparing it.
constexpr auto kMessage = MemoryErrorKind::Message;
constexpr auto kWork = MemoryErrorKind::WorkLimitExceeded;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The limits are inclusive. Vector bytes are dim × k × 4: 1024 × 4096 × 4 is exactly 16777216 and
// passes, and one more candidate is refused. Similarity components are dim × k × mmr_k: 1024 ×
// 4096 × 16 is exactly 67108864, and 17 goes over while the vector bytes still pass. With k at
// kMax / 4 and dim 2, the byte count would be about 2^65, past 64 bits, and must be reported as an
// overflow instead of wrapping to a small number that passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MmrRequestCheck,
    ::testing::Values(
        MmrCase{"CosineWithinLimits", EmbeddingMetric::Cosine, 384, 10, 5, kMessage, ""},
        MmrCase{"L2", EmbeddingMetric::L2, 384, 10, 5, kMessage,
                "MMR recall currently requires a cosine region"},
        MmrCase{"InnerProduct", EmbeddingMetric::InnerProduct, 384, 10, 5, kMessage,
                "MMR recall currently requires a cosine region"},
        MmrCase{"VectorBytesAtTheLimit", EmbeddingMetric::Cosine, 1024, 4096, 1, kMessage, ""},
        MmrCase{"VectorBytesOverTheLimit", EmbeddingMetric::Cosine, 1024, 4097, 1, kWork,
                "MMR candidate-vector bytes exceeds the work limit of 16777216"},
        MmrCase{"VectorBytesOverflow", EmbeddingMetric::Cosine, 2, kMax / 4, 1, kMessage,
                "MMR candidate-vector size overflow"},
        MmrCase{"SimilarityOverTheLimit", EmbeddingMetric::Cosine, 1024, 4096, 17, kWork,
                "MMR similarity components exceeds the work limit of 67108864"},
        MmrCase{"SimilarityAtTheLimit", EmbeddingMetric::Cosine, 1024, 4096, 16, kMessage, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecallChecks, WeightsAndRrfConstantBecomeMessages) {
  FusionWeights nan_keyword;
  // One field is spoiled and the others keep their defaults, so the message has to name this
  // weight.
  nan_keyword.keyword = std::numeric_limits<float>::quiet_NaN();
  auto weights = check_fusion_weights(nan_keyword);
  ASSERT_FALSE(weights.has_value());
  EXPECT_EQ(weights.error().kind(), MemoryErrorKind::Message);
  EXPECT_EQ(weights.error().message(), "recall fusion weight 'keyword' must be finite");
  EXPECT_TRUE(check_rrf_constant(20.0f).has_value());
  // Zero is finite, so this refusal comes from the greater-than-zero half of the rule.
  EXPECT_EQ(check_rrf_constant(0.0f).error().message(),
            "reranker RRF constant must be finite and greater than zero");
}

// Recall checks the query vector against its region with the write paths' check.
TEST(RegionEmbeddingCheck, LengthFirstThenFiniteComponents) {
  std::vector<float> short_vector(3, 0.0f);
  auto mismatch = check_region_embedding("notes", 4, short_vector, "query");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), MemoryErrorKind::DimensionMismatch);
  // The length matches the region's 4, which lets the check reach the components; the reported
  // index counts from 0.
  std::vector<float> nan_at_three = {0, 1, 2, std::numeric_limits<float>::quiet_NaN()};
  auto nan = check_region_embedding("notes", 4, nan_at_three, "stored");
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().message(),
            "stored embedding for region 'notes' has a non-finite component at index 3");
  // Breaks both rules, with one component instead of 4 and that one infinite; the mismatch kind
  // shows that length is judged first.
  std::vector<float> both = {std::numeric_limits<float>::infinity()};
  EXPECT_EQ(check_region_embedding("notes", 4, both, "query").error().kind(),
            MemoryErrorKind::DimensionMismatch);
}

struct EmbeddingFiniteCase {
  const char* name;
  std::vector<float> vector;
  // The index the refusal names; none when the vector passes.
  std::optional<std::size_t> offender;
};

class RegionEmbeddingFinite : public ::testing::TestWithParam<EmbeddingFiniteCase> {};

// Every kind of non-finite value is refused wherever it sits, the first one named;
// the extremes of the finite range pass.
TEST_P(RegionEmbeddingFinite, RefusesTheFirstNonFiniteComponent) {
  const EmbeddingFiniteCase& c = GetParam();
  // The region's dimension is taken from the vector itself, so the length rule passes and a
  // refusal can come only from a component. The empty vector is checked against dimension 0.
  auto checked = check_region_embedding("notes", static_cast<std::uint16_t>(c.vector.size()),
                                        c.vector, "passage");
  if (!c.offender) {
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
    return;
  }
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(),
            fmt::format("passage embedding for region 'notes' has a non-finite component at "
                        "index {}",
                        *c.offender));
}

// NaN compares false with every number, so a plain "greater than the maximum" test would let it
// through; quiet, signaling and negated NaNs each have a case. The largest floats, the smallest
// denormal and negative zero are finite and must pass. With infinity at 5 and NaN at 9, the answer
// is 5: the lowest index wins, whichever kind of value sits there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionEmbeddingFinite,
    ::testing::Values(
        EmbeddingFiniteCase{"ExtremesOfTheFiniteRange",
                            {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f},
                            std::nullopt},
        EmbeddingFiniteCase{"PositiveInfinityLast",
                            {0, 0, 0, 0, 0, 0, 0, std::numeric_limits<float>::infinity()},
                            7},
        EmbeddingFiniteCase{
            "NegativeInfinityFirst", {-std::numeric_limits<float>::infinity(), 0, 0}, 0},
        EmbeddingFiniteCase{
            "QuietNanInTheMiddle", {1, 2, std::numeric_limits<float>::quiet_NaN(), 4, 5}, 2},
        EmbeddingFiniteCase{"SignallingNan", {1, std::numeric_limits<float>::signaling_NaN()}, 1},
        EmbeddingFiniteCase{"NegativeNan", {1, 2, 3, -std::numeric_limits<float>::quiet_NaN()}, 3},
        EmbeddingFiniteCase{"FirstOfTwoOffenders",
                            {0, 0, 0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0,
                             std::numeric_limits<float>::quiet_NaN()},
                            5},
        EmbeddingFiniteCase{"Empty", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<EmbeddingFiniteCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mem

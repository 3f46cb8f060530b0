/*
 * Checks that the engine's metric codes, their stored words and the SQL layer's ANN metrics
 * convert to one another without loss. One table of triples drives the conversions; after that the
 * raw numbers are pinned and near-miss words are refused.
 */
#include "keldorn-mem/records/embedding_metric.h"

#include <gtest/gtest.h>

namespace keldorn::mem {
namespace {

struct MetricCase {
  EmbeddingMetric metric;
  std::string_view word;
  sql::AnnMetric ann;
};

constexpr MetricCase kMetrics[] = {
    {EmbeddingMetric::Cosine, "cosine", sql::AnnMetric::Cosine},
    {EmbeddingMetric::L2, "l2", sql::AnnMetric::L2},
    {EmbeddingMetric::InnerProduct, "inner", sql::AnnMetric::Inner},
};

TEST(EmbeddingMetricTest, CodesWordsAndAnnNumbersBothWays) {
  for (const auto& c : kMetrics) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(metric_word(c.metric), c.word);
    auto parsed = parse_stored_metric(c.word);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.metric);
    EXPECT_EQ(to_ann_metric(c.metric), c.ann);
    EXPECT_EQ(from_ann_metric(c.ann), c.metric);
  }
  // The two numberings differ: the engine's codes are cosine 0, l2 1, inner 2.
  EXPECT_EQ(static_cast<int>(EmbeddingMetric::Cosine), 0);
  EXPECT_EQ(static_cast<int>(EmbeddingMetric::L2), 1);
  EXPECT_EQ(static_cast<int>(EmbeddingMetric::InnerProduct), 2);
  // No metric keeps its number across the two enums: cosine goes 0 to 2, l2 1 to 0, inner 2 to 1,
  // so a plain cast would turn cosine into L2.
  EXPECT_EQ(static_cast<int>(to_ann_metric(EmbeddingMetric::Cosine)), 2);
  EXPECT_EQ(static_cast<int>(to_ann_metric(EmbeddingMetric::L2)), 0);
  EXPECT_EQ(static_cast<int>(to_ann_metric(EmbeddingMetric::InnerProduct)), 1);
}

TEST(EmbeddingMetricTest, StoredWordsMatchByteForByte) {
  // No case folding, trimming or aliases: "inner " fails for its trailing space, and the empty
  // word is an error, not a default.
  for (std::string_view word : {"Cosine", "L2", "inner ", "", "ip"}) {
    auto parsed = parse_stored_metric(word);
    ASSERT_FALSE(parsed.has_value()) << word;
    EXPECT_EQ(parsed.error().message(), fmt::format("unknown stored metric '{}'", word));
  }
}

}  // namespace
}  // namespace keldorn::mem

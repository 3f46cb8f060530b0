/*
 * Tests the mock embedder, which hashes each word to a bucket and counts the words per bucket, so
 * the expected vectors can be worked out by hand. A small helper repeats the bucket rule, and the
 * hash is checked separately against known values. Other tests cover word splitting, a dimension
 * of zero, agreement between the query and passage calls, and cancellation. The last two pin the
 * error texts and the metric names.
 */
#include "keldorn-mem/models/mock_embedder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace keldorn::mem {
namespace {

// dim must not be zero, as the remainder would be undefined; the zero-dimension test therefore
// doesn't use this helper.
std::size_t bucket(std::string_view word, std::uint64_t dim) {
  return fnv1a64(word) % dim;
}

// The counts are raw and not scaled to unit length, even with the cosine metric. Small whole
// numbers are exact in float, so they can be compared with ==.
TEST(MockEmbedder, CountsEachWordInItsBucket) {
  MockEmbedder mock(4096, DistanceMetric::Cosine);
  std::vector<std::string_view> texts = {"to be or not to be"};
  auto out = mock.embed_passages(texts);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1u);
  const auto& v = (*out)[0];
  ASSERT_EQ(v.size(), 4096u);
  // The four buckets are distinct at this size (164, 2368, 3236, 3914), so each holds
  // its own word's count.
  EXPECT_EQ(v[bucket("to", 4096)], 2.0f);
  EXPECT_EQ(v[bucket("be", 4096)], 2.0f);
  EXPECT_EQ(v[bucket("or", 4096)], 1.0f);
  EXPECT_EQ(v[bucket("not", 4096)], 1.0f);
  // 2 + 2 + 1 + 1 = 6, the number of words in the text, so no word is lost or counted twice.
  float total = 0;
  for (float x : v) total += x;
  EXPECT_EQ(total, 6.0f);
}

TEST(MockEmbedder, HashIsFnv1a64) {
  // Published FNV-1a 64 values.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(MockEmbedder, SharedBucketHoldsTheSum) {
  // At 256 buckets "to" and "or" both land in 164.
  MockEmbedder mock(256, DistanceMetric::L2);
  std::vector<std::string_view> texts = {"to be or not to be"};
  auto out = mock.embed_queries(texts);
  ASSERT_TRUE(out.has_value());
  // 3236 - 12 * 256 = 164, so at this size that bucket meets the one already at 164. It holds 2
  // for "to" plus 1 for "or". In the same way 2368 goes to 64 and 3914 to 74.
  EXPECT_EQ((*out)[0][164], 3.0f);
  EXPECT_EQ((*out)[0][64], 2.0f);
  EXPECT_EQ((*out)[0][74], 1.0f);
}

TEST(MockEmbedder, WordsAreBytesSplitOnlyAtUnicodeWhiteSpace) {
  // The large dimension keeps the words apart. If two words of one text shared a bucket, the
  // counts of 1 below would become 2.
  MockEmbedder mock(1 << 16, DistanceMetric::Cosine);
  std::vector<std::string_view> texts = {
      "\t\u00a0\u3000",          // only White_Space
      "word, Word word",         // punctuation and case make other words
      "x\u2003y\u205fz\u0085w",  // wide spaces separate words
      "a\u200bb",                // zero-width space is not White_Space
  };
  auto out = mock.embed_passages(texts);
  ASSERT_TRUE(out.has_value());
  // A text without words gives a vector of full size holding zeros, not an error.
  for (float x : (*out)[0]) EXPECT_EQ(x, 0.0f);
  const auto& v1 = (*out)[1];
  EXPECT_EQ(v1[bucket("word,", 1 << 16)], 1.0f);
  EXPECT_EQ(v1[bucket("Word", 1 << 16)], 1.0f);
  EXPECT_EQ(v1[bucket("word", 1 << 16)], 1.0f);
  for (std::string_view w : {"x", "y", "z", "w"})
    EXPECT_EQ((*out)[2][bucket(w, 1 << 16)], 1.0f) << w;
  EXPECT_EQ((*out)[3][bucket("a\u200bb", 1 << 16)], 1.0f);
}

TEST(MockEmbedder, ZeroDimensionGivesEmptyVectors) {
  MockEmbedder mock(0, DistanceMetric::Cosine);
  std::vector<std::string_view> texts = {"a", ""};
  auto out = mock.embed_passages(texts);
  ASSERT_TRUE(out.has_value());
  // There is still one vector per text, each of them empty.
  ASSERT_EQ(out->size(), 2u);
  EXPECT_TRUE((*out)[0].empty());
  EXPECT_TRUE((*out)[1].empty());
}

TEST(MockEmbedder, QueriesAndPassagesAgree) {
  MockEmbedder mock(64, DistanceMetric::InnerProduct);
  std::vector<std::string_view> texts = {"alpha beta", "gamma"};
  // value() throws if a call failed, which fails the test, so the results need no separate check.
  EXPECT_EQ(mock.embed_queries(texts).value(), mock.embed_passages(texts).value());
  // A null flag means that the call can't be cancelled; its result must equal that of the plain
  // call.
  EXPECT_EQ(mock.embed_queries_interruptible(texts, nullptr).value(),
            mock.embed_queries(texts).value());
  EXPECT_EQ(mock.model_id(), "mock-fnv1a-bow-v1");
  EXPECT_EQ(mock.dim(), 64u);
  EXPECT_EQ(mock.metric(), DistanceMetric::InnerProduct);
}

// A flag set beforehand must be noticed even when there is no text to work through, so the check
// can't sit only inside a loop over the texts.
TEST(MockEmbedder, SetFlagInterruptsEvenWithNoTexts) {
  MockEmbedder mock(8, DistanceMetric::Cosine);
  buffer::CancelFlag flag{1};
  std::vector<std::string_view> none;
  std::vector<std::string_view> one = {"a"};
  for (auto texts :
       {std::span<const std::string_view>(none), std::span<const std::string_view>(one)}) {
    auto out = mock.embed_passages_interruptible(texts, &flag);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), EmbeddingErrorKind::Interrupted);
  }
  // The same flag is cleared and used again: with no texts and no cancellation the result is an
  // empty list, not an error.
  flag = 0;
  auto empty = mock.embed_queries_interruptible(none, &flag);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(EmbeddingError, DisplayTexts) {
  EXPECT_EQ(EmbeddingError::interrupted().display(), "embedding operation interrupted");
  EXPECT_EQ(EmbeddingError::backend("x").display(), "embedding backend error: x");
  // Formatting the error directly must give the same text as display().
  EXPECT_EQ(fmt::format("{}", EmbeddingError::backend("x")), "embedding backend error: x");
}

TEST(DistanceMetric, NamesAndCodes) {
  EXPECT_EQ(distance_metric_name(DistanceMetric::Cosine), "Cosine");
  EXPECT_EQ(distance_metric_name(DistanceMetric::L2), "L2");
  EXPECT_EQ(distance_metric_name(DistanceMetric::InnerProduct), "InnerProduct");
  // Pins the numeric code, so reordering the enumerators or putting a new one before InnerProduct
  // fails here.
  EXPECT_EQ(static_cast<int>(DistanceMetric::InnerProduct), 2);
}

}  // namespace
}  // namespace keldorn::mem

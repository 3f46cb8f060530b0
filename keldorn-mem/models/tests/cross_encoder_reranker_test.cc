/*
 * Scores query and passage pairs with a reranker built from the tiny BERT fixture, and compares
 * the raw logits with reference values held beside that model. Each test gets its reranker from
 * the load helper, which may swap in another tokenizer or other weights, and asserts it is
 * non-null before use. The numpy comparison is shared by the plain test and the truncation test.
 * The remaining tests cover batches against single passages, an empty passage list, cancellation
 * at each check point, and a weight made infinite on purpose.
 */
#include "keldorn-mem/models/cross_encoder_reranker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "keldorn-mem/models/model_loaders.h"
#include "keldorn-mem/models/safetensors.h"
#include "keldorn-mem/models/tests/tiny_bert_fixture.h"
#include "keldorn-mem/models/tests/tokenizer_cases.h"

namespace keldorn::mem {
namespace {

using testing::tiny_bert;

// A null tokenizer means the fixture's own. A failed load is recorded as a non-fatal failure and
// gives a null pointer, so the caller has to assert on the result before it dereferences it. The
// streamed r.error() is evaluated only when the expectation fails.
std::unique_ptr<CrossEncoderReranker> load(const ByteBuffer& weights,
                                           const ByteBuffer* tokenizer = nullptr) {
  const auto& m = tiny_bert();
  auto r = load_reranker(m.config, tokenizer ? *tokenizer : m.tokenizer, weights);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(*r) : nullptr;
}

// The tolerance is absolute up to magnitude 1 and relative above it: an expected logit of -8
// allows 8e-5, one of 0.2 allows 1e-5.
void expect_logit(float actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-5 * std::max(1.0, std::abs(expected))) << what;
}

// Logits are matched to pair cases by index, so both lists must keep the same order. An ASSERT in
// here returns from this helper only; the calling test carries on.
void expect_pairs_match_numpy(const CrossEncoderReranker& reranker) {
  const auto& cases = testing::pair_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string_view> passages = {cases[i].passage};
    auto scores = reranker.rerank(cases[i].query, passages);
    ASSERT_TRUE(scores) << scores.error().display();
    ASSERT_EQ(scores->size(), 1u);
    expect_logit((*scores)[0], tiny_bert().logits.at(i), cases[i].name);
  }
}

TEST(CrossEncoderReranker, RawLogitsMatchNumpyOnEveryPair) {
  auto reranker = load(tiny_bert().weights_bert);
  ASSERT_TRUE(reranker);
  EXPECT_EQ(reranker->model_id(), "ms-marco-MiniLM-L-6-v2");
  expect_pairs_match_numpy(*reranker);
}

// The pair over 512 tokens is cut at 512 even when tokenizer.json asks for 128.
TEST(CrossEncoderReranker, TruncatesPairsAt512WhateverTheTokenizerFileSays) {
  std::string json = testing::tokenizer_json();
  const std::string from = "\"truncation\": null";
  // Checked first because replace would throw on npos, and because a silent miss would leave the
  // test running with no truncation setting at all.
  ASSERT_NE(json.find(from), std::string::npos);
  json.replace(
      json.find(from), from.size(),
      R"("truncation": {"direction": "Right", "max_length": 128, "strategy": "LongestFirst", "stride": 0})");
  const ByteBuffer tokenizer = testing::bytes_of(json);
  auto reranker = load(tiny_bert().weights_bert, &tokenizer);
  ASSERT_TRUE(reranker);
  expect_pairs_match_numpy(*reranker);
}

// Joined by single spaces, none at the ends: ("world", 3) gives "world world world", and n = 0
// gives an empty string.
std::string repeated(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(CrossEncoderReranker, SeventeenPassagesScoreInPassageOrderAsEachAlone) {
  auto reranker = load(tiny_bert().weights_bert);
  ASSERT_TRUE(reranker);
  std::vector<std::string> texts;
  // Odd counts repeat "world", even ones "the cafe"; the last count, 0, makes an empty passage.
  // Lengths are mixed and some passages are equal, so a score put in the wrong place tends to
  // show.
  for (int n : {5, 1, 9, 3, 3, 7, 2, 8, 4, 6, 1, 20, 2, 5, 9, 3, 0})
    texts.push_back(repeated(n % 2 ? "world" : "the cafe", n));
  // Views are taken only once texts is full: a later push_back could move the strings and leave
  // the views dangling.
  std::vector<std::string_view> passages(texts.begin(), texts.end());
  auto all = reranker->rerank("hello good", passages);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 17u);
  for (std::size_t i = 0; i < passages.size(); ++i) {
    std::vector<std::string_view> one = {passages[i]};
    auto alone = reranker->rerank("hello good", one);
    ASSERT_TRUE(alone);
    EXPECT_NEAR((*all)[i], (*alone)[0], 1e-6 * std::max(1.0f, std::abs((*alone)[0])))
        << "passage " << i;
  }
}

TEST(CrossEncoderReranker, NoPassagesScoreNothingUnlessCancelled) {
  auto reranker = load(tiny_bert().weights_bert);
  ASSERT_TRUE(reranker);
  auto none = reranker->rerank("hello", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A flag that is already set wins over the empty result that the same call gives without one.
  buffer::CancelFlag flag{1};
  auto cancelled = reranker->rerank_interruptible("hello", {}, &flag);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), EmbeddingErrorKind::Interrupted);
}

TEST(CrossEncoderReranker, CancellationAtEachCheckInterrupts) {
  auto reranker = load(tiny_bert().weights_bert);
  ASSERT_TRUE(reranker);
  std::vector<std::string> texts;
  for (int i = 0; i < 17; ++i) texts.push_back(repeated("world", i));
  std::vector<std::string_view> passages(texts.begin(), texts.end());
  // An uncancelled run counts the checks first: 1 + 34 + 8 + 3 = 46. The loop below then cancels
  // at each of them in turn.
  std::size_t checks = 0;
  reranker->set_cancellation_observer([&](std::size_t) { ++checks; });
  ASSERT_TRUE(reranker->rerank("hello", passages));
  // One first, two per pair while encoding, four per batch, and three at the end.
  ASSERT_EQ(checks, 1 + 17 * 2 + 2 * 4 + 3);
  for (std::size_t k = 0; k < checks; ++k) {
    buffer::CancelFlag flag{0};
    // A new observer is installed for each k because it captures that pass's flag by reference. At
    // the last check, k = 45, the call can be interrupted only if the flag is read after the
    // observer has run.
    reranker->set_cancellation_observer([&](std::size_t i) {
      if (i == k) flag.store(1);
    });
    auto r = reranker->rerank_interruptible("hello", passages, &flag);
    ASSERT_FALSE(r) << "check " << k;
    EXPECT_EQ(r.error().kind(), EmbeddingErrorKind::Interrupted) << "check " << k;
  }
}

TEST(CrossEncoderReranker, NonFiniteScoreIsABackendErrorNamingTheModel) {
  const ByteBuffer& weights = tiny_bert().weights_bert;
  ByteBuffer poisoned = weights;
  auto file = SafetensorsFile::open(testing::to_vector(weights));
  ASSERT_TRUE(file);
  const TensorInfo* bias = file->find("classifier.bias");
  ASSERT_NE(bias, nullptr);
  std::uint64_t header = 0;
  // The length is little-endian, so the bytes are folded from the highest down: 0x10, 0x02 and six
  // zeros give 0x0210 = 528.
  for (int i = 7; i >= 0; --i) header = (header << 8) | weights[i];
  const float inf = INFINITY;
  // The tensor's begin counts from the end of the header, hence the 8 length bytes and the header
  // are added. The offset was found in an unchanged copy and holds here because only four data
  // bytes differ.
  std::memcpy(poisoned.data() + 8 + header + bias->begin, &inf, sizeof inf);
  auto reranker = load(poisoned);
  // Loading accepts the infinite weight; the error appears only when a score is computed.
  ASSERT_TRUE(reranker);
  std::vector<std::string_view> passages = {"world", "ok"};
  auto scores = reranker->rerank("hello", passages);
  ASSERT_FALSE(scores);
  EXPECT_EQ(scores.error().display(),
            "embedding backend error: ms-marco-MiniLM-L-6-v2: model produced a non-finite output");
}

}  // namespace
}  // namespace keldorn::mem

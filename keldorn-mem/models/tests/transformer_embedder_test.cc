/*
 * Runs the embedder on tiny seeded BERT and ModernBERT models and compares its vectors with those
 * computed by numpy. The load helper builds an embedder from the shared fixture and a spec, and
 * the tests vary one thing at a time: the weights file, pooling, prefix, padding id, tokenizer or
 * cancellation flag. Several tests rely on exact token counts, which follow from the shared
 * vocabulary and the fixture's truncation length of 24. Inputs pass as string views, so the
 * strings behind them have to outlive each call.
 */
#include "keldorn-mem/models/transformer_embedder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "keldorn-mem/models/model_loaders.h"
#include "keldorn-mem/models/pipeline_identity.h"
#include "keldorn-mem/models/tests/tiny_bert_fixture.h"
#include "keldorn-mem/models/tests/tokenizer_cases.h"

namespace keldorn::mem {
namespace {

using testing::tiny_bert;
using testing::TinyBert;

// Every component within `rel` of the reference, relative to the reference vector's
// largest component, so that components near zero are held to the vector's scale.
void expect_near_reference(const std::vector<float>& actual, const std::vector<double>& expected,
                           double rel, const std::string& what) {
  // Sizes are asserted first because the loop indexes both vectors by the first one's length.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  double scale = 0;
  // One tolerance serves the whole vector: with a largest component of 2 and rel 1e-5, each
  // component may be off by 2e-5. A reference of zeros only would demand exact equality.
  for (double e : expected) scale = std::max(scale, std::abs(e));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], rel * scale) << what << " component " << i;
  }
}

// Without a config, the fixture's BERT config is used. A failed load is recorded here and returned
// as null, so callers must assert on the pointer before using it.
std::unique_ptr<TransformerEmbedder> load(const ByteBuffer& weights, EmbeddingSpec spec,
                                          const ByteBuffer* config = nullptr) {
  const TinyBert& m = tiny_bert();
  auto e = load_embedder(config ? *config : m.config, m.tokenizer, weights, std::move(spec));
  EXPECT_TRUE(e) << e.error();
  return e ? std::move(*e) : nullptr;
}

// The views point into the given strings, so the vector must stay alive and unchanged while they
// are used.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// Replaces the first occurrence only. If the text is not there, the test is marked as failed and
// the input comes back unchanged; the second check is needed because replace throws when given
// npos.
std::string config_with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Words are joined by single spaces, and a count of zero gives an empty string.
std::string repeated_words(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

struct ReferenceCase {
  const char* name;
  // A pointer to a member names the weights without touching the fixture, so the table of cases
  // can be built without running the generator; the test itself fetches the buffer.
  const ByteBuffer TinyBert::*weights;
  Pooling pooling;
  bool normalize;
  EncoderArchitecture architecture = EncoderArchitecture::Bert;
};

class MatchesNumpy : public ::testing::TestWithParam<ReferenceCase> {};

// All texts of the table in one call: one padded batch, so each also shows that padding
// and its neighbours leave a text's vector alone.
TEST_P(MatchesNumpy, OnEveryTextOfTheTable) {
  const auto& c = GetParam();
  const bool modern = c.architecture == EncoderArchitecture::ModernBert;
  auto spec = testing::tiny_spec(c.pooling, c.normalize);
  spec.architecture = c.architecture;
  // A null config makes load fall back to the BERT one, so only ModernBERT has to supply its own.
  auto embedder = load(tiny_bert().*c.weights, spec, modern ? &tiny_bert().modern_config : nullptr);
  ASSERT_TRUE(embedder);
  std::vector<std::string> texts;
  for (const auto& t : testing::text_cases()) texts.push_back(t.text);
  auto out = embedder->embed_passages(views(texts));
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Reference vectors are matched to texts by index, so they depend on the order of text_cases.
    // The three BERT weight files share one set of references, which holds the f16 file to the
    // same tolerance as the f32 one.
    const auto& g = (modern ? tiny_bert().modern_embeddings : tiny_bert().embeddings).at(i);
    const auto& want = c.pooling == Pooling::Mean ? (c.normalize ? g.mean_normalized : g.mean)
                                                  : (c.normalize ? g.cls_normalized : g.cls);
    expect_near_reference((*out)[i], want, 1e-5, testing::text_cases()[i].name);
  }
}

// Each weights file is crossed with both poolings and with normalisation on and off: three BERT
// files give 12 cases and two ModernBERT files give 8, so 20 in all.
std::vector<ReferenceCase> reference_cases() {
  std::vector<ReferenceCase> out;
  for (auto [name, weights] :
       {std::pair{"F32", &TinyBert::weights}, std::pair{"F16", &TinyBert::weights_f16},
        std::pair{"BertRooted", &TinyBert::weights_bert}}) {
    out.push_back({name, weights, Pooling::Mean, false});
    out.push_back({name, weights, Pooling::Mean, true});
    out.push_back({name, weights, Pooling::Cls, false});
    out.push_back({name, weights, Pooling::Cls, true});
  }
  // ModernBERT checkpoints stored with and without their "model." root.
  for (auto [name, weights] :
       {std::pair{"ModernBert", &TinyBert::modern_weights},
        std::pair{"ModernBertUnrooted", &TinyBert::modern_weights_unrooted}}) {
    for (Pooling pooling : {Pooling::Mean, Pooling::Cls}) {
      for (bool normalize : {false, true})
        out.push_back({name, weights, pooling, normalize, EncoderArchitecture::ModernBert});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(TinyBert, MatchesNumpy, ::testing::ValuesIn(reference_cases()),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                           // The weights name alone occurs four times, so pooling and
                           // normalisation are added to keep test names unique, as in
                           // "F32_MeanRaw".
                           return fmt::format("{}_{}{}", info.param.name,
                                              info.param.pooling == Pooling::Mean ? "Mean" : "Cls",
                                              info.param.normalize ? "Normalized" : "Raw");
                         });

TEST(TransformerEmbedder, ReportsDimMetricAndPipelineModelId) {
  const TinyBert& m = tiny_bert();
  auto spec = testing::tiny_spec(Pooling::Mean, true);
  spec.metric = DistanceMetric::InnerProduct;
  auto embedder = load(m.weights, spec);
  ASSERT_TRUE(embedder);
  EXPECT_EQ(embedder->dim(), 32u);
  EXPECT_EQ(embedder->metric(), DistanceMetric::InnerProduct);
  // The spec was passed to load by value, so the expected identity is computed from the same
  // settings, metric included.
  EXPECT_EQ(
      embedder->model_id(),
      format_model_id("tiny-bert", pipeline_identity(m.config, m.tokenizer, m.weights, spec)));
  // Comparing with format_model_id would still pass if the format itself changed; the literal
  // prefix pins it.
  EXPECT_TRUE(embedder->model_id().starts_with("tiny-bert@keldorn-native-v1-p1:"));
}

// Seventeen texts make two batches: the sixteen shortest, then the longest alone.
TEST(TransformerEmbedder, SeventeenTextsComeBackInInputOrderAsEachAlone) {
  auto embedder = load(tiny_bert().weights, testing::tiny_spec(Pooling::Mean, false));
  ASSERT_TRUE(embedder);
  std::vector<std::string> texts;
  // Lengths are deliberately out of order, so sorting for the batches has to be undone in the
  // results. Even counts use a two-word phrase: 20 of them make 40 tokens, cut to 22 plus the two
  // special ones, which is still the longest text. The final 0 is an empty text with only its
  // special tokens.
  for (int n : {5, 1, 9, 3, 3, 7, 2, 8, 4, 6, 1, 20, 2, 5, 9, 3, 0})
    texts.push_back(repeated_words(n % 2 ? "hello" : "the cafe", n));
  auto all = embedder->embed_passages(views(texts));
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 17u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Encoded alone, a text has no padding and no neighbours, which makes it the reference for its
    // vector from the batch.
    std::vector<std::string_view> one = {texts[i]};
    auto alone = embedder->embed_passages(one);
    ASSERT_TRUE(alone);
    ASSERT_EQ((*alone)[0].size(), (*all)[i].size());
    for (std::size_t d = 0; d < (*all)[i].size(); ++d)
      EXPECT_NEAR((*all)[i][d], (*alone)[0][d], 1e-6) << "text " << i << " component " << d;
  }
}

TEST(TransformerEmbedder, NoTextsRunNothingUnlessCancelled) {
  auto embedder = load(tiny_bert().weights, testing::tiny_spec(Pooling::Mean, true));
  ASSERT_TRUE(embedder);
  auto none = embedder->embed_queries({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The flag is set before the call, which shows that cancellation is checked even when there is
  // nothing to embed.
  buffer::CancelFlag flag{1};
  auto cancelled = embedder->embed_queries_interruptible({}, &flag);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), EmbeddingErrorKind::Interrupted);
}

TEST(TransformerEmbedder, PrefixIsJoinedWithoutSeparator) {
  auto spec = testing::tiny_spec(Pooling::Mean, false);
  // "play" and "ing" joined directly give the word "playing", ids 17 and 18. With a space between
  // them, "ing" is a word of its own and unknown, since the vocabulary has only "##ing", so the
  // vector must differ.
  spec.query_prefix = "play";
  auto embedder = load(tiny_bert().weights, spec);
  ASSERT_TRUE(embedder);
  std::vector<std::string_view> suffix = {"ing"}, joined = {"playing"}, spaced = {"play ing"};
  auto query = embedder->embed_queries(suffix);
  auto passage = embedder->embed_passages(joined);
  auto apart = embedder->embed_passages(spaced);
  ASSERT_TRUE(query && passage && apart);
  EXPECT_EQ((*query)[0], (*passage)[0]);
  EXPECT_NE((*query)[0], (*apart)[0]);
}

TEST(TransformerEmbedder, TextBeyondMaxLengthDependsOnlyOnItsKeptTokens) {
  auto embedder = load(tiny_bert().weights, testing::tiny_spec(Pooling::Mean, true));
  ASSERT_TRUE(embedder);
  // Eleven repetitions are 22 tokens, and with [CLS] and [SEP] exactly the limit of 24. All four
  // words added to the second text therefore fall away, and the equality can be exact. The third
  // text is the first 11 characters, "hello world"; its different vector shows that the match is
  // not trivial.
  const std::string kept = repeated_words("hello world", 11);
  std::vector<std::string> texts = {kept, kept + " the cafe is good", kept.substr(0, 11)};
  auto out = embedder->embed_passages(views(texts));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0], (*out)[1]);
  EXPECT_NE((*out)[0], (*out)[2]);
}

TEST(TransformerEmbedder, BertPadsWithZeroAndPadWhateverTheConfigSays) {
  std::string config(tiny_bert().config.begin(), tiny_bert().config.end());
  const std::string from = "\"pad_token_id\": 0";
  // If the fixture's config were written differently, the replacement below would have nothing to
  // change, so its text is asserted first.
  ASSERT_NE(config.find(from), std::string::npos);
  config.replace(config.find(from), from.size(), "\"pad_token_id\": 1");
  const ByteBuffer bytes = testing::bytes_of(config);
  auto embedder = load(tiny_bert().weights, testing::tiny_spec(Pooling::Mean, true), &bytes);
  ASSERT_TRUE(embedder);
  std::vector<std::string_view> texts = {"hello", "hello world"};
  auto padded = embedder->tokenizer().encode_batch(texts);
  ASSERT_TRUE(padded);
  // "hello" has three ids and its neighbour four, so the last one is a pad. It has to be 0,
  // although the config now names 1, which is [UNK] in the vocabulary.
  EXPECT_EQ((*padded)[0].ids, (std::vector<std::uint32_t>{2, 13, 3, 0}));
  EXPECT_EQ((*padded)[0].tokens.back(), "[PAD]");
  EXPECT_EQ((*padded)[0].attention_mask.back(), 0u);
}

// ModernBERT pads with its config's pad_token_id and that id's token text, or "[PAD]"
// when the tokenizer has no token for it.
TEST(TransformerEmbedder, ModernBertPadsWithItsConfigsPadId) {
  std::string config(tiny_bert().modern_config.begin(), tiny_bert().modern_config.end());
  // Id 4 has a token in the vocabulary, and its text is used; 99 lies beyond the forty tokens, so
  // the text falls back to "[PAD]" while the id stays 99.
  for (auto [id, token] : {std::pair{4u, "[MASK]"}, std::pair{99u, "[PAD]"}}) {
    const ByteBuffer bytes = testing::bytes_of(
        config_with(config, "\"pad_token_id\": 0", fmt::format("\"pad_token_id\": {}", id)));
    auto spec = testing::tiny_spec(Pooling::Mean, true);
    spec.architecture = EncoderArchitecture::ModernBert;
    auto embedder = load(tiny_bert().modern_weights, spec, &bytes);
    ASSERT_TRUE(embedder);
    std::vector<std::string_view> texts = {"hello", "hello world"};
    auto padded = embedder->tokenizer().encode_batch(texts);
    ASSERT_TRUE(padded);
    EXPECT_EQ((*padded)[0].ids.back(), id);
    EXPECT_EQ((*padded)[0].tokens.back(), token);
  }
}

// A NaN planted in the last layer norm's bias reaches every output vector.
ByteBuffer with_nan_in(const ByteBuffer& weights, const std::string& tensor) {
  ByteBuffer out = weights;
  auto file = SafetensorsFile::open(testing::to_vector(weights));
  EXPECT_TRUE(file);
  const TensorInfo* t = file ? file->find(tensor) : nullptr;
  EXPECT_NE(t, nullptr) << tensor;
  // Without the tensor there is no offset to write to, so the weights come back unchanged after
  // the failure is recorded.
  if (t == nullptr) return out;
  // A safetensors file begins with the length of its JSON header as eight little-endian bytes, so
  // the loop goes from the last byte down: 0x10, 0x01 and six zeros give 0x0110, or 272.
  std::uint64_t header = 0;
  for (int i = 7; i >= 0; --i) header = (header << 8) | weights[i];
  const float nan = std::nanf("");
  // Tensor offsets count from the end of the header, hence the 8 bytes of length and the header
  // itself in front. Four bytes are written, so the tensor must be stored as f32.
  std::memcpy(out.data() + 8 + header + t->begin, &nan, sizeof nan);
  return out;
}

TEST(TransformerEmbedder, NonFiniteOutputIsABackendErrorNamingTheModel) {
  // The tiny model has two layers, so layer 1 is the last. The name has no "bert." root and fits
  // only the weights file used here.
  auto embedder = load(with_nan_in(tiny_bert().weights, "encoder.layer.1.output.LayerNorm.bias"),
                       testing::tiny_spec(Pooling::Cls, true));
  ASSERT_TRUE(embedder);
  std::vector<std::string_view> texts = {"hello", "world"};
  auto out = embedder->embed_passages(texts);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), EmbeddingErrorKind::Backend);
  EXPECT_EQ(out.error().display(), fmt::format("embedding backend error: {}: model produced a "
                                               "non-finite output",
                                               embedder->model_id()));
}

// Without a post-processor an empty text has no tokens at all: a clear error, not a
// pooled vector read from nowhere.
TEST(TransformerEmbedder, TextsWithNoTokensAreRefused) {
  const ByteBuffer tokenizer =
      testing::bytes_of(testing::tokenizer_json({.post_processor = "null"}));
  auto e = load_embedder(tiny_bert().config, tokenizer, tiny_bert().weights,
                         testing::tiny_spec(Pooling::Cls, true));
  ASSERT_TRUE(e) << e.error();
  std::vector<std::string_view> texts = {"", ""};
  auto out = (*e)->embed_passages(texts);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(),
            "embedding backend error: cannot encode a batch whose sequences hold no tokens");
  // Next to "hello" the empty text is padded to one token, so the batch is no longer without
  // tokens and the call succeeds. Only the length of the empty text's vector is checked.
  std::vector<std::string_view> mixed = {"", "hello"};
  auto padded = (*e)->embed_passages(mixed);
  ASSERT_TRUE(padded) << padded.error().display();
  EXPECT_EQ((*padded)[0].size(), 32u);
}

// The calls' checks are counted once uncancelled; then the flag is set at each of them
// in turn, and each stops the call with Interrupted.
template <class Model, class Call>
void expect_every_check_interrupts(Model& model, const Call& call, std::size_t expected) {
  std::size_t checks = 0;
  model.set_cancellation_observer([&](std::size_t) { ++checks; });
  ASSERT_TRUE(call(nullptr));
  // The exact count is part of the test: adding or removing a check in the embedder fails here
  // until the caller's expected number is updated.
  ASSERT_EQ(checks, expected);
  for (std::size_t k = 0; k < checks; ++k) {
    buffer::CancelFlag flag{0};
    // The flag is set from inside the k-th check, so the call must notice it at that point or
    // later. This relies on the index passed to the observer starting from zero again for every
    // call.
    model.set_cancellation_observer([&](std::size_t i) {
      if (i == k) flag.store(1);
    });
    auto r = call(&flag);
    ASSERT_FALSE(r) << "check " << k;
    EXPECT_EQ(r.error().kind(), EmbeddingErrorKind::Interrupted) << "check " << k;
  }
  // The last observer refers to locals of the loop that no longer exist, so it is removed before
  // the model is used again.
  model.set_cancellation_observer({});
}

TEST(TransformerEmbedder, CancellationAtEachCheckInterrupts) {
  auto embedder = load(tiny_bert().weights, testing::tiny_spec(Pooling::Mean, true));
  ASSERT_TRUE(embedder);
  std::vector<std::string> texts;
  // Lengths run from 0 to 16 words, at most 18 ids with the special tokens, so none is truncated.
  // Seventeen texts need a second batch, and the sum below comes to 63 checks.
  for (int i = 0; i < 17; ++i) texts.push_back(repeated_words("hello", i));
  const auto v = views(texts);
  // Two before tokenising, two per text while tokenising, four per batch (two batches),
  // one after them, one per vector checked and one last.
  expect_every_check_interrupts(
      *embedder, [&](CancelFlag flag) { return embedder->embed_passages_interruptible(v, flag); },
      2 + 17 * 2 + 2 * 4 + 1 + 17 + 1);
}

}  // namespace
}  // namespace keldorn::mem

/*
 * Loads a tiny generated model through load_embedder and load_reranker and checks either that it
 * loads or that the error names the right fault. The cases are LoadCase rows whose config and
 * weights default to the intact model, so a row overrides just the inputs it is about. Two
 * parameterised tests turn a row into a loader call and compare the start of the error text. Small
 * helpers build the faulty inputs by editing the config as text or by writing safetensors bytes by
 * hand. Two separate tests cover truncated weights and which fault is reported when several inputs
 * are bad.
 */
#include "keldorn-mem/models/model_loaders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "keldorn-mem/models/tests/tiny_bert_fixture.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace keldorn::mem {
namespace {

using testing::tiny_bert;
using testing::TinyBert;

// The config is kept as bytes; the cases need it as text so that replaced() can edit it.
std::string config_text() {
  return std::string(tiny_bert().config.begin(), tiny_bert().config.end());
}

// Changes the first occurrence only. If the pattern is absent, the running test gets a failure
// that prints the pattern, so a case cannot quietly go on with an unedited config after the
// generated text changes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE does not stop the function, and std::string::replace throws std::out_of_range when
  // given npos, hence the second check.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The tiny model's config as the sixteen-value array, optional fields included.
constexpr const char* kTinyConfigArray =
    "[40, 32, 2, 4, 64, \"gelu\", 0.1, 512, 2, 0.02, 1e-12, 0, \"absolute\", false, null, null]";

// A two-tensor safetensors file whose second tensor's bytes overlap the first's.
ByteBuffer overlapping_weights() {
  // Each tensor is consistent on its own: two F32 values take 8 bytes, and both ranges are 8 bytes
  // long. Only bytes 4 to 8, claimed by both, are wrong, so no other check should fire first.
  const std::string header = R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},)"
                             R"( "b": {"dtype": "F32", "shape": [2], "data_offsets": [4, 12]}})";
  ByteBuffer bytes;
  // A safetensors file opens with its header length as 8 little-endian bytes. A length of 300
  // (0x012c) would come out as 2c 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  // Twelve data bytes reach the end offset of b, so its range lies inside the data.
  bytes.resize(bytes.size() + 12, 0);
  return bytes;
}

// Every tensor of the tiny model's layout with hidden and intermediate size 0.
ByteBuffer zero_width_weights() {
  // Builds a file that agrees with a config of zero widths, so that the loader has no shape
  // mismatch to report and must refuse the widths themselves.
  std::string header = "{";
  auto add = [&](const std::string& name, const std::string& shape) {
    // Doubled braces are literal braces to fmt. The header holds just "{" on the first call, which
    // is how the first entry goes without a leading comma. Every range is [0, 0] because a shape
    // with a zero dimension needs no bytes.
    header += fmt::format(R"({}"{}": {{"dtype": "F32", "shape": [{}], "data_offsets": [0, 0]}})",
                          header.size() > 1 ? ", " : "", name, shape);
  };
  add("embeddings.word_embeddings.weight", "40, 0");
  add("embeddings.position_embeddings.weight", "512, 0");
  add("embeddings.token_type_embeddings.weight", "2, 0");
  add("embeddings.LayerNorm.weight", "0");
  add("embeddings.LayerNorm.bias", "0");
  // Two layers, as in the tiny config. Each adds 6 dense and 2 norm parts with a weight and a
  // bias, 16 tensors, so the header lists 5 + 2 * 16 = 37.
  for (int n = 0; n < 2; ++n) {
    const std::string l = fmt::format("encoder.layer.{}", n);
    for (const char* part :
         {".attention.self.query", ".attention.self.key", ".attention.self.value",
          ".attention.output.dense", ".intermediate.dense", ".output.dense"}) {
      // Both dimensions are 0 for every dense weight here, since hidden and intermediate size are
      // both zero.
      add(l + part + ".weight", "0, 0");
      add(l + part + ".bias", "0");
    }
    for (const char* norm : {".attention.output.LayerNorm", ".output.LayerNorm"}) {
      add(l + norm + ".weight", "0");
      add(l + norm + ".bias", "0");
    }
  }
  // No data section follows: the tensors cover 0 bytes, and the file ends with its header.
  header += "}";
  ByteBuffer bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  return bytes;
}

// One row of the loader tables. Config and weights are callables because the table is built when
// gtest registers the tests; the tiny model is then generated or read only once a test body calls
// them, and a failed edit in replaced() is charged to that test. Designated initialisers must
// follow the order of the fields, so a new field's place matters to the rows.
struct LoadCase {
  const char* name;
  std::function<std::string()> config = config_text;
  std::function<ByteBuffer()> weights = [] { return tiny_bert().weights; };
  EncoderArchitecture architecture = EncoderArchitecture::Bert;
  // Empty: loads; else the start of the failure message.
  std::string error = {};
};

class LoadEmbedder : public ::testing::TestWithParam<LoadCase> {};

// Runs one row against load_embedder. The tokenizer is always the intact one, so a failure must
// come from the config, the weights or the architecture in the spec.
TEST_P(LoadEmbedder, LoadsOrNamesTheFault) {
  const auto& c = GetParam();
  auto spec = testing::tiny_spec(Pooling::Mean, true);
  spec.architecture = c.architecture;
  const ByteBuffer config = testing::bytes_of(c.config());
  auto embedder = load_embedder(config, tiny_bert().tokenizer, c.weights(), spec);
  // An empty error means the row must load. ASSERT_TRUE has to come before the dereference, and
  // the expected dimension 32 is the hidden size of the tiny config.
  if (c.error.empty()) {
    ASSERT_TRUE(embedder) << embedder.error();
    EXPECT_EQ((*embedder)->dim(), 32u);
    return;
  }
  ASSERT_FALSE(embedder);
  // Only the start is compared, so rows can stop before line and column numbers that depend on the
  // layout of the generated JSON.
  EXPECT_TRUE(embedder.error().starts_with(c.error)) << embedder.error();
}

// Some rows work in pairs. The bert-rooted weights load with the config as generated, but once
// model_type is removed the loader looks for the unprefixed tensor name and fails. The
// sixteen-value array loads, while dropping one null gives the length error for 15. The ModernBert
// row shows that the architecture in the spec decides which config fields are required. Row names
// become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    TinyBert, LoadEmbedder,
    ::testing::Values(
        LoadCase{.name = "AsGenerated"},
        LoadCase{.name = "SixteenValueArray",
                 .config = [] { return std::string(kTinyConfigArray); }},
        LoadCase{.name = "TrailingWhiteSpace", .config = [] { return config_text() + "\n \n"; }},
        LoadCase{.name = "FifteenValueArray",
                 .config = [] { return replaced(kTinyConfigArray, ", null, null]", ", null]"); },
                 .error = "invalid length 15, expected struct Config with 16 elements at line 1 "
                          "column "},
        LoadCase{.name = "MissingPadTokenId",
                 .config = [] { return replaced(config_text(), "\"pad_token_id\": 0,", ""); },
                 .error = "missing field `pad_token_id` at line "},
        LoadCase{.name = "DuplicateHiddenSize",
                 .config =
                     [] {
                       // The repeated key has the same value, so a parser that kept either one
                       // would load the model; the row passes only if the repetition itself is
                       // refused.
                       return replaced(config_text(), "\"hidden_size\": 32,",
                                       "\"hidden_size\": 32, \"hidden_size\": 32,");
                     },
                 .error = "duplicate field `hidden_size` at line "},
        LoadCase{.name = "SecondObject",
                 .config = [] { return config_text() + "\n{}"; },
                 .error = "trailing characters at line "},
        LoadCase{.name = "ModernBertSpecOnBertConfig",
                 .architecture = EncoderArchitecture::ModernBert,
                 .error = "missing field `global_attn_every_n_layers` at line "},
        LoadCase{.name = "BertRootWithModelType",
                 .weights = [] { return tiny_bert().weights_bert; }},
        LoadCase{.name = "BertRootWithoutModelType",
                 .config = [] { return replaced(config_text(), "\"model_type\": \"bert\",", ""); },
                 .weights = [] { return tiny_bert().weights_bert; },
                 .error = "cannot find tensor embeddings.word_embeddings.weight"},
        LoadCase{
            .name = "HiddenSizeDisagreesWithWeights",
            .config =
                [] {
                  // 48 still divides by the 4 attention heads, so the head check cannot fire and
                  // the disagreement with the 32-wide weights is what gets reported.
                  return replaced(config_text(), "\"hidden_size\": 32", "\"hidden_size\": 48");
                },
            .error = "shape mismatch for embeddings.word_embeddings.weight: expected [40, 48], "
                     "got [40, 32]"},
        LoadCase{.name = "HeadsDoNotSplitHidden",
                 .config =
                     [] {
                       // 32 divided by 5 leaves 2. The weights still fit the config, as no other
                       // size changes.
                       return replaced(config_text(), "\"num_attention_heads\": 4",
                                       "\"num_attention_heads\": 5");
                     },
                 .error = "hidden_size 32 is not a multiple of num_attention_heads 5"},
        LoadCase{.name = "ZeroWidths",
                 .config =
                     [] {
                       // 0 is a multiple of 4 heads, so the divisibility rule lets a zero width
                       // through; it takes the separate check for positive sizes to stop it.
                       return replaced(
                           replaced(config_text(), "\"hidden_size\": 32", "\"hidden_size\": 0"),
                           "\"intermediate_size\": 64", "\"intermediate_size\": 0");
                     },
                 .weights = zero_width_weights,
                 .error = "hidden_size 0 and intermediate_size 0 must be positive"},
        LoadCase{
            .name = "OverlappingWeights",
            .weights = overlapping_weights,
            .error = "tensor b starts at data byte 4, not at 8: tensors must be contiguous and "
                     "not overlap"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(LoadEmbedder, TruncatedWeightsNameTheTensorThatNoLongerFits) {
  ByteBuffer w = tiny_bert().weights;
  // The header is untouched and still promises the full data length, so a range that ran to the
  // end now goes 4 bytes past it. The message opens with the tensor's name, which is why the test
  // searches inside it.
  w.resize(w.size() - 4);
  auto embedder = load_embedder(tiny_bert().config, tiny_bert().tokenizer, std::move(w),
                                testing::tiny_spec(Pooling::Mean, true));
  ASSERT_FALSE(embedder);
  EXPECT_NE(embedder.error().find("lie outside the"), std::string::npos) << embedder.error();
}

// The model name is checked before any file, and the tokenizer before the config.
TEST(LoadEmbedder, ReportsTheFirstFaultInLoadOrder) {
  // The same unfinished JSON serves as config, tokenizer and weights, so the message alone tells
  // which input was looked at first.
  const ByteBuffer broken = testing::bytes_of("{");
  auto spec = testing::tiny_spec(Pooling::Mean, true);
  spec.model_id = "  ";
  auto no_name = load_embedder(broken, broken, broken, spec);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), "model id must not be empty");

  auto tokenizer_first =
      load_embedder(broken, broken, broken, testing::tiny_spec(Pooling::Mean, true));
  ASSERT_FALSE(tokenizer_first);
  // The expected text comes from the tokenizer itself, so this test pins the order of the checks
  // and not the parser's wording.
  EXPECT_EQ(tokenizer_first.error(), Tokenizer::from_json("{").error());
}

class LoadReranker : public ::testing::TestWithParam<LoadCase> {};

// Same scheme as for the embedder, but the error is an object: each failing row must carry the
// Backend kind as well as the message. No spec is passed, so a row's architecture has no effect
// here.
TEST_P(LoadReranker, LoadsOrNamesTheFault) {
  const auto& c = GetParam();
  const ByteBuffer config = testing::bytes_of(c.config());
  auto reranker = load_reranker(config, tiny_bert().tokenizer, c.weights());
  if (c.error.empty()) {
    ASSERT_TRUE(reranker) << reranker.error().display();
    return;
  }
  ASSERT_FALSE(reranker);
  EXPECT_EQ(reranker.error().kind(), EmbeddingErrorKind::Backend);
  EXPECT_TRUE(reranker.error().message().starts_with(c.error)) << reranker.error().message();
}

// The reranker looks for its encoder under "bert.", so rows that should get past the encoder use
// these weights instead of the default ones.
ByteBuffer bert_rooted() {
  return tiny_bert().weights_bert;
}

// EncoderNotUnderBert leaves the weights at their default, whose encoder tensors have no "bert."
// prefix, and that alone makes it fail.
INSTANTIATE_TEST_SUITE_P(
    TinyBert, LoadReranker,
    ::testing::Values(
        LoadCase{.name = "AsGenerated", .weights = bert_rooted},
        LoadCase{.name = "MissingPadTokenId",
                 .config = [] { return replaced(config_text(), "\"pad_token_id\": 0,", ""); },
                 .weights = bert_rooted,
                 .error = "missing field `pad_token_id` at line "},
        LoadCase{.name = "DuplicateHiddenSize",
                 .config =
                     [] {
                       return replaced(config_text(), "\"hidden_size\": 32,",
                                       "\"hidden_size\": 32, \"hidden_size\": 32,");
                     },
                 .weights = bert_rooted,
                 .error = "duplicate field `hidden_size` at line "},
        // The encoder and the pooler load; the classifier is missing.
        LoadCase{.name = "NoClassifier",
                 .weights =
                     [] {
                       // Calling tiny_bert() for the directory also makes sure that the fixture
                       // has been generated before the file is read.
                       return testing::read_whole_file(tiny_bert().dir +
                                                       "/model_no_classifier.safetensors");
                     },
                 .error = "cannot find tensor classifier.weight"},
        LoadCase{.name = "EncoderNotUnderBert",
                 .error = "cannot find tensor bert.embeddings.word_embeddings.weight"},
        LoadCase{.name = "OverlappingWeights",
                 .weights = overlapping_weights,
                 .error = "tensor b starts at data byte 4"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mem

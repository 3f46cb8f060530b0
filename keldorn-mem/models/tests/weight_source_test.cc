/*
 * Builds small safetensors files in memory and runs the BERT, cross-encoder head and ModernBERT
 * weight checks on them. The shape builders list tensor names and sizes under a root prefix,
 * file_of turns such a list into an opened file, and the tests hand that file to a check together
 * with a config of matching or deliberately wrong sizes. Failures are compared by their exact
 * message, so both the wording and which tensor is reported first are fixed here.
 */
#include "keldorn-mem/models/weight_source.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace keldorn::mem {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace weight_source_test {

using Shapes = std::vector<std::pair<std::string, std::vector<std::uint64_t>>>;

// A safetensors file of zero-filled F16 tensors with the given names and shapes.
SafetensorsFile file_of(const Shapes& tensors) {
  std::string header = "{";
  std::uint64_t at = 0;
  for (const auto& [name, shape] : tensors) {
    // F16 takes two bytes a value, so the byte count starts at 2: shape {3, 2} gives 2 * 3 * 2 =
    // 12, offsets [0, 12], and the next tensor starts at 12.
    std::uint64_t n = 2;
    for (auto d : shape) n *= d;
    if (header.size() > 1) header += ",";
    header += fmt::format(R"("{}": {{"dtype": "F16", "shape": [{}], "data_offsets": [{}, {}]}})",
                          name, fmt::join(shape, ","), at, at + n);
    at += n;
  }
  header += "}";
  std::vector<std::uint8_t> bytes;
  // A safetensors file opens with the header length as eight little-endian bytes, then the JSON,
  // then the data that the offsets count from.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  // By now `at` is the end offset of the last tensor, which is the size of the whole data block.
  bytes.resize(bytes.size() + at, 0);
  auto file = SafetensorsFile::open(std::move(bytes));
  EXPECT_TRUE(file) << file.error();
  return std::move(*file);
}

// H 2, V 3, I 4, one layer, 4 positions, 2 token types.
BertConfig tiny_bert() {
  BertConfig c;
  c.vocab_size = 3;
  c.hidden_size = 2;
  c.num_hidden_layers = 1;
  c.intermediate_size = 4;
  c.max_position_embeddings = 4;
  c.type_vocab_size = 2;
  return c;
}

// The root goes before each name and must bring its own trailing dot. The sizes have to agree with
// tiny_bert.
Shapes bert_tensors(const std::string& root) {
  Shapes s = {{root + "embeddings.word_embeddings.weight", {3, 2}},
              {root + "embeddings.position_embeddings.weight", {4, 2}},
              {root + "embeddings.token_type_embeddings.weight", {2, 2}},
              {root + "embeddings.LayerNorm.weight", {2}},
              {root + "embeddings.LayerNorm.bias", {2}}};
  std::string l = root + "encoder.layer.0";
  for (const char* p : {".attention.self.query", ".attention.self.key", ".attention.self.value",
                        ".attention.output.dense"}) {
    s.push_back({l + p + ".weight", {2, 2}});
    s.push_back({l + p + ".bias", {2}});
  }
  for (const char* p : {".attention.output.LayerNorm", ".output.LayerNorm"}) {
    s.push_back({l + p + ".weight", {2}});
    s.push_back({l + p + ".bias", {2}});
  }
  // Weights are {outputs, inputs}: the intermediate layer widens 2 to 4, so it is {4, 2}, and the
  // output layer goes back with {2, 4}. A bias has one value per output.
  s.push_back({l + ".intermediate.dense.weight", {4, 2}});
  s.push_back({l + ".intermediate.dense.bias", {4}});
  s.push_back({l + ".output.dense.weight", {2, 4}});
  s.push_back({l + ".output.dense.bias", {2}});
  return s;
}

TEST(BertWeights, RootsAndTheModelTypeRetry) {
  auto plain = file_of(bert_tensors(""));
  EXPECT_TRUE(check_bert_weights(WeightSource(plain), tiny_bert(), ""));

  auto prefixed = file_of(bert_tensors("bert."));
  BertConfig typed = tiny_bert();
  // With an empty root the plain names are missing from this file; the model type then supplies
  // the root "bert.", under which they are found.
  typed.model_type = "bert";
  EXPECT_TRUE(check_bert_weights(WeightSource(prefixed), typed, ""));
  auto untyped = check_bert_weights(WeightSource(prefixed), tiny_bert(), "");
  ASSERT_FALSE(untyped);
  EXPECT_EQ(untyped.error(), "cannot find tensor embeddings.word_embeddings.weight");
  // The retry failing too reports the first attempt.
  BertConfig other = tiny_bert();
  other.model_type = "roberta";
  EXPECT_EQ(check_bert_weights(WeightSource(prefixed), other, "").error(),
            "cannot find tensor embeddings.word_embeddings.weight");

  BertConfig wide = tiny_bert();
  // Only the config changes: 3 tokens by hidden size 3 is expected, while the file still holds {3,
  // 2}.
  wide.hidden_size = 3;
  EXPECT_EQ(check_bert_weights(WeightSource(plain), wide, "").error(),
            "shape mismatch for embeddings.word_embeddings.weight: expected [3, 3], got [3, 2]");
}

TEST(BertWeights, CrossEncoderHeadIsReadAfterTheEncoder) {
  Shapes tensors = bert_tensors("bert.");
  tensors.push_back({"bert.pooler.dense.weight", {2, 2}});
  tensors.push_back({"bert.pooler.dense.bias", {2}});
  auto headless = file_of(tensors);
  WeightSource source(headless);
  // Here the root is passed in, so the config needs no model type. The head tensors are still
  // absent, which the encoder check must not mind.
  EXPECT_TRUE(check_bert_weights(source, tiny_bert(), "bert."));
  EXPECT_EQ(check_cross_encoder_head(source, tiny_bert()).error(),
            "cannot find tensor classifier.weight");
  tensors.push_back({"classifier.weight", {1, 2}});
  tensors.push_back({"classifier.bias", {1}});
  auto full = file_of(tensors);
  EXPECT_TRUE(check_cross_encoder_head(WeightSource(full), tiny_bert()));
  // Tensors are read as f32, whatever they were stored as.
  auto t = WeightSource(full).get("classifier.weight", {1, 2});
  ASSERT_TRUE(t);
  // The expected vector stands in parentheses because the preprocessor would otherwise split the
  // macro arguments at the comma inside the braces.
  EXPECT_EQ(std::vector<float>(t->values.begin(), t->values.end()),
            (std::vector<float>{0.0f, 0.0f}));
}

Shapes modernbert_tensors(const std::string& root) {
  Shapes s = {{root + "embeddings.tok_embeddings.weight", {3, 2}},
              {root + "embeddings.norm.weight", {2}}};
  for (int n = 0; n < 2; ++n) {
    std::string l = fmt::format("{}layers.{}", root, n);
    // Layer 0 has no attention norm, so the list leaves it out and the check must not ask for it.
    if (n > 0) s.push_back({l + ".attn_norm.weight", {2}});
    // Query, key and value are stacked in one matrix: 3 * 2 rows for hidden size 2.
    s.push_back({l + ".attn.Wqkv.weight", {6, 2}});
    s.push_back({l + ".attn.Wo.weight", {2, 2}});
    s.push_back({l + ".mlp_norm.weight", {2}});
    // The gated MLP computes its gate and its values in one matrix, hence 2 * 4 rows, while Wo
    // takes only 4 inputs.
    s.push_back({l + ".mlp.Wi.weight", {8, 2}});
    s.push_back({l + ".mlp.Wo.weight", {2, 4}});
  }
  s.push_back({root + "final_norm.weight", {2}});
  return s;
}

TEST(ModernBertWeights, LoadWithOrWithoutTheModelRoot) {
  ModernBertConfig c;
  c.vocab_size = 3;
  c.hidden_size = 2;
  c.num_hidden_layers = 2;
  c.intermediate_size = 4;
  for (const char* root : {"model.", ""}) {
    auto file = file_of(modernbert_tensors(root));
    auto r = check_modernbert_weights(modernbert_source(file), c);
    EXPECT_TRUE(r) << root << ": " << r.error();
  }
  EXPECT_EQ(strip_model_prefix("model.layers.0"), "layers.0");
  EXPECT_EQ(strip_model_prefix("modelx"), "modelx");
  // The file holds layers 0 and 1, so the check stops at the first tensor of layer 2. The message
  // names it with the "model." root although this file has none.
  c.num_hidden_layers = 3;
  auto file = file_of(modernbert_tensors(""));
  EXPECT_EQ(check_modernbert_weights(modernbert_source(file), c).error(),
            "cannot find tensor model.layers.2.attn_norm.weight");
}

}  // namespace weight_source_test
}  // namespace
}  // namespace keldorn::mem

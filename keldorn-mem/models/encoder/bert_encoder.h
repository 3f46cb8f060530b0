// The BERT encoder: token, position and token-type embeddings with layer norm, then
// layers of multi-head self-attention and a feed-forward block, each closed by a
// residual layer norm. Query, key and value are one fused product per layer; a padded
// position (mask 0) is never attended to, and its own states are computed but mean
// nothing. Immutable once built; forward may run on many threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/encoder/dense_layer.h"
#include "keldorn-mem/models/encoder/encoder_input.h"
#include "keldorn-mem/models/encoder/matrix.h"
#include "keldorn-mem/models/encoder_config.h"
#include "keldorn-mem/models/weight_source.h"

namespace keldorn::mem::encoder {

struct LayerNorm {
  FloatBuffer gamma;
  FloatBuffer beta;
};

struct BertLayer {
  // Query, key and value stacked: 3H outputs.
  DenseLayer qkv;
  DenseLayer attention_output;
  LayerNorm attention_norm;
  DenseLayer intermediate;
  DenseLayer output;
  LayerNorm output_norm;
};

struct BertWeights {
  Matrix word_embeddings;
  Matrix position_embeddings;
  Matrix token_type_embeddings;
  LayerNorm embedding_norm;
  std::vector<BertLayer> layers;
};

// The embeddings under `prefix` + "embeddings" and the layers under `prefix` +
// "encoder"; when that fails and the config names a model_type, under `prefix` +
// model_type + ".embeddings" / ".encoder". The first attempt's failure is reported.
std::expected<BertWeights, std::string> load_bert_weights(const WeightSource& source,
                                                          const BertConfig& config,
                                                          std::string_view prefix);

class BertEncoder {
 public:
  // Fails when the hidden size does not split evenly into the attention heads.
  static std::expected<BertEncoder, std::string> build(BertWeights weights,
                                                       const BertConfig& config);

  std::size_t hidden_size() const { return hidden_; }
  // The last hidden states: rows * width rows of hidden_size() columns. Fails, naming
  // the value, on a token id, type id or position outside its embedding table.
  std::expected<Matrix, std::string> forward(const EncoderInput& input) const;

 private:
  BertEncoder(BertWeights weights, const BertConfig& config);

  Matrix embed(const EncoderInput& input) const;
  // x holds the layer's input and receives its output; qkv and context are scratch.
  void run_layer(const BertLayer& layer, const EncoderInput& input, Matrix& x, Matrix& qkv,
                 Matrix& context) const;

  BertWeights weights_;
  std::size_t hidden_;
  std::size_t heads_;
  Activation activation_;
  float eps_;
};

}  // namespace keldorn::mem::encoder

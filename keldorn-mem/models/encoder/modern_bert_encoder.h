// The ModernBERT encoder: token embeddings with a bias-free layer norm, then pre-norm
// layers of rotary-position self-attention and a gated GELU feed-forward block, each
// added back to its input, and a final norm. Every global_attn_every_n_layers-th layer
// (the first included) attends over the whole sequence with the global rotary base; the
// others see only the positions within local_attention / 2 of their own, with the local
// base. A padded position (mask 0) is never attended to. Immutable once built; forward
// may run on many threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "keldorn-mem/models/encoder/encoder_input.h"
#include "keldorn-mem/models/encoder/matrix.h"
#include "keldorn-mem/models/encoder_config.h"
#include "keldorn-mem/models/weight_source.h"

namespace keldorn::mem::encoder {

struct ModernBertLayer {
  // Empty in the first layer, whose input the embeddings' norm already normalised.
  FloatBuffer attention_norm;
  // Query, key and value stacked (3H x H), then the output (H x H); no biases.
  Matrix qkv;
  Matrix attention_output;
  FloatBuffer mlp_norm;
  // The input and gate halves stacked (2I x H), then the output (H x I).
  Matrix mlp_input;
  Matrix mlp_output;
};

struct ModernBertWeights {
  Matrix token_embeddings;
  FloatBuffer embedding_norm;
  std::vector<ModernBertLayer> layers;
  FloatBuffer final_norm;
};

// "model.embeddings.tok_embeddings", "model.embeddings.norm", "model.layers.{n}" and
// "model.final_norm" through `source`, shapes checked against the config.
std::expected<ModernBertWeights, std::string> load_modernbert_weights(
    const WeightSource& source, const ModernBertConfig& config);

class ModernBertEncoder {
 public:
  // Fails when the hidden size does not split into heads of an even size.
  static std::expected<ModernBertEncoder, std::string> build(ModernBertWeights weights,
                                                             const ModernBertConfig& config);

  std::size_t hidden_size() const { return hidden_; }
  // The last hidden states: rows * width rows of hidden_size() columns.
  std::expected<Matrix, std::string> forward(const EncoderInput& input) const;

 private:
  ModernBertEncoder() = default;

  ModernBertWeights weights_;
  // Zeros: the norms have no bias.
  FloatBuffer zero_bias_;
  std::size_t hidden_ = 0;
  std::size_t heads_ = 0;
  std::size_t intermediate_ = 0;
  std::size_t global_every_ = 1;
  std::size_t local_window_ = 0;
  double global_theta_ = 0;
  double local_theta_ = 0;
  float eps_ = 0;
};

}  // namespace keldorn::mem::encoder

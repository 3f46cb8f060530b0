/*
 * Loads the weights of a ModernBERT encoder and runs the forward pass that turns a padded batch
 * into one normalised hidden vector per token position. build checks the sizes and opens OpenBLAS,
 * and forward relies on both. Each layer runs as three parallel stages over shared matrices:
 * queries, keys and values from the hidden states, attention per sequence and head into context,
 * then the residual updates with the gated feed-forward part. A stage has to finish before the
 * next starts, because attention reads whole sequences that different tasks may have written.
 */
#include "keldorn-mem/models/encoder/modern_bert_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "keldorn-mem/models/encoder/dense_layer.h"
#include "keldorn-mem/models/encoder/gemm.h"
#include "keldorn-mem/models/encoder/kernels.h"
#include "keldorn-mem/models/encoder/parallel_rows.h"
#include "keldorn-mem/models/encoder/scratch.h"

namespace keldorn::mem::encoder {

namespace {

template <class T>
using Loaded = std::expected<T, std::string>;

constexpr std::size_t kModernMinRowsPerTask = 64;

Loaded<Matrix> load_modern_matrix(const WeightSource& s, const std::string& name,
                                  std::uint64_t rows, std::uint64_t cols) {
  auto t = s.get(name, {rows, cols});
  if (!t) return std::unexpected(t.error());
  return matrix_of(std::move(*t));
}

Loaded<FloatBuffer> load_vector(const WeightSource& s, const std::string& name, std::uint64_t n) {
  auto t = s.get(name, {n});
  if (!t) return std::unexpected(t.error());
  return std::move(t->values);
}

Loaded<ModernBertLayer> load_layer(const WeightSource& s, const ModernBertConfig& c,
                                   std::uint64_t n) {
  const std::uint64_t h = c.hidden_size, i = c.intermediate_size;
  const std::string at = fmt::format("model.layers.{}", n);
  ModernBertLayer layer;
  // Layer 0 keeps attention_norm empty, which forward takes as the sign to use x as it is; the
  // embedding norm has just been applied to it.
  if (n > 0) {
    auto norm = load_vector(s, at + ".attn_norm.weight", h);
    if (!norm) return std::unexpected(norm.error());
    layer.attention_norm = std::move(*norm);
  }
  // One matrix yields all three projections: with h = 768 the output columns 0-767 are queries,
  // 768-1535 keys and 1536-2303 values.
  auto qkv = load_modern_matrix(s, at + ".attn.Wqkv.weight", 3 * h, h);
  if (!qkv) return std::unexpected(qkv.error());
  layer.qkv = std::move(*qkv);
  auto wo = load_modern_matrix(s, at + ".attn.Wo.weight", h, h);
  if (!wo) return std::unexpected(wo.error());
  layer.attention_output = std::move(*wo);
  auto mlp_norm = load_vector(s, at + ".mlp_norm.weight", h);
  if (!mlp_norm) return std::unexpected(mlp_norm.error());
  layer.mlp_norm = std::move(*mlp_norm);
  auto wi = load_modern_matrix(s, at + ".mlp.Wi.weight", 2 * i, h);
  if (!wi) return std::unexpected(wi.error());
  layer.mlp_input = std::move(*wi);
  auto wo2 = load_modern_matrix(s, at + ".mlp.Wo.weight", h, i);
  if (!wo2) return std::unexpected(wo2.error());
  layer.mlp_output = std::move(*wo2);
  return layer;
}

// cos and sin of position s times each frequency of a head of `dim` components, the
// frequencies 1 / base^(2k / dim) repeated for the two halves.
struct Rotary {
  FloatBuffer cos, sin;
};

// The halves repeat so that component k and its partner half + k share an angle. With dim 4 and
// base 10000, position 3 has the angles 3 and 0.03, so its cos row is cos 3, cos 0.03, cos 3, cos
// 0.03. An odd dim would leave the last column unwritten.
Rotary rotary_table(std::size_t width, std::size_t dim, double base) {
  Rotary r{FloatBuffer(width * dim), FloatBuffer(width * dim)};
  const std::size_t half = dim / 2;
  for (std::size_t s = 0; s < width; ++s) {
    for (std::size_t k = 0; k < half; ++k) {
      const double angle = static_cast<double>(s) /
                           std::pow(base, static_cast<double>(2 * k) / static_cast<double>(dim));
      r.cos[s * dim + k] = r.cos[s * dim + half + k] = static_cast<float>(std::cos(angle));
      r.sin[s * dim + k] = r.sin[s * dim + half + k] = static_cast<float>(std::sin(angle));
    }
  }
  return r;
}

// x' = x cos + rotate_half(x) sin, with rotate_half(x) = (-x2, x1) over the two halves.
void rotate(float* x, const float* cos, const float* sin, std::size_t dim) {
  const std::size_t half = dim / 2;
  for (std::size_t k = 0; k < half; ++k) {
    // Both are read first because the next line overwrites x[k]. The pair (1, 0) turned by 90
    // degrees becomes (0, 1).
    const float a = x[k], b = x[half + k];
    x[k] = a * cos[k] - b * sin[k];
    x[half + k] = b * cos[half + k] + a * sin[half + k];
  }
}

}  // namespace

std::expected<ModernBertWeights, std::string> load_modernbert_weights(const WeightSource& source,
                                                                      const ModernBertConfig& c) {
  ModernBertWeights w;
  const std::uint64_t h = c.hidden_size;
  auto tokens =
      load_modern_matrix(source, "model.embeddings.tok_embeddings.weight", c.vocab_size, h);
  if (!tokens) return std::unexpected(tokens.error());
  w.token_embeddings = std::move(*tokens);
  auto norm = load_vector(source, "model.embeddings.norm.weight", h);
  if (!norm) return std::unexpected(norm.error());
  w.embedding_norm = std::move(*norm);
  // Sized in full up front, so that each task fills its own slot without a lock or a reallocation.
  std::vector<std::optional<Loaded<ModernBertLayer>>> layers(c.num_hidden_layers);
  parallel_each(layers.size(), [&](std::size_t n) { layers[n] = load_layer(source, c, n); });
  // Walking by index keeps the layers in order and reports the lowest failing layer, whichever
  // task ended first.
  for (auto& layer : layers) {
    if (!*layer) return std::unexpected(layer->error());
    w.layers.push_back(std::move(**layer));
  }
  auto final_norm = load_vector(source, "model.final_norm.weight", h);
  if (!final_norm) return std::unexpected(final_norm.error());
  w.final_norm = std::move(*final_norm);
  return w;
}

// The weights must have been loaded with the same config, since forward steps through their
// buffers with the sizes taken from c.
std::expected<ModernBertEncoder, std::string> ModernBertEncoder::build(ModernBertWeights weights,
                                                                       const ModernBertConfig& c) {
  if (auto blas = open_blas(); !blas) return std::unexpected(std::move(blas.error()));
  // A zero width would reach the matrix products as an illegal leading dimension.
  if (c.hidden_size == 0 || c.intermediate_size == 0) {
    return std::unexpected(fmt::format("hidden_size {} and intermediate_size {} must be positive",
                                       c.hidden_size, c.intermediate_size));
  }
  // The zero test comes first to keep the modulo from dividing by zero. 768 over 12 heads gives 64
  // and passes; 12 over 4 gives 3 and fails, since rotary pairs need an even size.
  if (c.num_attention_heads == 0 || c.hidden_size % c.num_attention_heads != 0 ||
      (c.hidden_size / c.num_attention_heads) % 2 != 0) {
    return std::unexpected(fmt::format(
        "hidden_size {} does not split into num_attention_heads {} heads of an even size",
        c.hidden_size, c.num_attention_heads));
  }
  ModernBertEncoder e;
  e.weights_ = std::move(weights);
  // Serves as beta in each norm: only scales are loaded, and the kernel reads beta without a null
  // test.
  e.zero_bias_.assign(c.hidden_size, 0.0f);
  e.hidden_ = c.hidden_size;
  e.heads_ = c.num_attention_heads;
  e.intermediate_ = c.intermediate_size;
  // A setting of 0 becomes 1, which makes each layer global and keeps the modulo in forward
  // defined.
  e.global_every_ = std::max<std::uint64_t>(c.global_attn_every_n_layers, 1);
  e.local_window_ = c.local_attention;
  e.global_theta_ = c.global_rope_theta;
  e.local_theta_ = c.local_rope_theta;
  e.eps_ = static_cast<float>(c.layer_norm_eps);
  return e;
}

std::expected<Matrix, std::string> ModernBertEncoder::forward(const EncoderInput& input) const {
  if (input.width == 0) {
    return std::unexpected(std::string("cannot encode a batch whose sequences hold no tokens"));
  }
  // Checked for the whole batch before the tasks start, as the copy below uses the id as a row
  // index unchecked.
  for (std::uint32_t id : input.ids) {
    if (id >= weights_.token_embeddings.rows) {
      return std::unexpected(fmt::format("token id {} is outside the vocabulary of {} tokens", id,
                                         weights_.token_embeddings.rows));
    }
  }
  const std::size_t h = hidden_, w = input.width, tokens = input.rows * w, inner = intermediate_;
  const std::size_t head = h / heads_;
  Matrix x = Matrix::uninitialized(tokens, h);
  parallel_rows(tokens, kModernMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t)
      std::copy(weights_.token_embeddings.row(input.ids[t]),
                weights_.token_embeddings.row(input.ids[t]) + h, x.row(t));
    bias_residual_layer_norm(x.row(begin), nullptr, end - begin, h, nullptr,
                             weights_.embedding_norm.data(), zero_bias_.data(), eps_);
  });
  const Rotary global = rotary_table(w, head, global_theta_);
  const Rotary local = rotary_table(w, head, local_theta_);
  Matrix normed = Matrix::uninitialized(tokens, h);
  Matrix qkv = Matrix::uninitialized(tokens, 3 * h);
  Matrix context = Matrix::uninitialized(tokens, h);
  for (std::size_t n = 0; n < weights_.layers.size(); ++n) {
    const ModernBertLayer& layer = weights_.layers[n];
    const bool is_global = n % global_every_ == 0;
    const Rotary& rotary = is_global ? global : local;
    parallel_rows(tokens, kModernMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
      const float* in = x.row(begin);
      if (!layer.attention_norm.empty()) {
        // The norm works in place, so it runs on a copy and x stays intact as the residual.
        std::copy(x.row(begin), x.row(end), normed.row(begin));
        bias_residual_layer_norm(normed.row(begin), nullptr, end - begin, h, nullptr,
                                 layer.attention_norm.data(), zero_bias_.data(), eps_);
        in = normed.row(begin);
      }
      gemm_a_bt(end - begin, 3 * h, h, 1.0f, in, h, layer.qkv.values.data(), h, 0.0f,
                qkv.row(begin), 3 * h);
      for (std::size_t t = begin; t < end; ++t) {
        // A task may begin in the middle of a sequence, so the position comes from the row: with w
        // = 5, row 13 is position 3 of sequence 2.
        const std::size_t s = t % w;
        for (std::size_t a = 0; a < heads_; ++a) {
          // Only queries and keys are rotated; the values, from column 2h on, stay as projected.
          rotate(qkv.row(t) + a * head, rotary.cos.data() + s * head, rotary.sin.data() + s * head,
                 head);
          rotate(qkv.row(t) + h + a * head, rotary.cos.data() + s * head,
                 rotary.sin.data() + s * head, head);
        }
      }
    });
    const float scale = 1.0f / std::sqrt(static_cast<float>(head));
    // A window of 128 gives a reach of 64, so position 100 attends to 36 through 164.
    const std::size_t reach = local_window_ / 2;
    parallel_each(input.rows * heads_, [&](std::size_t task) {
      TaskScratch scratch;
      float* scores = scratch.get(ScratchSlot::Scores, w * w);
      float* window_mask = scratch.get(ScratchSlot::Mask, w);
      // With 12 heads of size 64, task 17 is sequence 1, head 5, whose columns start at 320.
      const std::size_t b = task / heads_, at = (task % heads_) * head;
      const float* q = qkv.row(b * w) + at;
      const float* mask = input.mask.data() + b * w;
      // The stride 3h picks one head's columns out of qkv in place; its keys lie h columns after
      // its queries.
      gemm_a_bt(w, w, head, scale, q, 3 * h, q + h, 3 * h, 0.0f, scores, w);
      if (is_global) {
        masked_softmax(scores, w, w, w, mask);
      } else {
        for (std::size_t i = 0; i < w; ++i) {
          // Subtracts the smaller index from the larger, as an unsigned difference would wrap.
          // Deep in the padding a window may hold no real token; masked_softmax then spreads the
          // row evenly, so it stays finite.
          for (std::size_t j = 0; j < w; ++j)
            window_mask[j] = (i > j ? i - j : j - i) <= reach ? mask[j] : 0.0f;
          masked_softmax(scores + i * w, 1, w, w, window_mask);
        }
      }
      gemm_a_b(w, head, w, 1.0f, scores, w, q + 2 * h, 3 * h, 0.0f, context.row(b * w) + at, h);
    });
    parallel_rows(tokens, kModernMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
      const std::size_t rows = end - begin;
      TaskScratch scratch;
      float* gated = scratch.get(ScratchSlot::Wide, rows * 2 * inner);
      // x += context Wo^T, then x += (gelu(input) * gate) Wo2^T over the normed x.
      gemm_a_bt(rows, h, h, 1.0f, context.row(begin), h, layer.attention_output.values.data(), h,
                1.0f, x.row(begin), h);
      // Copied only after the attention output is added, since the feed-forward part normalises
      // the updated x.
      std::copy(x.row(begin), x.row(end), normed.row(begin));
      bias_residual_layer_norm(normed.row(begin), nullptr, rows, h, nullptr, layer.mlp_norm.data(),
                               zero_bias_.data(), eps_);
      gemm_a_bt(rows, 2 * inner, h, 1.0f, normed.row(begin), h, layer.mlp_input.values.data(), h,
                0.0f, gated, 2 * inner);
      for (std::size_t r = 0; r < rows; ++r) {
        float* row = gated + r * 2 * inner;
        // Activates only the first inner columns; the second half multiplies them just as the
        // product left it.
        bias_activation(row, 1, inner, nullptr, Activation::Gelu);
        for (std::size_t c = 0; c < inner; ++c) row[c] *= row[inner + c];
      }
      // A row stride of 2 * inner with inner columns read skips the gate half, and beta 1 adds the
      // result to x.
      gemm_a_bt(rows, h, inner, 1.0f, gated, 2 * inner, layer.mlp_output.values.data(), inner, 1.0f,
                x.row(begin), h);
    });
  }
  // Padding rows are normalised too, so a reader of the result needs the mask to tell them from
  // real tokens.
  parallel_rows(tokens, kModernMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
    bias_residual_layer_norm(x.row(begin), nullptr, end - begin, h, nullptr,
                             weights_.final_norm.data(), zero_bias_.data(), eps_);
  });
  return x;
}

}  // namespace keldorn::mem::encoder

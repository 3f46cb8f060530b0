/*
 * Loads BERT weights by tensor name and runs the encoder's forward pass over a padded batch.
 * load_bert_weights gathers the tensors, build checks the sizes and takes the weights over, and
 * forward checks the input before it calls embed once and run_layer for each layer. The hidden
 * states in x are overwritten layer by layer, while qkv and context are work buffers handed from
 * one layer to the next. Parallel tasks write to disjoint rows, columns or slots, which is what
 * lets them run without locks.
 */
#include "keldorn-mem/models/encoder/bert_encoder.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "keldorn-mem/models/encoder/gemm.h"
#include "keldorn-mem/models/encoder/parallel_rows.h"
#include "keldorn-mem/models/encoder/scratch.h"

namespace keldorn::mem::encoder {

namespace {

template <class T>
using Loaded = std::expected<T, std::string>;

Loaded<Matrix> load_matrix(const WeightSource& s, const std::string& name, std::uint64_t rows,
                           std::uint64_t cols) {
  auto t = s.get(name, {rows, cols});
  if (!t) return std::unexpected(t.error());
  return matrix_of(std::move(*t));
}

Loaded<LayerNorm> load_norm(const WeightSource& s, const std::string& name, std::uint64_t h) {
  auto gamma = s.get(name + ".weight", {h});
  if (!gamma) return std::unexpected(gamma.error());
  auto beta = s.get(name + ".bias", {h});
  if (!beta) return std::unexpected(beta.error());
  return LayerNorm{std::move(gamma->values), std::move(beta->values)};
}

// The three projections stacked into one layer of 3H outputs, query rows first.
Loaded<DenseLayer> load_qkv(const WeightSource& s, const std::string& self, std::uint64_t h) {
  // Both buffers start uninitialised, so the three parts together must fill them with h * h
  // weights and h biases each. With h = 384, the key's weights start at element 147456 and its
  // biases at 384.
  DenseLayer fused{Matrix::uninitialized(3 * h, h), FloatBuffer(3 * h)};
  std::size_t part = 0;
  // run_layer depends on this order: it reads the query at column 0, the key at h and the value at
  // 2h of each product row.
  for (const char* name : {".query", ".key", ".value"}) {
    auto layer = load_dense_layer(s, self + name, h, h);
    if (!layer) return std::unexpected(layer.error());
    std::copy(layer->weight.values.begin(), layer->weight.values.end(),
              fused.weight.values.begin() + static_cast<std::ptrdiff_t>(part * h * h));
    std::copy(layer->bias.begin(), layer->bias.end(),
              fused.bias.begin() + static_cast<std::ptrdiff_t>(part * h));
    ++part;
  }
  return fused;
}

Loaded<BertLayer> load_layer(const WeightSource& s, const BertConfig& c, const std::string& at) {
  const std::uint64_t h = c.hidden_size, i = c.intermediate_size;
  BertLayer layer;
  auto qkv = load_qkv(s, at + ".attention.self", h);
  if (!qkv) return std::unexpected(qkv.error());
  layer.qkv = std::move(*qkv);
  auto attention_output = load_dense_layer(s, at + ".attention.output.dense", h, h);
  if (!attention_output) return std::unexpected(attention_output.error());
  layer.attention_output = std::move(*attention_output);
  auto attention_norm = load_norm(s, at + ".attention.output.LayerNorm", h);
  if (!attention_norm) return std::unexpected(attention_norm.error());
  layer.attention_norm = std::move(*attention_norm);
  // Sizes are given as outputs, then inputs, so this layer widens h to i and the output layer
  // below narrows i back to h.
  auto intermediate = load_dense_layer(s, at + ".intermediate.dense", i, h);
  if (!intermediate) return std::unexpected(intermediate.error());
  layer.intermediate = std::move(*intermediate);
  auto output = load_dense_layer(s, at + ".output.dense", h, i);
  if (!output) return std::unexpected(output.error());
  layer.output = std::move(*output);
  auto output_norm = load_norm(s, at + ".output.LayerNorm", h);
  if (!output_norm) return std::unexpected(output_norm.error());
  layer.output_norm = std::move(*output_norm);
  return layer;
}

Loaded<BertWeights> load_under(const WeightSource& s, const BertConfig& c,
                               const std::string& embeddings, const std::string& encoder) {
  const std::uint64_t h = c.hidden_size;
  BertWeights w;
  auto word = load_matrix(s, embeddings + ".word_embeddings.weight", c.vocab_size, h);
  if (!word) return std::unexpected(word.error());
  w.word_embeddings = std::move(*word);
  auto position =
      load_matrix(s, embeddings + ".position_embeddings.weight", c.max_position_embeddings, h);
  if (!position) return std::unexpected(position.error());
  w.position_embeddings = std::move(*position);
  auto type = load_matrix(s, embeddings + ".token_type_embeddings.weight", c.type_vocab_size, h);
  if (!type) return std::unexpected(type.error());
  w.token_type_embeddings = std::move(*type);
  auto norm = load_norm(s, embeddings + ".LayerNorm", h);
  if (!norm) return std::unexpected(norm.error());
  w.embedding_norm = std::move(*norm);
  // Layers convert in parallel; the first failing one in layer order is reported, as a
  // load one by one would.
  std::vector<std::optional<Loaded<BertLayer>>> layers(c.num_hidden_layers);
  // Each task assigns only its own slot, which exists before the tasks start. The weight source is
  // read from several tasks at once, so its get must allow concurrent calls.
  parallel_each(layers.size(), [&](std::size_t n) {
    layers[n] = load_layer(s, c, fmt::format("{}.layer.{}", encoder, n));
  });
  // Relies on parallel_each having run every index before it returns, since the optionals are
  // dereferenced without a check.
  for (auto& layer : layers) {
    if (!*layer) return std::unexpected(layer->error());
    w.layers.push_back(std::move(**layer));
  }
  return w;
}

Activation activation_of(HiddenAct act) {
  switch (act) {
    case HiddenAct::Gelu:
      return Activation::Gelu;
    case HiddenAct::GeluApproximate:
      return Activation::GeluTanh;
    case HiddenAct::Relu:
      return Activation::Relu;
  }
  // Reached only by a value outside the cases above.
  return Activation::Gelu;
}

// Rows per task of the row-wise stages: enough that each task's products stay efficient.
constexpr std::size_t kMinRowsPerTask = 64;

}  // namespace

std::expected<BertWeights, std::string> load_bert_weights(const WeightSource& source,
                                                          const BertConfig& config,
                                                          std::string_view prefix) {
  const std::string p(prefix);
  // With an empty prefix and model_type "bert", this asks for "embeddings.word_embeddings.weight",
  // and the second attempt for "bert.embeddings.word_embeddings.weight". Layer names follow the
  // same pattern, such as "encoder.layer.0.output.dense".
  auto first = load_under(source, config, p + "embeddings", p + "encoder");
  if (first || !config.model_type) return first;
  auto second = load_under(source, config, p + *config.model_type + ".embeddings",
                           p + *config.model_type + ".encoder");
  if (second) return second;
  return first;
}

std::expected<BertEncoder, std::string> BertEncoder::build(BertWeights weights,
                                                           const BertConfig& config) {
  // The constructor is private, so this is the one way to an encoder, and forward can use the
  // matrix products without opening BLAS itself.
  if (auto blas = open_blas(); !blas) return std::unexpected(std::move(blas.error()));
  // A zero width would reach the matrix products as an illegal leading dimension.
  if (config.hidden_size == 0 || config.intermediate_size == 0) {
    return std::unexpected(fmt::format("hidden_size {} and intermediate_size {} must be positive",
                                       config.hidden_size, config.intermediate_size));
  }
  // Testing for zero first keeps the remainder from dividing by zero. A hidden size of 384 passes
  // with 12 heads, 32 columns each, and fails with 10, which leave a remainder of 4.
  if (config.num_attention_heads == 0 || config.hidden_size % config.num_attention_heads != 0) {
    return std::unexpected(fmt::format("hidden_size {} is not a multiple of num_attention_heads {}",
                                       config.hidden_size, config.num_attention_heads));
  }
  return BertEncoder(std::move(weights), config);
}

// The weights must have been loaded with this same config, because hidden_ later serves as the
// column count of their tables without being compared with them.
BertEncoder::BertEncoder(BertWeights weights, const BertConfig& config)
    : weights_(std::move(weights)),
      hidden_(config.hidden_size),
      heads_(config.num_attention_heads),
      activation_(activation_of(config.hidden_act)),
      eps_(static_cast<float>(config.layer_norm_eps)) {}

std::expected<Matrix, std::string> BertEncoder::forward(const EncoderInput& input) const {
  if (input.width == 0) {
    return std::unexpected(std::string("cannot encode a batch whose sequences hold no tokens"));
  }
  // Positions run from 0 to width - 1, so a width equal to the number of rows still fits: with 512
  // rows, 512 tokens pass and 513 fail.
  if (input.width > weights_.position_embeddings.rows) {
    return std::unexpected(fmt::format("a sequence of {} tokens exceeds the {} position embeddings",
                                       input.width, weights_.position_embeddings.rows));
  }
  // Every id is checked before any work starts, because embed turns ids straight into table rows
  // inside parallel tasks, where it has no way to return an error. type_ids is read in step with
  // ids and must be at least as long.
  for (std::size_t t = 0; t < input.ids.size(); ++t) {
    if (input.ids[t] >= weights_.word_embeddings.rows) {
      return std::unexpected(fmt::format("token id {} is outside the vocabulary of {} tokens",
                                         input.ids[t], weights_.word_embeddings.rows));
    }
    if (input.type_ids[t] >= weights_.token_type_embeddings.rows) {
      return std::unexpected(fmt::format("token type id {} is outside the {} token types",
                                         input.type_ids[t], weights_.token_type_embeddings.rows));
    }
  }
  Matrix x = embed(input);
  // One workspace for every layer, so each forward pass touches fresh pages once.
  Matrix qkv = Matrix::uninitialized(x.rows, 3 * hidden_);
  Matrix context = Matrix::uninitialized(x.rows, hidden_);
  for (const BertLayer& layer : weights_.layers) run_layer(layer, input, x, qkv, context);
  return x;
}

Matrix BertEncoder::embed(const EncoderInput& input) const {
  const std::size_t h = hidden_;
  Matrix x = Matrix::uninitialized(input.rows * input.width, h);
  parallel_rows(x.rows, kMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      const float* word = weights_.word_embeddings.row(input.ids[t]);
      // Tokens lie sequence after sequence, so the remainder is the place within the sequence:
      // with width 8, token 19 is position 3 of sequence 2.
      const float* position = weights_.position_embeddings.row(t % input.width);
      const float* type = weights_.token_type_embeddings.row(input.type_ids[t]);
      float* out = x.row(t);
      for (std::size_t c = 0; c < h; ++c) out[c] = word[c] + position[c] + type[c];
    }
    // The null pointers stand where run_layer passes a residual and a bias, as the embedding sum
    // has neither. The rows are normalised in place.
    bias_residual_layer_norm(x.row(begin), nullptr, end - begin, h, nullptr,
                             weights_.embedding_norm.gamma.data(),
                             weights_.embedding_norm.beta.data(), eps_);
  });
  return x;
}

void BertEncoder::run_layer(const BertLayer& layer, const EncoderInput& input, Matrix& x,
                            Matrix& qkv, Matrix& context) const {
  const std::size_t h = hidden_, tokens = x.rows, width = input.width;
  const std::size_t head = h / heads_;
  // This stage must finish for all rows before attention starts: a sequence may straddle two row
  // ranges, and each head reads the projections of its whole sequence.
  parallel_rows(tokens, kMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
    // The factor 0.0f discards what qkv held, which is uninitialised memory in the first layer and
    // the previous layer's values afterwards.
    gemm_a_bt(end - begin, 3 * h, h, 1.0f, x.row(begin), h, layer.qkv.weight.values.data(), h, 0.0f,
              qkv.row(begin), 3 * h);
    bias_activation(qkv.row(begin), end - begin, 3 * h, layer.qkv.bias.data(),
                    Activation::Identity);
  });

  // Each (sequence, head) attends within its own sequence only.
  const float scale = 1.0f / std::sqrt(static_cast<float>(head));
  parallel_each(input.rows * heads_, [&](std::size_t task) {
    TaskScratch scratch;
    float* scores = scratch.get(ScratchSlot::Scores, width * width);
    // Tasks count through the heads of one sequence before the next. With 12 heads of 32 columns,
    // task 17 is sequence 1, head 5, whose columns start at 160.
    const std::size_t b = task / heads_, at = (task % heads_) * head;
    const float* q = qkv.row(b * width) + at;
    // A qkv row holds query, key and value side by side, so q + h is the same head's key and the
    // stride 3h steps to the next token. Row i of scores then tells how token i matches each token
    // of its sequence.
    gemm_a_bt(width, width, head, scale, q, 3 * h, q + h, 3 * h, 0.0f, scores, width);
    // The mask has to act before the scores weight the values, or padding would leak into the
    // context of real tokens.
    masked_softmax(scores, width, width, width, input.mask.data() + b * width);
    // Each head writes only columns at to at + head - 1, so the heads of a sequence share rows
    // without overlapping and together fill all h columns.
    gemm_a_b(width, head, width, 1.0f, scores, width, q + 2 * h, 3 * h, 0.0f,
             context.row(b * width) + at, h);
  });

  // The rest is row by row: attention output, feed-forward, both with residual norms.
  const std::size_t inner = layer.intermediate.outputs();
  parallel_rows(tokens, kMinRowsPerTask, [&](std::size_t begin, std::size_t end) {
    const std::size_t n = end - begin;
    TaskScratch scratch;
    // attended and hidden are in use at the same time, so they need different slots.
    float* attended = scratch.get(ScratchSlot::Rows, n * h);
    float* hidden = scratch.get(ScratchSlot::Wide, n * inner);
    gemm_a_bt(n, h, h, 1.0f, context.row(begin), h, layer.attention_output.weight.values.data(), h,
              0.0f, attended, h);
    // x still holds the layer's input here and serves as the residual; the normalised sum stays in
    // attended.
    bias_residual_layer_norm(attended, x.row(begin), n, h, layer.attention_output.bias.data(),
                             layer.attention_norm.gamma.data(), layer.attention_norm.beta.data(),
                             eps_);
    gemm_a_bt(n, inner, h, 1.0f, attended, h, layer.intermediate.weight.values.data(), h, 0.0f,
              hidden, inner);
    bias_activation(hidden, n, inner, layer.intermediate.bias.data(), activation_);
    // From here the layer's input is no longer needed, so its rows take the feed-forward result.
    // Writing them before the norm above would destroy the first residual.
    gemm_a_bt(n, h, inner, 1.0f, hidden, inner, layer.output.weight.values.data(), inner, 0.0f,
              x.row(begin), h);
    // The second residual is attended, not the layer's input, so those scratch rows must stay
    // unchanged until this point.
    bias_residual_layer_norm(x.row(begin), attended, n, h, layer.output.bias.data(),
                             layer.output_norm.gamma.data(), layer.output_norm.beta.data(), eps_);
  });
}

}  // namespace keldorn::mem::encoder

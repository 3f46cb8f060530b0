/*
 * Looks up model tensors by the names the encoders ask for, and checks that a file holds what an
 * encoder needs. Each lookup passes through an optional rename, which lets one loader read files
 * with different naming. The check functions run the real loaders, drop the weights and keep only
 * the error.
 */
#include "keldorn-mem/models/weight_source.h"

#include <fmt/format.h>

#include <vector>

#include "keldorn-mem/models/encoder/bert_encoder.h"
#include "keldorn-mem/models/encoder/dense_layer.h"
#include "keldorn-mem/models/encoder/modern_bert_encoder.h"

namespace keldorn::mem {

std::string WeightSource::resolve(std::string_view name) const {
  return rename_ ? rename_(name) : std::string(name);
}

bool WeightSource::contains(std::string_view name) const {
  return file_.find(resolve(name)) != nullptr;
}

std::expected<Tensor, std::string> WeightSource::get(
    std::string_view name, const std::vector<std::uint64_t>& shape) const {
  std::string stored = resolve(name);
  const TensorInfo* info = file_.find(stored);
  // Errors carry the requested name, not the renamed one that was searched for in the file.
  if (info == nullptr) return std::unexpected(fmt::format("cannot find tensor {}", name));
  const std::vector<std::uint64_t>& want = shape;
  // The shape must match exactly, dimension order included, and is compared before the tensor is
  // loaded.
  if (info->shape != want) {
    return std::unexpected(fmt::format("shape mismatch for {}: expected {}, got {}", name,
                                       shape_text(want), shape_text(info->shape)));
  }
  return file_.load(stored);
}

std::string strip_model_prefix(std::string_view name) {
  // Six is the length of "model.", so "model.layers.0" becomes "layers.0"; a name without the
  // prefix passes unchanged.
  if (name.starts_with("model.")) name.remove_prefix(6);
  return std::string(name);
}

// The checks are the loads themselves, so they cannot disagree with what the encoder
// reads.
std::expected<void, std::string> check_bert_weights(const WeightSource& source,
                                                    const BertConfig& config,
                                                    std::string_view prefix) {
  auto weights = encoder::load_bert_weights(source, config, prefix);
  if (!weights) return std::unexpected(weights.error());
  return {};
}

std::expected<void, std::string> check_cross_encoder_head(const WeightSource& source,
                                                          const BertConfig& config) {
  const std::uint64_t h = config.hidden_size;
  if (auto r = encoder::load_dense_layer(source, "bert.pooler.dense", h, h); !r)
    return std::unexpected(r.error());
  // The classifier must have a single output: a hidden size of 384 asks for 1 and 384 here, and
  // 384 and 384 for the pooler.
  if (auto r = encoder::load_dense_layer(source, "classifier", 1, h); !r)
    return std::unexpected(r.error());
  return {};
}

WeightSource modernbert_source(const SafetensorsFile& file) {
  // Probes the file's own names to pick the scheme: if this tensor carries the prefix, names are
  // used as they are, otherwise the prefix is stripped from every request.
  if (file.find("model.embeddings.tok_embeddings.weight") != nullptr) return WeightSource(file);
  return WeightSource(file, strip_model_prefix);
}

std::expected<void, std::string> check_modernbert_weights(const WeightSource& source,
                                                          const ModernBertConfig& c) {
  auto weights = encoder::load_modernbert_weights(source, c);
  if (!weights) return std::unexpected(weights.error());
  return {};
}

}  // namespace keldorn::mem

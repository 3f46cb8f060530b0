// Named tensors of a safetensors file as the encoders ask for them: an optional
// renaming of every requested name, and a shape check on every read. The checks of the
// three model layouts (a BERT encoder under its roots with the model_type retry, the
// cross-encoder's pooler and classifier, a ModernBERT encoder with or without its
// "model." root) read every tensor the encoder would, so a missing tensor or a shape
// that disagrees with config.json fails the load by name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/encoder_config.h"
#include "keldorn-mem/models/safetensors.h"

namespace keldorn::mem {

class WeightSource {
 public:
  using Rename = std::function<std::string(std::string_view)>;

  explicit WeightSource(const SafetensorsFile& file, Rename rename = {})
      : file_(file), rename_(std::move(rename)) {}

  bool contains(std::string_view name) const;
  std::expected<Tensor, std::string> get(std::string_view name,
                                         std::initializer_list<std::uint64_t> shape) const {
    return get(name, std::vector<std::uint64_t>(shape));
  }
  std::expected<Tensor, std::string> get(std::string_view name,
                                         const std::vector<std::uint64_t>& shape) const;

 private:
  std::string resolve(std::string_view name) const;

  const SafetensorsFile& file_;
  Rename rename_;
};

// "model.x" -> "x"; any other name unchanged.
std::string strip_model_prefix(std::string_view name);

// The embeddings and encoder layers under `prefix` + "embeddings" / "encoder"; when that
// fails and the config names a model_type, under `prefix` + model_type + ".embeddings"
// / ".encoder". The first attempt's failure is the one reported.
std::expected<void, std::string> check_bert_weights(const WeightSource& source,
                                                    const BertConfig& config,
                                                    std::string_view prefix);

// bert.pooler.dense (H x H) and classifier (1 x H), each with its bias.
std::expected<void, std::string> check_cross_encoder_head(const WeightSource& source,
                                                          const BertConfig& config);

// The source to read a ModernBERT checkpoint through: as is when it holds
// "model.embeddings.tok_embeddings.weight", else with the "model." root stripped.
WeightSource modernbert_source(const SafetensorsFile& file);

std::expected<void, std::string> check_modernbert_weights(const WeightSource& source,
                                                          const ModernBertConfig& config);

}  // namespace keldorn::mem

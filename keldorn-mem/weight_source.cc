/*
 * Looks up model tensors by name and checks that a weights file holds the ones a BERT or
 * ModernBERT configuration calls for, in the right shapes. WeightSource passes a name through an
 * optional rename function before asking the file. The check functions go through the tensors with
 * need and stop at the first that fails, so an error names one tensor, not a full list.
 */
#include "keldorn-mem/weight_source.h"

#include <fmt/format.h>

#include <vector>

namespace keldorn::mem {

namespace {

using Result = std::expected<void, std::string>;

// Goes through get and discards the tensor, so a tensor that is present with the right shape but
// fails to load is an error too.
Result need(const WeightSource& s, const std::string& name,
            const std::vector<std::uint64_t>& shape) {
  auto t = s.get(name, shape);
  if (!t) return std::unexpected(t.error());
  return {};
}

Result check_bert_roots(const WeightSource& s, const BertConfig& c, const std::string& embeddings,
                        const std::string& encoder) {
  const std::uint64_t h = c.hidden_size, i = c.intermediate_size;
  for (auto [name, shape] : std::vector<std::pair<std::string, std::vector<std::uint64_t>>>{
           {".word_embeddings.weight", {c.vocab_size, h}},
           {".position_embeddings.weight", {c.max_position_embeddings, h}},
           {".token_type_embeddings.weight", {c.type_vocab_size, h}},
           {".LayerNorm.weight", {h}},
           {".LayerNorm.bias", {h}}}) {
    if (auto r = need(s, embeddings + name, shape); !r) return r;
  }
  for (std::uint64_t n = 0; n < c.num_hidden_layers; ++n) {
    const std::string layer = fmt::format("{}.layer.{}", encoder, n);
    for (const char* part : {".attention.self.query", ".attention.self.key",
                             ".attention.self.value", ".attention.output.dense"}) {
      if (auto r = need(s, layer + part + ".weight", {h, h}); !r) return r;
      if (auto r = need(s, layer + part + ".bias", {h}); !r) return r;
    }
    for (const char* norm : {".attention.output.LayerNorm", ".output.LayerNorm"}) {
      if (auto r = need(s, layer + norm + ".weight", {h}); !r) return r;
      if (auto r = need(s, layer + norm + ".bias", {h}); !r) return r;
    }
    // Dense weights are shaped output by input: the first layer widens h to i, and the second,
    // below, brings i back to h.
    if (auto r = need(s, layer + ".intermediate.dense.weight", {i, h}); !r) return r;
    if (auto r = need(s, layer + ".intermediate.dense.bias", {i}); !r) return r;
    if (auto r = need(s, layer + ".output.dense.weight", {h, i}); !r) return r;
    if (auto r = need(s, layer + ".output.dense.bias", {h}); !r) return r;
  }
  return {};
}

}  // namespace

std::string WeightSource::resolve(std::string_view name) const {
  return rename_ ? rename_(name) : std::string(name);
}

bool WeightSource::contains(std::string_view name) const {
  return file_.find(resolve(name)) != nullptr;
}

// The shape must match exactly, in rank as well as sizes, and is compared before anything is
// loaded. Errors give the name asked for, not the renamed one in the file.
std::expected<Tensor, std::string> WeightSource::get(
    std::string_view name, const std::vector<std::uint64_t>& shape) const {
  std::string stored = resolve(name);
  const TensorInfo* info = file_.find(stored);
  if (info == nullptr) return std::unexpected(fmt::format("cannot find tensor {}", name));
  const std::vector<std::uint64_t>& want = shape;
  if (info->shape != want) {
    return std::unexpected(fmt::format("shape mismatch for {}: expected {}, got {}", name,
                                       shape_text(want), shape_text(info->shape)));
  }
  return file_.load(stored);
}

// Removes one leading "model.": "model.layers.0" becomes "layers.0", and other names pass
// unchanged.
std::string strip_model_prefix(std::string_view name) {
  if (name.starts_with("model.")) name.remove_prefix(6);
  return std::string(name);
}

std::expected<void, std::string> check_bert_weights(const WeightSource& source,
                                                    const BertConfig& config,
                                                    std::string_view prefix) {
  const std::string p(prefix);
  // Tries the bare names first, then those under the model type: with an empty prefix and type
  // "bert", "embeddings" and then "bert.embeddings". When both fail, the error from the bare names
  // is returned.
  auto first = check_bert_roots(source, config, p + "embeddings", p + "encoder");
  if (first || !config.model_type) return first;
  if (check_bert_roots(source, config, p + *config.model_type + ".embeddings",
                       p + *config.model_type + ".encoder")) {
    return {};
  }
  return first;
}

std::expected<void, std::string> check_cross_encoder_head(const WeightSource& source,
                                                          const BertConfig& config) {
  const std::uint64_t h = config.hidden_size;
  if (auto r = need(source, "bert.pooler.dense.weight", {h, h}); !r) return r;
  if (auto r = need(source, "bert.pooler.dense.bias", {h}); !r) return r;
  // A single output row: the head gives one score per input.
  if (auto r = need(source, "classifier.weight", {1, h}); !r) return r;
  return need(source, "classifier.bias", {1});
}

// The checks ask for names with "model." in front. One known tensor decides whether the file
// stores them so; if not, the prefix is stripped on each lookup.
WeightSource modernbert_source(const SafetensorsFile& file) {
  if (file.find("model.embeddings.tok_embeddings.weight") != nullptr) return WeightSource(file);
  return WeightSource(file, strip_model_prefix);
}

std::expected<void, std::string> check_modernbert_weights(const WeightSource& source,
                                                          const ModernBertConfig& c) {
  const std::uint64_t h = c.hidden_size, i = c.intermediate_size;
  if (auto r = need(source, "model.embeddings.tok_embeddings.weight", {c.vocab_size, h}); !r)
    return r;
  if (auto r = need(source, "model.embeddings.norm.weight", {h}); !r) return r;
  for (std::uint64_t n = 0; n < c.num_hidden_layers; ++n) {
    const std::string layer = fmt::format("model.layers.{}", n);
    // The first layer normalises nothing before attention: the embeddings' norm did.
    if (n > 0) {
      if (auto r = need(source, layer + ".attn_norm.weight", {h}); !r) return r;
    }
    // Query, key and value share one matrix, hence three times h rows: h = 4 gives 12 by 4.
    if (auto r = need(source, layer + ".attn.Wqkv.weight", {3 * h, h}); !r) return r;
    if (auto r = need(source, layer + ".attn.Wo.weight", {h, h}); !r) return r;
    if (auto r = need(source, layer + ".mlp_norm.weight", {h}); !r) return r;
    // Twice i because the gated layer computes values and gates together; combining the halves
    // leaves i, which is the width Wo takes.
    if (auto r = need(source, layer + ".mlp.Wi.weight", {2 * i, h}); !r) return r;
    if (auto r = need(source, layer + ".mlp.Wo.weight", {h, i}); !r) return r;
  }
  return need(source, "model.final_norm.weight", {h});
}

}  // namespace keldorn::mem

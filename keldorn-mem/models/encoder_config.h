// The config.json of the two encoder architectures, read strictly: a missing required
// field, a repeated one or a value of the wrong type fails with the reader's text and
// position; keys the architecture does not know are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldorn::mem {

enum class HiddenAct { Gelu, GeluApproximate, Relu };

struct BertConfig {
  std::uint64_t vocab_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t intermediate_size = 0;
  HiddenAct hidden_act = HiddenAct::Gelu;
  double hidden_dropout_prob = 0;
  std::uint64_t max_position_embeddings = 0;
  std::uint64_t type_vocab_size = 0;
  double initializer_range = 0;
  double layer_norm_eps = 0;
  std::uint64_t pad_token_id = 0;
  bool use_cache = false;
  std::optional<double> classifier_dropout;
  std::optional<std::string> model_type;
};

struct ModernBertConfig {
  std::uint64_t vocab_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t intermediate_size = 0;
  std::uint64_t max_position_embeddings = 0;
  double layer_norm_eps = 0;
  std::uint32_t pad_token_id = 0;
  std::uint64_t global_attn_every_n_layers = 0;
  double global_rope_theta = 0;
  std::uint64_t local_attention = 0;
  double local_rope_theta = 0;
  // Classification settings: unused by embedding, but a malformed value fails the load.
  std::vector<std::pair<std::string, std::string>> id2label;
  std::vector<std::pair<std::string, std::string>> label2id;
  std::optional<std::string> classifier_pooling;
};

// An object, or an array of all sixteen values in field order.
std::expected<BertConfig, std::string> parse_bert_config(std::string_view text);
// An object only.
std::expected<ModernBertConfig, std::string> parse_modernbert_config(std::string_view text);

}  // namespace keldorn::mem

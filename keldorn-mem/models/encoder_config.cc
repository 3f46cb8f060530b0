/*
 * Turns a model's JSON settings into a typed struct by describing each architecture as a table of
 * fields and leaving the checking to read_json_record. Each parse function hands its text and
 * schema to that reader, passes an error on unchanged, and otherwise copies the values out by
 * their position in the table. Table order is therefore a contract with the f[n] indexes in the
 * parse functions.
 */
#include "keldorn-mem/models/encoder_config.h"

#include <array>

#include "keldorn-mem/models/json_record_reader.h"

namespace keldorn::mem {

namespace {

using T = JsonFieldType;

constexpr std::array<std::string_view, 3> kActivations = {"gelu", "geluapproximate", "relu"};
constexpr std::array<std::string_view, 1> kPositionTypes = {"absolute"};
constexpr std::array<std::string_view, 2> kPoolings = {"cls", "mean"};

// f[0] to f[15] in parse_bert_config follow this order, as does a config written as an array. A
// field inserted in the middle would shift the later reads onto the wrong values without a compile
// error.
const std::array<JsonField, 16> kBertFields = {{
    {.name = "vocab_size", .type = T::U64},
    {.name = "hidden_size", .type = T::U64},
    {.name = "num_hidden_layers", .type = T::U64},
    {.name = "num_attention_heads", .type = T::U64},
    {.name = "intermediate_size", .type = T::U64},
    {.name = "hidden_act",
     .type = T::Variant,
     .variants = kActivations,
     .variant_type = "enum HiddenAct"},
    {.name = "hidden_dropout_prob", .type = T::Number},
    {.name = "max_position_embeddings", .type = T::U64},
    {.name = "type_vocab_size", .type = T::U64},
    {.name = "initializer_range", .type = T::Number},
    {.name = "layer_norm_eps", .type = T::Number},
    {.name = "pad_token_id", .type = T::U64},
    {.name = "position_embedding_type",
     .type = T::Variant,
     .required = false,
     .variants = kPositionTypes,
     .variant_type = "enum PositionEmbeddingType"},
    {.name = "use_cache", .type = T::Bool, .required = false},
    {.name = "classifier_dropout", .type = T::Number, .required = false, .nullable = true},
    {.name = "model_type", .type = T::String, .required = false, .nullable = true},
}};
const RecordSchema kBertSchema{.name = "Config", .fields = kBertFields, .ignore_unknown = true};

const std::array<JsonField, 15> kModernBertFields = {{
    {.name = "vocab_size", .type = T::U64},
    {.name = "hidden_size", .type = T::U64},
    {.name = "num_hidden_layers", .type = T::U64},
    {.name = "num_attention_heads", .type = T::U64},
    {.name = "intermediate_size", .type = T::U64},
    {.name = "max_position_embeddings", .type = T::U64},
    {.name = "layer_norm_eps", .type = T::Number},
    {.name = "pad_token_id", .type = T::U32},
    {.name = "global_attn_every_n_layers", .type = T::U64},
    {.name = "global_rope_theta", .type = T::Number},
    {.name = "local_attention", .type = T::U64},
    {.name = "local_rope_theta", .type = T::Number},
    {.name = "id2label", .type = T::Map, .required = false, .map_value = T::String},
    {.name = "label2id", .type = T::Map, .required = false, .map_value = T::U64},
    {.name = "classifier_pooling",
     .type = T::Variant,
     .required = false,
     .variants = kPoolings,
     .variant_type = "enum ClassifierPooling"},
}};
// With positional off, a top-level array fails with "invalid type: sequence, expected struct
// Config".
const RecordSchema kModernBertSchema{
    .name = "Config", .fields = kModernBertFields, .ignore_unknown = true, .positional = false};

// The reader has already refused any text outside kActivations, so the last return stands for
// "gelu" alone. A name added to that table needs its own test here, or it would come out as Gelu.
HiddenAct activation(const std::string& text) {
  if (text == "geluapproximate") return HiddenAct::GeluApproximate;
  if (text == "relu") return HiddenAct::Relu;
  return HiddenAct::Gelu;
}

// An absent field and an explicit null both give nullopt; an empty string that is present stays an
// empty string.
std::optional<std::string> optional_text(const FieldValue& v) {
  if (!v.present || v.is_null) return std::nullopt;
  return v.text;
}

}  // namespace

std::expected<BertConfig, std::string> parse_bert_config(std::string_view text) {
  auto r = read_json_record(text, kBertSchema);
  if (!r) return std::unexpected(r.error());
  const auto& f = r->fields;
  BertConfig c;
  c.vocab_size = f[0].integer;
  c.hidden_size = f[1].integer;
  c.num_hidden_layers = f[2].integer;
  c.num_attention_heads = f[3].integer;
  c.intermediate_size = f[4].integer;
  c.hidden_act = activation(f[5].text);
  c.hidden_dropout_prob = f[6].number;
  c.max_position_embeddings = f[7].integer;
  c.type_vocab_size = f[8].integer;
  c.initializer_range = f[9].number;
  c.layer_norm_eps = f[10].number;
  c.pad_token_id = f[11].integer;
  // f[12] is not copied: the reader accepts only "absolute" for it, so it carries no choice.
  c.use_cache = f[13].present && f[13].boolean;
  // A dropout of 0 that was given stays distinct from one that was left out or null.
  if (f[14].present && !f[14].is_null) c.classifier_dropout = f[14].number;
  c.model_type = optional_text(f[15]);
  return c;
}

std::expected<ModernBertConfig, std::string> parse_modernbert_config(std::string_view text) {
  auto r = read_json_record(text, kModernBertSchema);
  if (!r) return std::unexpected(r.error());
  const auto& f = r->fields;
  ModernBertConfig c;
  c.vocab_size = f[0].integer;
  c.hidden_size = f[1].integer;
  c.num_hidden_layers = f[2].integer;
  c.num_attention_heads = f[3].integer;
  c.intermediate_size = f[4].integer;
  c.max_position_embeddings = f[5].integer;
  c.layer_norm_eps = f[6].number;
  // The cast loses nothing, because the field's U32 type makes the reader refuse anything above
  // 4294967295.
  c.pad_token_id = static_cast<std::uint32_t>(f[7].integer);
  c.global_attn_every_n_layers = f[8].integer;
  c.global_rope_theta = f[9].number;
  c.local_attention = f[10].integer;
  c.local_rope_theta = f[11].number;
  // Entries are pairs of text in input order. The label2id numbers were checked as u64 and written
  // back in decimal, so {"a": 1} arrives as ("a", "1").
  c.id2label = f[12].entries;
  c.label2id = f[13].entries;
  c.classifier_pooling = optional_text(f[14]);
  return c;
}

}  // namespace keldorn::mem

/*
 * Parses BERT and ModernBERT config texts and checks either the resulting values or the error
 * text. Two parameterised suites share one case type, in which an empty error means that the text
 * must parse. Most cases are built by adding members to a config string left without its closing
 * brace, or by cutting members out of the finished one. BERT errors are compared whole, with line
 * and column, so the line breaks in the base string are part of what is tested; ModernBERT errors
 * are compared by their beginning only.
 */
#include "keldorn-mem/models/encoder_config.h"

#include <gtest/gtest.h>

namespace keldorn::mem {
namespace {

// A MiniLM-shaped BERT config without its closing brace, so cases can add members.
const std::string kBertHead =
    "{\n  \"architectures\": [\"BertModel\"],\n  \"vocab_size\": 30522,\n  \"hidden_size\": 384,\n"
    "  \"num_hidden_layers\": 6,\n  \"num_attention_heads\": 12,\n  \"intermediate_size\": 1536,\n"
    "  \"hidden_act\": \"gelu\",\n  \"hidden_dropout_prob\": 0.1,\n  \"max_position_embeddings\": "
    "512,\n"
    "  \"type_vocab_size\": 2,\n  \"initializer_range\": 0.02,\n  \"layer_norm_eps\": 1e-12";
const std::string kBert = kBertHead + ",\n  \"pad_token_id\": 0\n}";

// Cuts the first occurrence only. If the member isn't found the text comes back unchanged, so the
// spelling, spaces and line break given here must match the base string exactly.
std::string without(std::string text, const std::string& member) {
  auto at = text.find(member);
  if (at != std::string::npos) text.erase(at, member.size());
  return text;
}

// The name becomes part of the test's name, so it must be unique within its suite and hold only
// letters, digits and underscores.
struct ConfigCase {
  const char* name;
  std::string text;
  // Empty: parses; else the whole error text.
  std::string error;
};

class BertConfigText : public ::testing::TestWithParam<ConfigCase> {};

// The whole message is compared, so a change in wording, line or column fails the case.
TEST_P(BertConfigText, StrictFieldsLooseExtras) {
  auto r = parse_bert_config(GetParam().text);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(r) << r.error();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BertConfigText,
    ::testing::Values(
        ConfigCase{"MiniLm", kBert, ""}, ConfigCase{"TrailingNewLines", kBert + "\n\n  \n", ""},
        ConfigCase{"UnknownKeysRepeated",
                   kBertHead + ", \"torch_dtype\": 1, \"torch_dtype\": {\"a\": [1]}, "
                               "\"pad_token_id\": 0}",
                   ""},
        ConfigCase{"OptionalFields",
                   kBertHead +
                       ", \"pad_token_id\": 0, \"position_embedding_type\": \"absolute\", "
                       "\"use_cache\": true, \"classifier_dropout\": null, \"model_type\": null}",
                   ""},
        ConfigCase{"MissingPadTokenId", kBertHead + "\n}",
                   "missing field `pad_token_id` at line 14 column 1"},
        ConfigCase{
            "MissingVocabAndHiddenNamesVocab",
            without(without(kBert, "  \"vocab_size\": 30522,\n"), "  \"hidden_size\": 384,\n"),
            "missing field `vocab_size` at line 13 column 1"},
        ConfigCase{"DuplicateHiddenSize",
                   kBertHead + ", \"hidden_size\": 384, \"pad_token_id\": 0}",
                   "duplicate field `hidden_size` at line 13 column 40"},
        ConfigCase{
            "RelativePosition",
            kBertHead + ", \"pad_token_id\": 0, \"position_embedding_type\": \"relative_key\"}",
            "unknown variant `relative_key`, expected `absolute` at line 13 column 87"},
        ConfigCase{"SwishActivation",
                   without(kBert, "\"gelu\"").replace(kBert.find("\"gelu\""), 0, "\"swish\""),
                   "unknown variant `swish`, expected one of `gelu`, `geluapproximate`, `relu` at "
                   "line 8 column 23"},
        ConfigCase{"SecondObject", kBert + "\n{}", "trailing characters at line 16 column 1"},
        ConfigCase{"SizeAsText", kBertHead + ", \"pad_token_id\": \"0\"}",
                   "invalid type: string \"0\", expected u64 at line 13 column 46"},
        ConfigCase{"SixteenValues",
                   "[30522, 384, 6, 12, 1536, \"relu\", 0.1, 512, 2, 0.02, 1e-12, 0, \"absolute\", "
                   "false, null, null]",
                   ""},
        ConfigCase{
            "FifteenValues",
            "[30522, 384, 6, 12, 1536, \"relu\", 0.1, 512, 2, 0.02, 1e-12, 0, \"absolute\", false, "
            "null]",
            "invalid length 15, expected struct Config with 16 elements at line 1 column 87"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(BertConfig, ValuesAndDefaults) {
  // The head already sets hidden_act to "gelu", so a second value is refused even though "relu" is
  // valid by itself.
  auto c = parse_bert_config(kBertHead + ", \"pad_token_id\": 1, \"hidden_act\": \"relu\"}");
  ASSERT_FALSE(c);  // hidden_act given twice
  c = parse_bert_config(kBert);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->hidden_size, 384u);
  EXPECT_EQ(c->hidden_act, HiddenAct::Gelu);
  EXPECT_DOUBLE_EQ(c->layer_norm_eps, 1e-12);
  // The base text has neither use_cache nor model_type: the first falls back to false, the second
  // stays empty.
  EXPECT_FALSE(c->use_cache);
  EXPECT_EQ(c->model_type, std::nullopt);
  // The pad id has to be given again here, because the head alone lacks that required field.
  c = parse_bert_config(
      kBertHead + ", \"pad_token_id\": 0, \"model_type\": \"bert\", \"classifier_dropout\": 0.5}");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->model_type, "bert");
  EXPECT_EQ(c->classifier_dropout, 0.5);
}

// Left open like the BERT head, but with the pad id already inside, so a case that appends another
// pad_token_id makes a duplicate.
const std::string kModernBert =
    "{\"vocab_size\": 50368, \"hidden_size\": 768, \"num_hidden_layers\": 22, "
    "\"num_attention_heads\": 12, "
    "\"intermediate_size\": 1152, \"max_position_embeddings\": 8192, \"layer_norm_eps\": 1e-05, "
    "\"pad_token_id\": 50283, \"global_attn_every_n_layers\": 3, \"global_rope_theta\": 160000.0, "
    "\"local_attention\": 128, \"local_rope_theta\": 10000.0";

class ModernBertConfigText : public ::testing::TestWithParam<ConfigCase> {};

// Only the start of the message is compared, which leaves the line and column out of these cases.
TEST_P(ModernBertConfigText, ObjectOnlyWithCheckedClassifierSettings) {
  auto r = parse_modernbert_config(GetParam().text);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(r) << r.error();
  } else {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(GetParam().error)) << r.error();
  }
}

// PadIdOver32Bits gives the key a second time, and the repeat is reported before the size of its
// value matters; the range itself is tested separately below. BertConfigGiven lacks several
// ModernBERT fields, yet the error names just one. Label names must be strings, and unlike the
// BERT parser this one refuses the array form.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModernBertConfigText,
    ::testing::Values(
        ConfigCase{"Base", kModernBert + "}", ""},
        ConfigCase{"ClassifierSettings",
                   kModernBert + ", \"id2label\": {\"0\": \"a\"}, \"label2id\": {\"a\": 0}, "
                                 "\"classifier_pooling\": \"mean\"}",
                   ""},
        ConfigCase{"BertConfigGiven", kBert, "missing field `global_attn_every_n_layers`"},
        ConfigCase{"PadIdOver32Bits", kModernBert + ", \"pad_token_id\": 4294967296}",
                   "duplicate field `pad_token_id`"},
        ConfigCase{"MalformedLabel", kModernBert + ", \"id2label\": {\"0\": 1}}",
                   "invalid type: integer `1`, expected a string"},
        ConfigCase{"MalformedPooling", kModernBert + ", \"classifier_pooling\": \"max\"}",
                   "unknown variant `max`"},
        ConfigCase{"ArrayForm", "[1, 2]", "invalid type: sequence, expected struct Config"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(ModernBertConfig, PadIdIsThirtyTwoBits) {
  std::string text = kModernBert;
  // The value is replaced in place so that the key occurs once and the range check is reached.
  // 4294967296 is 2^32, one more than the largest u32.
  text.replace(text.find("50283"), 5, "4294967296");
  auto r = parse_modernbert_config(text + "}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid value: integer `4294967296`, expected u32"))
      << r.error();
  auto ok = parse_modernbert_config(kModernBert + "}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->pad_token_id, 50283u);
}

}  // namespace
}  // namespace keldorn::mem

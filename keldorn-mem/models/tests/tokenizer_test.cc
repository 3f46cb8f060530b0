/*
 * Loads tokenizers from generated tokenizer.json texts and checks the ids, masks, types and tokens
 * they produce, or the exact message with which they are refused. Two parameterised suites carry
 * the tables: EncodeTable runs each shared fixture case, and RefusedTokenizer replaces sections of
 * the default file with faulty ones. The single tests cover what the tables leave out, such as
 * truncation, padding, special-token sources and failures while encoding. Expected ids are
 * positions in the shared vocabulary, and expected error positions depend on the line layout of
 * the generated JSON.
 */
#include "keldorn-mem/models/tokenizer/tokenizer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-mem/models/tests/tokenizer_cases.h"

namespace keldorn::mem {
namespace {

using testing::split_section;
using testing::tokenizer_json;
using testing::TokenizerCase;
using testing::TokenizerParts;

// Built once and handed out as const, so a test that sets truncation or padding has to take a copy
// first and leaves the other tests unaffected.
const Tokenizer& tokenizer() {
  static const Tokenizer t = [] {
    auto r = Tokenizer::from_json(tokenizer_json());
    EXPECT_TRUE(r) << r.error();
    return std::move(r).value();
  }();
  return t;
}

// One fixture case flattened together with its fixture's JSON, so that gtest reports each text as
// a test of its own.
struct FixtureCase {
  std::string name;
  std::string json;
  TokenizerCase c;
};

std::vector<FixtureCase> fixture_cases() {
  std::vector<FixtureCase> out;
  for (const auto& f : testing::tokenizer_fixtures()) {
    // gtest needs unique names within a suite; the fixture's name in front, as in
    // "Bert_CaseFolded", keeps equal case names of two fixtures apart.
    for (const auto& c : f.cases) out.push_back({fmt::format("{}_{}", f.name, c.name), f.json, c});
  }
  return out;
}

class EncodeTable : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(EncodeTable, GivesTheHandComputedIds) {
  auto t = Tokenizer::from_json(GetParam().json);
  ASSERT_TRUE(t) << t.error();
  const TokenizerCase& c = GetParam().c;
  // The presence of the pair decides, not its content. An empty second text still goes through
  // encode_pair and gets its closing [SEP]: "ok" with "" gives 2, 34, 3, 3, where encode would
  // give 2, 34, 3.
  auto e = c.pair ? t->encode_pair(c.text, *c.pair) : t->encode(c.text);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ids, c.ids);
  // Nothing is padded here, so every position, special tokens included, must be attended to.
  EXPECT_EQ(e->attention_mask, std::vector<std::uint32_t>(e->ids.size(), 1));
  // The table holds no type ids, so those of pairs are left to the test for pairs below.
  if (!c.pair) {
    EXPECT_EQ(e->type_ids, std::vector<std::uint32_t>(e->ids.size(), 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeTable, ::testing::ValuesIn(fixture_cases()),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           return info.param.name;
                         });

TEST(Tokenizer, PairsTakeTypeOneForTheSecondText) {
  auto e = tokenizer().encode_pair("Hello", "world!");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{2, 13, 3, 14, 12, 3}));
  // The first [SEP] belongs to the first text and takes type 0; the last one takes type 1 with the
  // second text.
  EXPECT_EQ(e->type_ids, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(e->tokens,
            (std::vector<std::string>{"[CLS]", "hello", "[SEP]", "world", "!", "[SEP]"}));
}

TEST(Tokenizer, TruncationCountsSpecialTokensAndCutsTheLongerTextFirst) {
  Tokenizer t = tokenizer();
  // A limit of 6 less [CLS] and [SEP] leaves room for four of the six text tokens.
  t.set_truncation(6);
  EXPECT_EQ(t.encode("a b a b a b")->ids, (std::vector<std::uint32_t>{2, 20, 21, 20, 21, 3}));
  t.set_truncation(7);
  // Three special tokens leave four: the five-token first text is cut to two.
  EXPECT_EQ(t.encode_pair("a b a b a", "b b")->ids,
            (std::vector<std::uint32_t>{2, 20, 21, 3, 21, 21, 3}));
  // Equal lengths lose from the first text first.
  EXPECT_EQ(t.encode_pair("a a a", "b b b")->ids,
            (std::vector<std::uint32_t>{2, 20, 20, 3, 21, 21, 3}));
  // A limit below the number of special tokens removes the whole text but not the special tokens,
  // so the result has two ids although the limit is one.
  t.set_truncation(1);
  EXPECT_EQ(t.encode("a")->ids, (std::vector<std::uint32_t>{2, 3}));
}

TEST(Tokenizer, BatchPadsToTheLongestOnTheRight) {
  Tokenizer t = tokenizer();
  std::vector<std::string_view> texts = {"hello", "hello world ok"};
  // Before padding is set, each text in a batch keeps its own length: "hello" with its two special
  // tokens has three ids.
  auto unpadded = t.encode_batch(texts);
  ASSERT_TRUE(unpadded);
  EXPECT_EQ((*unpadded)[0].ids.size(), 3u);
  // The longer text has five ids, so the shorter one gets two pads after its [SEP], both with mask
  // 0.
  t.set_padding(PaddingSettings{.pad_id = 0, .pad_type_id = 0, .pad_token = "[PAD]"});
  auto padded = t.encode_batch(texts);
  ASSERT_TRUE(padded);
  EXPECT_EQ((*padded)[0].ids, (std::vector<std::uint32_t>{2, 13, 3, 0, 0}));
  EXPECT_EQ((*padded)[0].attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ((*padded)[0].tokens.back(), "[PAD]");
  EXPECT_EQ((*padded)[1].ids, (std::vector<std::uint32_t>{2, 13, 14, 34, 3}));
  EXPECT_EQ(t.id_to_token(4), "[MASK]");
  EXPECT_EQ(t.id_to_token(14), "world");
  // An id outside the vocabulary gives no token instead of failing.
  EXPECT_EQ(t.id_to_token(999), std::nullopt);
}

TEST(Tokenizer, NormalizerOptionsAreHonoured) {
  auto t = Tokenizer::from_json(
      tokenizer_json({.normalizer = R"({"type": "BertNormalizer", "lowercase": false,
      "strip_accents": false})"}));
  ASSERT_TRUE(t) << t.error();
  // With case and accents kept, "Hello" and "café" are not in the vocabulary and become 1; only
  // the lowercase "hello" is found.
  EXPECT_EQ(t->encode("Hello hello café")->ids, (std::vector<std::uint32_t>{2, 1, 13, 1, 3}));
  // A JSON null in place of the normalizer is accepted and leaves the text as it is.
  auto none = Tokenizer::from_json(tokenizer_json({.normalizer = "null"}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->encode("hello")->ids, (std::vector<std::uint32_t>{2, 13, 3}));
}

TEST(Tokenizer, UnsupportedSectionsAndBrokenFilesAreRefused) {
  EXPECT_EQ(Tokenizer::from_json(tokenizer_json({.normalizer = R"({"type": "NFC"})"})).error(),
            "unsupported normalizer type NFC");
  EXPECT_EQ(
      Tokenizer::from_json(tokenizer_json({.normalizer = "null", .model_type = "BPE"})).error(),
      "unsupported model type BPE");
  // Column 18 is the closing brace of this 18-character text, the point at which the missing field
  // is noticed.
  auto missing = Tokenizer::from_json(R"({"version": "1.0"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `model` at line 1 column 18");
  // Anything after the complete JSON value makes the load fail, even a single character.
  EXPECT_FALSE(Tokenizer::from_json(tokenizer_json() + "x"));
}

// Parts hold the default sections except for those a case overrides. The error is compared as a
// whole, including any line and column, so it changes when the generated file's layout does.
struct LoadErrorCase {
  const char* name;
  TokenizerParts parts;
  std::string error;
};

class RefusedTokenizer : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(RefusedTokenizer, NamesWhatIsWrong) {
  auto t = Tokenizer::from_json(tokenizer_json(GetParam().parts));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), GetParam().error);
}

std::string template_with(const std::string& special_tokens) {
  return fmt::format(R"({{"type": "TemplateProcessing",
      "single": [{{"SpecialToken": {{"id": "[CLS]", "type_id": 0}}}},
                 {{"Sequence": {{"id": "A", "type_id": 0}}}},
                 {{"SpecialToken": {{"id": "[SEP]", "type_id": 0}}}}],
      "pair": [{{"Sequence": {{"id": "A", "type_id": 0}}}}, {{"Sequence": {{"id": "B", "type_id": 1}}}}],
      "special_tokens": {{{}}}}})",
                     special_tokens);
}

// Some of these errors carry a position and others do not, and the strings pin that difference
// too. Where a file has two faults, the expected message also fixes which one is reported: the
// case with the id "2" as a string lacks [SEP] as well, yet the wrong type is what must be named.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTokenizer,
    ::testing::Values(
        LoadErrorCase{"InvalidRegex",
                      {.pre_tokenizer = split_section("Regex", "(a", "Isolated")},
                      "Split pattern \"(a\" is not a valid regex: end pattern with unmatched "
                      "parenthesis"},
        LoadErrorCase{"UnknownBehavior",
                      {.pre_tokenizer = split_section("String", "-", "Split")},
                      "unknown variant `Split`, expected one of `Removed`, `Isolated`, "
                      "`MergedWithPrevious`, `MergedWithNext`, `Contiguous` at line 10 column 84"},
        LoadErrorCase{"MissingPattern",
                      {.pre_tokenizer = R"({"type": "Split", "behavior": "Removed"})"},
                      "missing field `pattern`"},
        LoadErrorCase{"MissingBehavior",
                      {.pre_tokenizer = R"({"type": "Split", "pattern": {"String": "-"}})"},
                      "missing field `behavior`"},
        LoadErrorCase{"TwoPatterns",
                      {.pre_tokenizer = R"({"type": "Split", "behavior": "Removed",
                          "pattern": {"String": "-", "Regex": "-"}})"},
                      "Split pattern must be one of `String` or `Regex`"},
        LoadErrorCase{"UnknownPatternKind",
                      {.pre_tokenizer = R"({"type": "Split", "behavior": "Removed",
                          "pattern": {"Glob": "-"}})"},
                      "unknown field `Glob`, expected `String` or `Regex` at line 11 column 44"},
        LoadErrorCase{"UnsupportedInPreTokenizerSequence",
                      {.pre_tokenizer = R"({"type": "Sequence", "pretokenizers": [
                          {"type": "WhitespaceSplit"}, {"type": "Metaspace"}]})"},
                      "unsupported pre_tokenizer type Metaspace"},
        LoadErrorCase{"UnsupportedInNormalizerSequence",
                      {.normalizer = R"({"type": "Sequence", "normalizers": [
                          {"type": "BertNormalizer"}, {"type": "NFC"}]})"},
                      "unsupported normalizer type NFC"},
        LoadErrorCase{"SpecialTokenMissingFromTheTable",
                      {.post_processor = template_with(
                           R"("[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]})")},
                      "missing SpecialToken(s) with id(s) `[SEP]`"},
        LoadErrorCase{"SpecialTokenIdsAndTokensDiffer",
                      {.post_processor = template_with(
                           R"("[CLS]": {"id": "[CLS]", "ids": [2, 2], "tokens": ["[CLS]"]},
                              "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]})")},
                      "special token [CLS]: ids and tokens must be of the same length"},
        LoadErrorCase{"SpecialTokenIdNotANumber",
                      {.post_processor = template_with(
                           R"("[CLS]": {"id": "[CLS]", "ids": ["2"], "tokens": ["[CLS]"]})")},
                      "invalid type: string \"2\", expected u32 at line 16 column 61"},
        LoadErrorCase{"UnknownSequence",
                      {.post_processor = R"({"type": "TemplateProcessing", "special_tokens": {},
                          "single": [{"Sequence": {"id": "C", "type_id": 0}}], "pair": []})"},
                      "unknown variant `C`, expected `A` or `B`"}),
    [](const ::testing::TestParamInfo<LoadErrorCase>& info) { return info.param.name; });

TEST(Tokenizer, TemplateSpecialTokensComeFromTheTemplateTable) {
  // The table maps [CLS] to two ids that are not its vocabulary id; both count toward
  // the truncation budget.
  auto t = Tokenizer::from_json(
      tokenizer_json({.post_processor = template_with(
                          R"("[CLS]": {"id": "[CLS]", "ids": [4, 2], "tokens": ["[MASK]", "[CLS]"]},
         "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]})")}));
  ASSERT_TRUE(t) << t.error();
  auto e = t->encode("a b");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{4, 2, 20, 21, 3}));
  EXPECT_EQ(e->tokens, (std::vector<std::string>{"[MASK]", "[CLS]", "a", "b", "[SEP]"}));
  // The three ids from the table leave room for one text token out of four, so "b" is cut.
  t->set_truncation(4);
  EXPECT_EQ(t->encode("a b")->ids, (std::vector<std::uint32_t>{4, 2, 20, 3}));
}

TEST(Tokenizer, BertProcessingTakesTheIdsItNames) {
  // Ids 10 and 12 are "." and "!" in the vocabulary. Choosing them shows that the section's own
  // numbers are used, and not the ids found by looking up [CLS] and [SEP], which would be 2 and 3.
  auto t = Tokenizer::from_json(tokenizer_json(
      {.post_processor =
           R"({"type": "BertProcessing", "sep": ["[SEP]", 12], "cls": ["[CLS]", 10]})"}));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->encode("ok")->ids, (std::vector<std::uint32_t>{10, 34, 12}));
  auto pair = t->encode_pair("ok", "a");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->ids, (std::vector<std::uint32_t>{10, 34, 12, 20, 12}));
  // As with the template, the second text and its closing separator take type 1.
  EXPECT_EQ(pair->type_ids, (std::vector<std::uint32_t>{0, 0, 0, 1, 1}));
}

TEST(Tokenizer, RegexOverTheRetryLimitFailsTheEncoding) {
  // The pattern is valid, so loading succeeds; the failure can only appear when a text is matched,
  // and it must come back as an error of that encode call.
  auto t = Tokenizer::from_json(
      tokenizer_json({.pre_tokenizer = split_section("Regex", "(x+x+)+y", "Isolated")}));
  ASSERT_TRUE(t) << t.error();
  // The run of x is followed by z and not by y, so no split of the run between the nested
  // repetitions can match, and the engine tries them until it reaches its limit.
  auto e = t->encode(std::string(40, 'x') + "z y");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "Split regex \"(x+x+)+y\" failed: retry-limit-in-match over");
  // Here no single start position reaches the limit, but the search over all of them does.
  auto spread = t->encode(std::string(23, 'x') + "z y");
  ASSERT_FALSE(spread);
  EXPECT_EQ(spread.error(), "Split regex \"(x+x+)+y\" failed: retry-limit-in-search over");
  // The same tokenizer still encodes texts the regex handles quickly.
  EXPECT_EQ(t->encode("xy")->ids, (std::vector<std::uint32_t>{2, 1, 3}));
}

// With no normalizer, the raw bytes reach the regex. 0xff is never valid in UTF-8 and 0xc3 is a
// lead byte without its continuation; each counts as one character, is isolated by ".", and
// becomes its own [UNK], giving 1 twice.
TEST(Tokenizer, SplitWithoutNormalizerReadsInvalidUtf8AsReplacementCharacters) {
  auto t = Tokenizer::from_json(tokenizer_json(
      {.normalizer = "null", .pre_tokenizer = split_section("Regex", ".", "Isolated")}));
  ASSERT_TRUE(t) << t.error();
  auto e = t->encode("a\xff\xc3");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{2, 20, 1, 1, 3}));
}

}  // namespace
}  // namespace keldorn::mem

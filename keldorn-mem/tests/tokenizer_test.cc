/*
 * Builds a tokenizer description as JSON around a small vocabulary, parses it and compares the
 * encodings with ids worked out by hand. tokenizer_json writes the text, tokenizer() parses the
 * default one once and shares it, and the tests that change truncation or padding do so on their
 * own copy. Expected ids are positions in kVocab, so inserting or moving an entry there shifts the
 * numbers throughout the expectations.
 */
#include "keldorn-mem/tokenizer/tokenizer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace keldorn::mem {
namespace {

// Thirty-six tokens; ids are their positions.
const std::vector<std::string> kVocab = {
    "[PAD]",  "[UNK]", "[CLS]", "[SEP]", "[MASK]", "the",    "cafe", "un",  "##aff",
    "##able", ".",     ",",     "!",     "hello",  "world",  "中",   "文",  "play",
    "##ing",  "##s",   "a",     "b",     "naive",  "resume", "x",    "##x", "is",
    "good",   "?",     "'",     "s",     "run",    "##ner",  "##er", "ok",  "##ok"};

// Both arguments are spliced in unescaped. The normalizer must therefore be a whole JSON value,
// such as an object or "null", while the model type is bare text that lands between quotes.
std::string tokenizer_json(
    const std::string& normalizer = R"({"type": "BertNormalizer", "clean_text": true,
    "handle_chinese_chars": true, "strip_accents": null, "lowercase": true})",
    const std::string& model_type = "WordPiece") {
  std::string vocab;
  for (std::size_t i = 0; i < kVocab.size(); ++i)
    vocab += fmt::format("{}\"{}\": {}", i ? ", " : "", kVocab[i], i);
  std::string added;
  // Ids 0 to 4 are listed here as well as in the vocabulary. This makes them added tokens, which
  // are matched in the raw text before lowercasing and splitting can touch them.
  for (int i = 0; i < 5; ++i) {
    added += fmt::format(
        R"({}{{"id": {}, "content": "{}", "single_word": false, "lstrip": false, "rstrip": false,
        "normalized": false, "special": true}})",
        i ? ", " : "", i, kVocab[i]);
  }
  return fmt::format(R"({{"version": "1.0", "truncation": {{"max_length": 128}}, "padding": null,
  "added_tokens": [{}],
  "normalizer": {},
  "pre_tokenizer": {{"type": "BertPreTokenizer"}},
  "post_processor": {{"type": "TemplateProcessing",
    "single": [{{"SpecialToken": {{"id": "[CLS]", "type_id": 0}}}}, {{"Sequence": {{"id": "A", "type_id": 0}}}},
               {{"SpecialToken": {{"id": "[SEP]", "type_id": 0}}}}],
    "pair": [{{"SpecialToken": {{"id": "[CLS]", "type_id": 0}}}}, {{"Sequence": {{"id": "A", "type_id": 0}}}},
             {{"SpecialToken": {{"id": "[SEP]", "type_id": 0}}}}, {{"Sequence": {{"id": "B", "type_id": 1}}}},
             {{"SpecialToken": {{"id": "[SEP]", "type_id": 1}}}}],
    "special_tokens": {{"[CLS]": {{"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]}}}}}},
  "decoder": {{"type": "WordPiece", "prefix": "##", "cleanup": true}},
  "model": {{"type": "{}", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
    "max_input_chars_per_word": 100, "vocab": {{{}}}}}}})",
                     added, normalizer, model_type, vocab);
}

const Tokenizer& tokenizer() {
  static const Tokenizer t = [] {
    auto r = Tokenizer::from_json(tokenizer_json());
    EXPECT_TRUE(r) << r.error();
    return std::move(*r);
  }();
  return t;
}

struct SingleCase {
  const char* name;
  std::string text;
  std::vector<std::uint32_t> ids;
};

class EncodeSingle : public ::testing::TestWithParam<SingleCase> {};

// A single text has type 0 throughout, and the mask is all ones because no padding is set on the
// shared tokenizer.
TEST_P(EncodeSingle, GivesTheHandComputedIds) {
  auto e = tokenizer().encode(GetParam().text);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ids, GetParam().ids);
  EXPECT_EQ(e->type_ids, std::vector<std::uint32_t>(e->ids.size(), 0));
  EXPECT_EQ(e->attention_mask, std::vector<std::uint32_t>(e->ids.size(), 1));
}

// One "x" (24) and 99 "##x" (25) between [CLS] and [SEP]: a word of exactly
// max_input_chars_per_word characters is still split, while 101 characters become one [UNK].
std::vector<std::uint32_t> hundred_x() {
  std::vector<std::uint32_t> ids = {2, 24};
  ids.insert(ids.end(), 99, 25);
  ids.push_back(3);
  return ids;
}

// Ids 2 and 3 around each result are [CLS] and [SEP]. "unaffable!" splits into un (7), ##aff (8),
// ##able (9) and "!" (12). "okb" finds "ok" but has no "##b" to finish with, so the whole word is
// one [UNK] rather than a partial split. "[mask]" misses the case-sensitive added token and falls
// apart into two brackets and a word, all three unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeSingle,
    ::testing::Values(
        SingleCase{"CaseFolded", "Hello WORLD", {2, 13, 14, 3}},
        SingleCase{"AccentsStripped", "Café naïve Résumé", {2, 6, 22, 23, 3}},
        SingleCase{"Punctuation", "the good, ok?", {2, 5, 27, 11, 34, 28, 3}},
        SingleCase{"Continuations", "unaffable!", {2, 7, 8, 9, 12, 3}},
        SingleCase{"Suffixes", "playing plays", {2, 17, 18, 17, 19, 3}},
        SingleCase{"RepeatedPiece", "xxx", {2, 24, 25, 25, 3}},
        SingleCase{"CjkSpaced", "中文", {2, 15, 16, 3}},
        SingleCase{"ControlCharactersRemoved", std::string("hello\x07wor") + "ld", {2, 1, 3}},
        SingleCase{"SpacesUnified", "hello\tworld\u00a0x", {2, 13, 14, 24, 3}},
        SingleCase{"UnknownWord", "zebra", {2, 1, 3}},
        SingleCase{"NoCompleteSplit", "okb", {2, 1, 3}},
        SingleCase{"HundredCharacterWord", std::string(100, 'x'), hundred_x()},
        SingleCase{"WordOverHundredCharacters", std::string(101, 'x'), {2, 1, 3}},
        SingleCase{"AddedTokenInText", "hello[MASK]world", {2, 13, 4, 14, 3}},
        SingleCase{"AddedTokenIsCaseSensitive", "[mask]", {2, 1, 1, 1, 3}},
        SingleCase{"Empty", "", {2, 3}}),
    [](const ::testing::TestParamInfo<SingleCase>& info) { return info.param.name; });

// The first [SEP] belongs to the first text and has type 0; the closing one has type 1.
TEST(Tokenizer, PairsTakeTypeOneForTheSecondText) {
  auto e = tokenizer().encode_pair("Hello", "world!");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{2, 13, 3, 14, 12, 3}));
  EXPECT_EQ(e->type_ids, (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(e->tokens,
            (std::vector<std::string>{"[CLS]", "hello", "[SEP]", "world", "!", "[SEP]"}));
}

TEST(Tokenizer, TruncationCountsSpecialTokensAndCutsTheLongerTextFirst) {
  Tokenizer t = tokenizer();
  t.set_truncation(6);
  // A limit of 6 less the two special tokens leaves four of the seven text tokens.
  EXPECT_EQ(t.encode("a b a b a b")->ids, (std::vector<std::uint32_t>{2, 20, 21, 20, 21, 3}));
  t.set_truncation(7);
  // Three special tokens leave four: the five-token first text is cut to two.
  EXPECT_EQ(t.encode_pair("a b a b a", "b b")->ids,
            (std::vector<std::uint32_t>{2, 20, 21, 3, 21, 21, 3}));
  // Equal lengths lose from the first text first.
  EXPECT_EQ(t.encode_pair("a a a", "b b b")->ids,
            (std::vector<std::uint32_t>{2, 20, 20, 3, 21, 21, 3}));
  // The limit is smaller than the two special tokens. The text is cut to nothing, but [CLS] and
  // [SEP] are still emitted, so the result is longer than the limit.
  t.set_truncation(1);
  EXPECT_EQ(t.encode("a")->ids, (std::vector<std::uint32_t>{2, 3}));
}

TEST(Tokenizer, BatchPadsToTheLongestOnTheRight) {
  Tokenizer t = tokenizer();
  std::vector<std::string_view> texts = {"hello", "hello world ok"};
  // Encoded before padding is set, to show that a batch otherwise keeps its own lengths: "hello"
  // stays at three ids and grows to five only in the second run.
  auto unpadded = t.encode_batch(texts);
  ASSERT_TRUE(unpadded);
  EXPECT_EQ((*unpadded)[0].ids.size(), 3u);
  t.set_padding(PaddingSettings{.pad_id = 0, .pad_type_id = 0, .pad_token = "[PAD]"});
  auto padded = t.encode_batch(texts);
  ASSERT_TRUE(padded);
  EXPECT_EQ((*padded)[0].ids, (std::vector<std::uint32_t>{2, 13, 3, 0, 0}));
  EXPECT_EQ((*padded)[0].attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ((*padded)[0].tokens.back(), "[PAD]");
  EXPECT_EQ((*padded)[1].ids, (std::vector<std::uint32_t>{2, 13, 14, 34, 3}));
  EXPECT_EQ(t.id_to_token(4), "[MASK]");
  EXPECT_EQ(t.id_to_token(14), "world");
  EXPECT_EQ(t.id_to_token(999), std::nullopt);
}

TEST(Tokenizer, NormalizerOptionsAreHonoured) {
  auto t = Tokenizer::from_json(tokenizer_json(R"({"type": "BertNormalizer", "lowercase": false,
      "strip_accents": false})"));
  ASSERT_TRUE(t) << t.error();
  // With lowercasing and accent stripping off, "Hello" and "café" match no entry and become [UNK]
  // (1), while plain "hello" is still found.
  EXPECT_EQ(t->encode("Hello hello café")->ids, (std::vector<std::uint32_t>{2, 1, 13, 1, 3}));
  auto none = Tokenizer::from_json(tokenizer_json("null"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->encode("hello")->ids, (std::vector<std::uint32_t>{2, 13, 3}));
}

// Errors are compared word for word, so the wording is part of what is tested. Column 18 is the
// closing brace of the short document, the point where the missing model becomes certain. The last
// case shows that text after a complete document is refused.
TEST(Tokenizer, UnsupportedSectionsAndBrokenFilesAreRefused) {
  EXPECT_EQ(Tokenizer::from_json(tokenizer_json(R"({"type": "NFC"})")).error(),
            "unsupported normalizer type NFC");
  EXPECT_EQ(Tokenizer::from_json(tokenizer_json("null", "BPE")).error(),
            "unsupported model type BPE");
  auto missing = Tokenizer::from_json(R"({"version": "1.0"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `model` at line 1 column 18");
  EXPECT_FALSE(Tokenizer::from_json(tokenizer_json() + "x"));
}

}  // namespace
}  // namespace keldorn::mem

/*
 * Composes tokenizer.json texts from one small vocabulary and a set of replaceable JSON sections,
 * and pairs them with input texts and the ids expected for them. tokenizer_json pastes the
 * sections into a fixed frame, split_section writes one kind of pre-tokenizer section, and
 * make_fixtures combines both into the table. The expected ids are literal positions in kVocab, so
 * the vocabulary, the special-token table of the template and the cases must change together. The
 * table is built once, on the first call of tokenizer_fixtures.
 */
#include "keldorn-mem/models/tests/tokenizer_cases.h"

#include <fmt/format.h>

namespace keldorn::mem::testing {

// The order is part of the expected results: inserting an entry shifts every later id in the
// cases, so new tokens belong at the end. Entries go into the JSON unescaped and so may hold no
// quote or backslash.
const std::vector<std::string> kVocab = {
    "[PAD]", "[UNK]", "[CLS]", "[SEP]",  "[MASK]", "the",  "cafe", "un",   "##aff", "##able",
    ".",     ",",     "!",     "hello",  "world",  "中",   "文",   "play", "##ing", "##s",
    "a",     "b",     "naive", "resume", "x",      "##x",  "is",   "good", "?",     "'",
    "s",     "run",   "##ner", "##er",   "ok",     "##ok", "-",    "##-",  "##a",   "##b"};

// With strip_accents null, stripping follows lowercase, so "Café" becomes "cafe", id 6.
const char* const kBertNormalizer = R"({"type": "BertNormalizer", "clean_text": true,
    "handle_chinese_chars": true, "strip_accents": null, "lowercase": true})";
const char* const kBertPreTokenizer = R"({"type": "BertPreTokenizer"})";
// The ids 2 and 3 repeat the positions of [CLS] and [SEP] in kVocab. In a pair, the second text
// and the [SEP] that closes it take type 1.
const char* const kTemplateProcessing = R"({"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
               {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
    "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
             {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
             {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
    "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                       "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}})";

std::string tokenizer_json(const TokenizerParts& parts) {
  std::string vocab;
  for (std::size_t i = 0; i < kVocab.size(); ++i)
    vocab += fmt::format("{}\"{}\": {}", i ? ", " : "", kVocab[i], i);
  std::string added;
  // The first five vocabulary entries are also added tokens, matched in the raw text because
  // "normalized" is false. That is why "hello[MASK]world" gives 13, 4, 14 while "[mask]" falls
  // apart into three unknown words.
  for (int i = 0; i < 5; ++i) {
    added += fmt::format(
        R"({}{{"id": {}, "content": "{}", "single_word": false, "lstrip": false, "rstrip": false,
        "normalized": false, "special": true}})",
        i ? ", " : "", i, kVocab[i]);
  }
  return fmt::format(R"({{"version": "1.0", "truncation": null, "padding": null,
  "added_tokens": [{}],
  "normalizer": {},
  "pre_tokenizer": {},
  "post_processor": {},
  "decoder": {{"type": "WordPiece", "prefix": "##", "cleanup": true}},
  "model": {{"type": "{}", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
    "max_input_chars_per_word": 100, "vocab": {{{}}}}}}})",
                     added, parts.normalizer, parts.pre_tokenizer, parts.post_processor,
                     parts.model_type, vocab);
}

std::string split_section(const std::string& kind, const std::string& pattern,
                          const std::string& behavior, bool invert) {
  // fmt prints a bool as true or false, which is already valid JSON.
  return fmt::format(
      R"({{"type": "Split", "pattern": {{"{}": "{}"}}, "behavior": "{}", "invert": {}}})", kind,
      pattern, behavior, invert);
}

namespace {

// One "x" (24) and 99 "##x" (25) between [CLS] and [SEP], 102 ids in all. A hundred characters is
// exactly max_input_chars_per_word; one more turns the whole word into [UNK].
std::vector<std::uint32_t> hundred_x() {
  std::vector<std::uint32_t> ids = {2, 24};
  ids.insert(ids.end(), 99, 25);
  ids.push_back(3);
  return ids;
}

// Replaces the pre-tokenizer alone, so the default normalizer still lowercases and the template
// still adds 2 and 3.
TokenizerFixture split_fixture(const char* name, const std::string& split,
                               std::vector<TokenizerCase> cases) {
  return {name, tokenizer_json({.pre_tokenizer = split}), std::move(cases)};
}

std::vector<TokenizerFixture> make_fixtures() {
  std::vector<TokenizerFixture> out;
  // A word that cannot be covered completely becomes a single [UNK]: "okc" gives 1, not 34 and
  // then an unknown. Removing the control character joins "helloworld", which fails the same way
  // because there is no "##world".
  out.push_back({"Bert",
                 tokenizer_json(),
                 {
                     {"CaseFolded", "Hello WORLD", {}, {2, 13, 14, 3}},
                     {"AccentsStripped", "Café naïve Résumé", {}, {2, 6, 22, 23, 3}},
                     {"Punctuation", "the good, ok?", {}, {2, 5, 27, 11, 34, 28, 3}},
                     {"Continuations", "unaffable!", {}, {2, 7, 8, 9, 12, 3}},
                     {"Suffixes", "playing plays", {}, {2, 17, 18, 17, 19, 3}},
                     {"RepeatedPiece", "xxx", {}, {2, 24, 25, 25, 3}},
                     {"CjkSpaced", "中文", {}, {2, 15, 16, 3}},
                     {"ControlCharactersRemoved", "hello\x07world", {}, {2, 1, 3}},
                     {"SpacesUnified", "hello\tworld\u00a0x", {}, {2, 13, 14, 24, 3}},
                     {"UnknownWord", "zebra", {}, {2, 1, 3}},
                     {"NoCompleteSplit", "okc", {}, {2, 1, 3}},
                     {"HundredCharacterWord", std::string(100, 'x'), {}, hundred_x()},
                     {"WordOverHundredCharacters", std::string(101, 'x'), {}, {2, 1, 3}},
                     {"AddedTokenInText", "hello[MASK]world", {}, {2, 13, 4, 14, 3}},
                     {"AddedTokenIsCaseSensitive", "[mask]", {}, {2, 1, 1, 1, 3}},
                     {"Empty", "", {}, {2, 3}},
                     {"Pair", "Hello", "world!", {2, 13, 3, 14, 12, 3}},
                     {"PairWithEmptySecond", "ok", "", {2, 34, 3, 3}},
                 }});
  // The first step keeps case and accents, so "Café" and "HELLO" would both be unknown if the
  // sequence stopped there.
  out.push_back({"NormalizerSequence",
                 tokenizer_json({.normalizer = R"({"type": "Sequence", "normalizers": [
           {"type": "BertNormalizer", "lowercase": false, "strip_accents": false},
           {"type": "BertNormalizer", "clean_text": false, "handle_chinese_chars": false,
            "lowercase": true, "strip_accents": true}]})"}),
                 {{"BothStepsApply", "Café HELLO", {}, {2, 6, 13, 3}}}});
  // In the split cases the "##" ids show where words begin: "ok" as a word of its own is 34, and
  // as a continuation it would be 35.
  out.push_back(split_fixture("SplitIsolated", split_section("String", "-", "Isolated"),
                              {{"MatchIsAWord", "run-ok", {}, {2, 31, 36, 34, 3}},
                               {"RepeatedMatches", "run--ok", {}, {2, 31, 36, 36, 34, 3}},
                               {"NoMatch", "runner", {}, {2, 31, 32, 3}}}));
  out.push_back(split_fixture(
      "SplitRemoved", split_section("String", "-", "Removed"),
      {{"MatchDropped", "run-ok", {}, {2, 31, 34, 3}}, {"OnlyMatches", "--", {}, {2, 3}}}));
  // Inverting swaps matches and the text between them, so "run" and "ok" are dropped and the
  // hyphen stays.
  out.push_back(split_fixture("SplitRemovedInverted", split_section("String", "-", "Removed", true),
                              {{"OnlyMatchesKept", "run-ok", {}, {2, 36, 3}}}));
  // "run-" is one word here, so its hyphen is the continuation 37 and not 36.
  out.push_back(split_fixture("SplitMergedWithPrevious",
                              split_section("String", "-", "MergedWithPrevious"),
                              {{"MatchEndsTheWordBefore", "run-ok", {}, {2, 31, 37, 34, 3}},
                               {"LeadingMatchStandsAlone", "-ok", {}, {2, 36, 34, 3}}}));
  // The mirror image: "-ok" is one word, giving 36 and then 35.
  out.push_back(split_fixture("SplitMergedWithNext", split_section("String", "-", "MergedWithNext"),
                              {{"MatchStartsTheWordAfter", "run-ok", {}, {2, 31, 36, 35, 3}},
                               {"TrailingMatchStandsAlone", "run-", {}, {2, 31, 36, 3}}}));
  // Both hyphens form one word, 36 and 37, where Isolated gives 36 twice.
  out.push_back(split_fixture("SplitContiguous", split_section("String", "-", "Contiguous"),
                              {{"AdjacentMatchesJoin", "run--ok", {}, {2, 31, 36, 37, 34, 3}}}));
  // Four backslashes in C++ are two in the JSON and one in the pattern. Unsplit, "xab" would be
  // 24, 38, 39.
  out.push_back(split_fixture("SplitRegex", split_section("Regex", "\\\\h", "Isolated"),
                              // Oniguruma's \h is a hexadecimal digit.
                              {{"HexDigitsIsolated", "xab", {}, {2, 24, 20, 21, 3}}}));
  out.push_back(
      {"SplitInSequence",
       tokenizer_json({.pre_tokenizer = fmt::format(
                           R"({{"type": "Sequence", "pretokenizers": [{{"type": "WhitespaceSplit"}},
                              {}]}})",
                           split_section("Regex", "[!?]+", "Removed"))}),
       {{"SpacesThenPunctuation", "hello world!? ok", {}, {2, 13, 14, 34, 3}}}});
  return out;
}

}  // namespace

// The first call reads kVocab, so it must not come from another file's static initialiser, which
// may run before kVocab is built. The returned reference stays valid for the rest of the program.
const std::vector<TokenizerFixture>& tokenizer_fixtures() {
  static const std::vector<TokenizerFixture> fixtures = make_fixtures();
  return fixtures;
}

}  // namespace keldorn::mem::testing

/*
 * Follows text on its way to positioned lexemes. The first tests compare whole token lists,
 * printed as short strings, for the plain, the interruptible and the visitor form of the
 * tokenizer. The next ones ask the stemmer and its per-thread table for the same words repeatedly,
 * since a remembered answer must equal a fresh one. The last runs the ASCII word scanner against
 * ICU on random text.
 */
#include "keldorn-sql/fts/tokenizer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-base/short_hash.h"
#include "keldorn-sql/fts/english_lexemes.h"
#include "keldorn-sql/fts/english_stemmer.h"
#include "keldorn-sql/fts/english_stop_words.h"
#include "keldorn-sql/fts/word_segments.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// "lexeme@position", "-@position" for a stop word.
std::string show(const std::vector<FtsToken>& tokens) {
  std::string out;
  for (const FtsToken& t : tokens) {
    // The space goes before each token but the first, so a text without tokens prints as an empty
    // string.
    if (!out.empty()) out += ' ';
    out += (t.is_stop ? "-" : t.text) + "@" + std::to_string(t.position);
  }
  return out;
}

// The name becomes part of the test's name, so it must be unique within the suite and made of
// letters, digits or underscores.
struct TokenCase {
  std::string name;
  TextSearchConfig config;
  std::string text;
  std::string want;
};

class Tokenize : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokenize, GivesPositionedLexemes) {
  const TokenCase& c = GetParam();
  EXPECT_EQ(show(tokenize_lexemes(c.config, c.text)), c.want);
  // A flag that is present but not set sends the call through its polling path, which must not
  // change the tokens.
  buffer::CancelFlag flag{0};
  auto checked = tokenize_lexemes_interruptible(c.config, c.text, &flag);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(show(*checked), c.want);
}

constexpr auto kSimple = TextSearchConfig::Simple;
constexpr auto kEnglish = TextSearchConfig::English;

// In the UTF-8 literals a \x escape takes in every hex digit after it. "\xA9s" works because s is
// not one; a case whose next letter is a to f must split the literal there. Stop words show as "-"
// and still use up a position, which is why "art" in "state-of-the-art" is at 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tokenize,
    ::testing::Values(
        TokenCase{"EnglishStopWordKeepsItsPosition", kEnglish, "The cats", "-@1 cat@2"},
        TokenCase{"SimpleKeepsEveryWord", kSimple, "The cats", "the@1 cats@2"},
        TokenCase{"LigatureFoldsUnderNfkc", kSimple, "\xEF\xAC\x81le", "file@1"},
        TokenCase{"FullWidthCapitalsFold", kSimple,
                  "\xEF\xBC\xA6\xEF\xBC\xA9\xEF\xBC\xAC\xEF\xBC\xA5", "file@1"},
        TokenCase{"HyphenSplitsWords", kEnglish, "state-of-the-art", "state@1 -@2 -@3 art@4"},
        TokenCase{"NoLettersNoTokens", kEnglish, "  ... -- !? ", ""},
        TokenCase{"ApostropheAndDecimalStayInOneWord", kSimple, "don't 3.14 1,000",
                  "don't@1 3.14@2 1,000@3"},
        TokenCase{"DontIsNotAStopWord", kEnglish, "don't don t", "don't@1 -@2 -@3"},
        TokenCase{"ColonSplitsUnderscoreJoins", kSimple, "a:b x_y", "a@1 b@2 x_y@3"},
        TokenCase{"FinalSigma", kSimple, "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82@1"},
        TokenCase{"StemsEnglishWords", kEnglish, "Running runners generously",
                  "run@1 runner@2 generous@3"},
        TokenCase{"ThaiRunIsOneWordWithoutDictionary", kSimple,
                  "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 x",
                  "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5@1 x@2"},
        TokenCase{"AccentedWordStems", kEnglish, "Caf\xC3\xA9s", "caf\xC3\xA9@1"}),
    [](const auto& info) { return info.param.name; });

TEST(Tokenize, PositionsStopGrowingAt16384) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "w ";
  const auto tokens = tokenize_lexemes(kSimple, text);
  ASSERT_EQ(tokens.size(), 20000u);
  // The first 16383 tokens are numbered from 1 without a gap.
  for (std::size_t i = 0; i < 16383; ++i) ASSERT_EQ(tokens[i].position, i + 1);
  std::size_t capped = 0;
  for (const FtsToken& t : tokens) capped += t.position == 16384 ? 1 : 0;
  // The other 20000 - 16383 = 3617 tokens share position 16384, one above the largest that can be
  // stored.
  EXPECT_EQ(capped, 3617u);
}

TEST(Tokenize, OverLongWordIsRefusedOnlyByTheCheckedForm) {
  const std::string word(70000, 'x');
  // The unchecked form returns the word whole, although it is over the limit of 65535 bytes.
  const auto tokens = tokenize_lexemes(kSimple, word);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text.size(), 70000u);
  auto checked = tokenize_lexemes_interruptible(kSimple, word, nullptr);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "invalid value: FTS lexeme is 70000 bytes; the maximum is 65535");
  // The walk hands over the tokens before the first word too long, then reports that one.
  std::string seen;
  // Two words are too long, and the error must name the first, of 70000 bytes, not the one of
  // 66000. "dog" is within the limit but comes after them, so it is not handed over.
  auto walked =
      for_each_lexeme(kSimple, "cat " + word + " " + std::string(66000, 'y') + " dog", nullptr,
                      [&](std::string_view lexeme, std::uint16_t position, bool) {
                        seen += fmt::format("{}@{} ", lexeme, position);
                      });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message(), checked.error().message());
  EXPECT_EQ(seen, "cat@1 ");
  buffer::CancelFlag flag{1};
  auto stopped = tokenize_lexemes_interruptible(kSimple, "a b", &flag);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), interrupted_error().message());
}

TEST(Lexize, TakesTheWordWhole) {
  // A stop word has no lexeme: nullopt here, and NULL in the value form.
  EXPECT_EQ(lexize(kEnglish, "The"), std::nullopt);
  EXPECT_TRUE(lexize_to_value(kEnglish, "The").is_null());
  EXPECT_EQ(lexize(kSimple, "The"), "the");
  // The space does not split the argument: the result is the stem of the whole lower-cased string,
  // not two stems.
  EXPECT_EQ(lexize(kEnglish, "Cats Running"), english_stem("cats running"));
  EXPECT_EQ(lexize(kEnglish, "cats"), "cat");
  EXPECT_EQ(lexize_to_value(kSimple, "Dogs").as_text(), "dogs");
}

TEST(EnglishStem, AWordKeepsItsOwnStemWhileThousandsOfOthersComeAndGo) {
  const std::pair<const char*, const char*> known[] = {
      {"running", "run"}, {"runners", "runner"}, {"generously", "generous"}, {"cats", "cat"}};
  // More distinct words than the stemmer remembers, so every remembered stem is pushed
  // out and words meet slots another word held.
  std::vector<std::string> words;
  std::vector<std::string> cold;
  // The number inside makes each word distinct, as in "awalk0ing" and "bwalk1ing". The first
  // answer for each is kept as the one later rounds must repeat.
  for (int i = 0; i < 20000; ++i) {
    words.push_back(fmt::format("{}walk{}ing", static_cast<char>('a' + i % 26), i));
    cold.push_back(english_stem(words.back()));
  }
  const std::string long_word(40, 'a');
  for (int round = 0; round < 2; ++round) {
    // Asked after the 20000 others have gone through, so these stems have to be worked out afresh
    // and still come out right.
    for (const auto& [word, stem] : known) EXPECT_EQ(english_stem(word), stem) << word;
    for (std::size_t i = 0; i < words.size(); ++i) {
      ASSERT_EQ(english_stem(words[i]), cold[i]) << words[i];
    }
    EXPECT_EQ(english_stem(long_word), long_word);
  }
}

TEST(EnglishLexeme, IsNoneForAStopWordElseTheStem) {
  const std::string long_word(40, 'b');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"the", std::nullopt},
      {"yourselves", std::nullopt},
      {"cats", "cat"},
      {"running", "run"},
      {"don't", "don't"},
      {long_word, long_word},
      {long_word + "ing", english_stem(long_word + "ing")}};
  // Twice: the second answer of each word comes from what the first remembered.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [word, want] : cases) {
      const auto got = english_lexeme_view(word);
      // Must stop the test on a mismatch, because the value is dereferenced below whenever a stem
      // is expected.
      ASSERT_EQ(got.has_value(), want.has_value()) << word;
      if (want) {
        EXPECT_EQ(*got, *want) << word;
      }
    }
  }
}

// A word read eight bytes at a time from a text with more letters after it must not
// take them in, and words alike in their first eight bytes must not take each other's
// stems: each word is looked up cold and again, alone and inside a longer text, and
// gives its stem, the stem's own hash and head, and its stop flag.
TEST(EnglishLexemes, EachWordGetsItsOwnStemHashAndHead) {
  // The stop flag belongs to the word and not to its stem: "yourselvesing" stems to "yourselves",
  // itself a stop word, yet is not flagged, while "themselves" is flagged and still has its stem
  // filled in. "generalist" and "generality" agree in their first eight bytes, and the two
  // alphabet words differ only by one last letter.
  const std::string long_word(40, 'c');
  const struct {
    std::string word;
    std::string stem;
    bool stop;
  } cases[] = {
      {"a", "a", true},
      {"x", "x", false},
      {"cats", "cat", false},
      {"catsx", "catsx", false},
      {"themselves", "themselv", true},
      {"yourselvesing", "yourselves", false},
      {"running", "run", false},
      {"runnings", "run", false},
      {"generalist", "generalist", false},
      {"generality", "general", false},
      {"connectors", "connector", false},
      {"connection", "connect", false},
      {"internationalizing", "internation", false},
      {"counterrevolutionaries", "counterrevolutionari", false},
      {"abcdefghijklmnopq", "abcdefghijklmnopq", false},
      {"abcdefghijklmnopqr", "abcdefghijklmnopqr", false},
      {long_word, long_word, false},
      {long_word + "s", long_word + "s", false},
  };
  EnglishLexemes& lexemes = EnglishLexemes::of_thread();
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // The letters added after the word would change it if they were read as part of it: "cats"
      // would look like "catsingz". There are twelve, so an eight-byte read starting anywhere in
      // the word stays inside the string.
      const std::string text = c.word + "ingzzzzzzzzz";
      for (const bool padded : {false, true}) {
        // The padded view points into the longer text; the other covers the word's own string,
        // with no such room behind it.
        const std::string_view word =
            padded ? std::string_view(text).substr(0, c.word.size()) : std::string_view(c.word);
        const EnglishLexemes::Lexeme got = lexemes.lexeme(word, padded);
        EXPECT_EQ(got.text, c.stem) << c.word;
        EXPECT_EQ(got.stop, c.stop) << c.word;
        // The hash is that of the stem, so "running" and "runnings" must both give the hash of
        // "run".
        EXPECT_EQ(got.hash, base::short_hash(c.stem.data(), c.stem.size())) << c.word;
        EXPECT_EQ(got.head, lexeme_head(c.stem)) << c.word;
      }
    }
  }
  // word_head puts the first byte lowest, so "ab" is 0x6261. lexeme_head puts it highest and fills
  // with zeros below, which makes comparing heads as numbers follow byte order.
  EXPECT_EQ(word_head("ab", false), 0x6261u);
  EXPECT_EQ(word_head(std::string_view("abcdefghij").substr(0, 2), true), 0x6261u);
  EXPECT_EQ(lexeme_head("ab"), 0x6162000000000000u);
}

TEST(StopWords, AreTheTableExactly) {
  for (const char* word : {"a", "yourselves", "don", "t", "s", "the", "ourselves"}) {
    EXPECT_TRUE(is_stop_word(word)) << word;
  }
  // Near misses: the lookup does not fold "The", and "yourselve" is one letter short of an entry.
  for (const char* word : {"", "don't", "The", "cat", "aa", "yourselve"}) {
    EXPECT_FALSE(is_stop_word(word)) << word;
  }
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  (void)for_each_word_segment(text, true, [&](std::size_t at, std::size_t n) -> SqlResult<void> {
    // Copies each segment out, so the result does not depend on the text staying alive. The
    // visitor reports no error, and the walk's own result is dropped.
    out.emplace_back(text.substr(at, n));
    return {};
  });
  return out;
}

// The ASCII scanner gives ICU's segments: one non-ASCII word after a space sends the
// same text through ICU, and the words before it must agree.
// The second alphabet is mostly lower-case letters, so words run past eight of them.
TEST(WordSegments, AsciiScannerAgreesWithIcu) {
  // The seed is fixed and the generator's numbers are set by the standard. Taking remainders
  // instead of using a library distribution keeps the texts the same on every platform, so a
  // failure can be repeated.
  std::mt19937 random(20261216);
  const std::pair<std::string, int> alphabets[] = {{"ab Z09_.,;:'@-\"\t\r\n!#/x", 24},
                                                   {"abcdefghijklmnopqrstuvwxyz 0_.'", 40}};
  for (const auto& [alphabet, longest] : alphabets) {
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      // From 1 to 24 characters with the first alphabet and 1 to 40 with the second, never an
      // empty text.
      const int length = 1 + static_cast<int>(random() % longest);
      for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
      auto ascii = words_of(text);
      auto icu = words_of(text + " \xC3\xA9");
      // The added word must be there before it is removed, as pop_back on an empty vector is
      // undefined.
      ASSERT_FALSE(icu.empty());
      icu.pop_back();
      ASSERT_EQ(ascii, icu) << "text: [" << text << "]";
    }
  }
}

}  // namespace
}  // namespace keldorn::sql

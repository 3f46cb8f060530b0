#include "keldorn-mem/ranking/keyword_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-mem/ranking/text_words.h"

namespace keldorn::mem {
namespace {

std::vector<std::string> words_of(std::string_view text,
                                  TextWords::AsciiTexts ascii = TextWords::AsciiTexts::Scanned) {
  std::vector<std::string> out;
  TextWords words(ascii);
  words.for_each_word(text, [&](std::string_view w, std::uint64_t) {
    out.emplace_back(w);
    return true;
  });
  return out;
}

std::vector<std::string> terms_of(std::optional<std::string_view> query) {
  KeywordTerms terms = keyword_terms(query);
  return std::vector<std::string>(terms.terms().begin(), terms.terms().end());
}

struct WordsCase {
  const char* name;
  const char* text;
  std::vector<std::string> words;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, SplitAtWordBoundariesAndLowerCase) {
  EXPECT_EQ(words_of(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Words,
    ::testing::Values(WordsCase{"Apostrophe", "don't", {"don't"}},
                      WordsCase{"Abbreviation", "e.g.", {"e.g"}},
                      WordsCase{"Thousands", "1,000", {"1,000"}},
                      WordsCase{"Decimal", "3.14", {"3.14"}},
                      WordsCase{"Underscore", "a_b", {"a_b"}},
                      WordsCase{"LettersAndDigits", "abc123", {"abc123"}},
                      WordsCase{"Hyphen", "a-b", {"a", "b"}}, WordsCase{"Hash", "x#y", {"x", "y"}},
                      WordsCase{"CapitalsWithHyphen", "FOO-bar", {"foo", "bar"}},
                      WordsCase{"PunctuationOnly", "!!! ???", {}},
                      WordsCase{"FinalSigma", "ΟΔΟΣ Οδοσ", {"οδος", "οδοσ"}},
                      WordsCase{"OtherNumber", "½ ²", {"½", "²"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The ASCII scan against the segmenter: the word texts of the table above and of the
// marks that join or split words, then random texts over those characters.
TEST(Words, AsciiScanDrawsTheSegmentersBoundaries) {
  const std::vector<std::string> fixed = {
      "",      "a",          "A.B.C",     "e.g.",  "a.",       ".a",      "a..b",
      "a.1",   "1.a",        "1a.b",      "a1,2",  "1,2,3",    "1;2",     "a;b",
      "a:b",   "1:2",        "a'b",       "1'2",   "'a'",      "a'",      "_",
      "__a",   "a__",        "_1_",       "a_.b",  "a._b",     "x#y",     "a-b",
      "a\tb",  "a\r\nb",     "A  b",      "don't", "O'Neil's", "3.14.15", "1,000.5",
      "x@y.z", "C++ and C#", "ABC123def", "a,b",   "1.2.",     "a' b",    "Mid.Letter'Quote"};
  for (const std::string& text : fixed) {
    EXPECT_EQ(words_of(text), words_of(text, TextWords::AsciiTexts::ThroughIcu)) << text;
  }
  const std::string alphabet = "aZk09_.,;:'-# \t\n\r\"!?()/@$%&*+=<>[]{}|~^`";
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text(1 + random() % 12, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    EXPECT_EQ(words_of(text), words_of(text, TextWords::AsciiTexts::ThroughIcu)) << text;
  }
}

// Words taken as they stand are the lower-cased words up to ASCII case, and only an
// ASCII text's words come unlowered; long texts have words and joining marks across the
// edges of the 64-byte blocks an ASCII text is read in.
TEST(Words, AsIsWordsAreTheLowerCasedWordsUpToAsciiCase) {
  const std::string alphabet = "aZkQ09_.,;:'-# \t!?@";
  std::mt19937 random(9);
  std::vector<std::string> texts = {"FOO-bar Don't E.G. X#Y", "ΟΔΟΣ Foo", "ÉCOLE école", ""};
  for (const std::size_t edge :
       {std::size_t{16}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{128}}) {
    texts.push_back(std::string(edge - 1, 'a') + ".b c");
    texts.push_back(std::string(edge - 1, '1') + ",2 3");
    texts.push_back(std::string(edge, 'x'));
    texts.push_back(std::string(edge - 1, '_') + "_ " + std::string(edge, 'Q'));
    texts.push_back(std::string(edge - 1, ' ') + "@.a' b");
  }
  for (int round = 0; round < 800; ++round) {
    std::string text(1 + random() % (round < 500 ? 16 : 200), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  TextWords words;
  for (const std::string& text : texts) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<std::string> as_is;
    words.for_each_word_as_is(text, [&](std::string_view w, bool lowered, std::uint64_t index) {
      EXPECT_EQ(lowered, !ascii) << text;
      EXPECT_EQ(index, as_is.size()) << text;
      std::string folded(w);
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      as_is.push_back(lowered ? std::string(w) : folded);
      return true;
    });
    EXPECT_EQ(as_is, words_of(text)) << text;
  }
}

// Counting words visits, of the words read one by one, those whose last byte is marked
// and every 64th, with their indexes, and over a text of letters, digits and marks alone
// no other; the count is the number of words, in long texts across the edges of blocks.
TEST(Words, CountedWordsAreTheWordsReadOneByOne) {
  std::mt19937 random(11);
  TextWords words;
  for (int round = 0; round < 1500; ++round) {
    // Half the texts without an underscore or an at sign.
    const std::string alphabet = round % 2 == 0 ? "aZk09.,;:'- \t!?" : "aZkQ09_.,;:'-# \t!?@";
    std::string text(1 + random() % (round < 500 ? 16 : 400), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    if (round % 50 == 0) text += "ΟΔΟΣ";
    std::array<std::uint64_t, 2> marked{};
    for (const char c : {'a', 'k', '9'}) {
      if (random() % 2 == 0) marked[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    std::vector<std::pair<std::string, std::uint64_t>> all;
    words.for_each_word_as_is(text, [&](std::string_view w, bool, std::uint64_t index) {
      all.emplace_back(std::string(w), index);
      return true;
    });
    std::vector<std::pair<std::string, std::uint64_t>> visited;
    const auto counted =
        words.count_words_as_is(text, marked, [&](std::string_view w, bool, std::uint64_t index) {
          visited.emplace_back(std::string(w), index);
          return true;
        });
    ASSERT_TRUE(counted.has_value()) << text;
    EXPECT_EQ(*counted, all.size()) << text;
    std::vector<std::pair<std::string, std::uint64_t>> wanted;
    for (const auto& [w, index] : all) {
      const auto last =
          static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(w.back())));
      if (last < 0x80 && (((marked[last >> 6] >> (last & 63)) & 1) != 0 || index % 64 == 0)) {
        wanted.emplace_back(w, index);
      }
    }
    const bool plain = text.find_first_of("_@") == std::string::npos &&
                       std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
      EXPECT_EQ(visited, wanted) << text;
    } else {
      EXPECT_EQ(visited, all) << text;
    }
  }
}

struct FoldedCase {
  const char* word;
  std::optional<std::size_t> term;
};

// Terms "al", "alpha", "beta", "école": an ASCII word finds the term it lower-cases to.
TEST(KeywordTerms, AnAsciiWordFindsItsTermWithoutALowerCasedCopy) {
  const KeywordTerms terms = keyword_terms("beta Alpha al école");
  const std::vector<FoldedCase> cases = {
      {"AL", 0},         {"Alpha", 1},        {"ALPHAS", std::nullopt}, {"alph", std::nullopt},
      {"BETA", 2},       {"a", std::nullopt}, {"zz", std::nullopt},     {"cole", std::nullopt},
      {"", std::nullopt}};
  for (const FoldedCase& c : cases) EXPECT_EQ(terms.find_ascii_folded(c.word), c.term) << c.word;
}

// A word is first tried by its last byte, lower-cased: an upper-case ending still meets
// its term, the marks beside the letters ("@" below "A", "_" above "Z") are no letters,
// and a word ending in a byte that ends no term misses whatever comes before it.
TEST(KeywordTerms, AWordIsTriedByItsLastByteLowerCased) {
  const KeywordTerms terms = keyword_terms("a_b x@y abcdefgh it's ab1");
  ASSERT_EQ(terms.terms().size(), 5u);
  const auto term = [&](std::string_view t) { return terms.find(t); };
  const std::vector<std::pair<const char*, std::optional<std::size_t>>> cases = {
      {"A_B", term("a_b")},   {"X@Y", term("x@y")},   {"ABCDEFGH", term("abcdefgh")},
      {"IT'S", term("it's")}, {"AB1", term("ab1")},   {"A_C", std::nullopt},
      {"ab2", std::nullopt},  {"X@YY", std::nullopt}, {"abcdefgh_", std::nullopt},
      {"A_b@", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(terms.find_ascii_folded(word), expected) << word;
  }
}

// A long query's terms are found through their hashes: each term from its word in any
// ASCII case, and no word that only shares a prefix, a length or a hash slot with one.
TEST(KeywordTerms, ManyTermsFindTheirWordsThroughHashes) {
  std::string query = "école";
  std::vector<std::string> words;
  for (int i = 0; i < 40; ++i) {
    words.push_back("Term" + std::to_string(i));
    query += " " + words.back();
  }
  const KeywordTerms terms = keyword_terms(query);
  ASSERT_EQ(terms.terms().size(), 41u);
  for (const std::string& word : words) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto expected = terms.find(lower);
    ASSERT_TRUE(expected.has_value()) << word;
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(terms.find_ascii_folded(word), expected) << word;
    EXPECT_EQ(terms.find_ascii_folded(upper), expected) << upper;
  }
  for (const char* miss : {"Term", "Term40", "term1x", "TERM400", "", "ecole", "cole"}) {
    EXPECT_EQ(terms.find_ascii_folded(miss), std::nullopt) << miss;
  }
}

TEST(KeywordTerms, SortedUniqueLowerCasedTerms) {
  EXPECT_EQ(terms_of("Foo foo FOO"), (std::vector<std::string>{"foo"}));
  EXPECT_EQ(terms_of("beta Alpha al alpha"), (std::vector<std::string>{"al", "alpha", "beta"}));
  EXPECT_TRUE(terms_of(std::nullopt).empty());
  EXPECT_TRUE(terms_of("!!! ???").empty());
}

// BM25 of every text for the query, in candidate order.
std::vector<float> scores_for(std::string_view query, const std::vector<std::string>& texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::vector<float> scores(texts.size(), -1.0f);
  KeywordTerms terms = keyword_terms(query);
  EXPECT_TRUE(bm25_scores(views, terms, scores, nullptr).has_value());
  return scores;
}

float bm25_term(float n, float df, float tf, float dl, float avgdl) {
  const float idf = std::log(((n - df) + 0.5f) / (df + 0.5f) + 1.0f);
  return (idf * (tf * 2.2f)) / ((((dl * 0.75f) / avgdl) + 0.25f) * 1.2f + tf);
}

TEST(Bm25Scores, FollowsTheFormulaOverThePool) {
  const std::vector<std::string> texts = {"FOO-bar", "baz qux quux", "foo foo baz"};
  auto scores = scores_for("Foo foo FOO", texts);
  const float avgdl = (2.0f + 3.0f + 3.0f) / 3.0f;
  EXPECT_FLOAT_EQ(scores[0], bm25_term(3, 2, 1, 2, avgdl));
  EXPECT_EQ(scores[1], 0.0f);
  EXPECT_FLOAT_EQ(scores[2], bm25_term(3, 2, 2, 3, avgdl));
}

TEST(Bm25Scores, ATermInEveryCandidateStillAddsALittle) {
  auto scores = scores_for("common", {"common", "common"});
  const float expected = bm25_term(2, 2, 1, 1, 1);
  EXPECT_GT(expected, 0.0f);
  EXPECT_FLOAT_EQ(scores[0], expected);
  EXPECT_NEAR(std::log(0.5f / 2.5f + 1.0f), std::log(1.2f), 1e-6);
}

TEST(Bm25Scores, EmptyTextsScoreZeroWithAverageLengthOne) {
  auto scores = scores_for("word", {"", ""});
  EXPECT_EQ(scores, (std::vector<float>{0.0f, 0.0f}));
  auto mixed = scores_for("word", {"", "word"});
  // avgdl = max(1 / 2, 1) = 1.
  EXPECT_FLOAT_EQ(mixed[1], bm25_term(2, 1, 1, 1, 1));
}

TEST(Bm25Scores, RepeatsRaiseTheScoreWithDiminishingEffect) {
  auto scores = scores_for("x", {"x y y y", "x x y y", "x x x y", "y y y y"});
  EXPECT_LT(scores[0], scores[1]);
  EXPECT_LT(scores[1], scores[2]);
  EXPECT_LT(scores[2] - scores[1], scores[1] - scores[0]);
}

TEST(Bm25Scores, FinalSigmaTermsMatchOnlyTheFinalForm) {
  auto scores = scores_for("ΟΔΟΣ", {"Οδος", "ΟΔΟΣ", "Οδοσ"});
  EXPECT_GT(scores[0], 0.0f);
  EXPECT_EQ(scores[0], scores[1]);
  EXPECT_EQ(scores[2], 0.0f);
}

TEST(Bm25Scores, WithoutTermsNothingIsWritten) {
  std::vector<std::string_view> texts = {"anything"};
  std::vector<float> scores = {7.0f};
  KeywordTerms none = keyword_terms("!!! ???");
  ASSERT_TRUE(bm25_scores(texts, none, scores, nullptr).has_value());
  EXPECT_EQ(scores[0], 7.0f);
}

// BM25 of every text by the formula alone, one text after another: lower-cased words
// counted per term, the lengths summed in candidate order.
std::vector<float> reference_scores(std::string_view query, const std::vector<std::string>& texts) {
  const std::vector<std::string> terms = terms_of(query);
  std::vector<std::vector<std::uint64_t>> tf(texts.size(),
                                             std::vector<std::uint64_t>(terms.size(), 0));
  std::vector<float> lengths;
  float total = 0.0f;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    const std::vector<std::string> words = words_of(texts[d]);
    for (const std::string& w : words) {
      auto it = std::find(terms.begin(), terms.end(), w);
      if (it != terms.end()) ++tf[d][static_cast<std::size_t>(it - terms.begin())];
    }
    lengths.push_back(static_cast<float>(words.size()));
    total += lengths.back();
  }
  const float n = static_cast<float>(texts.size());
  const float avgdl = std::max(total / n, 1.0f);
  std::vector<float> scores;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    float score = 0.0f;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (tf[d][t] == 0) continue;
      float df = 0.0f;
      for (const auto& counts : tf) df += counts[t] > 0 ? 1.0f : 0.0f;
      score += bm25_term(n, df, static_cast<float>(tf[d][t]), lengths[d], avgdl);
    }
    scores.push_back(score);
  }
  return scores;
}

// Pools large enough to be counted in chunks on several threads score exactly as the
// formula over the whole pool says, whatever chunk a text falls in: ASCII and other
// texts, repeats, texts without words, sizes that do and do not fill the last chunk.
TEST(Bm25Scores, ALargePoolScoresAsTheFormulaOverTheWholePool) {
  const std::vector<std::string> vocabulary = {"alpha", "Beta", "GAMMA", "delta", "Οδος",
                                               "épée",  "x1",   "don't", "",      "!!"};
  for (const std::size_t size : {std::size_t{1023}, std::size_t{1024}, std::size_t{4097}}) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> count(0, 20);
    std::vector<std::string> texts;
    for (std::size_t d = 0; d < size; ++d) {
      std::string text;
      for (int w = count(random); w > 0; --w) text += vocabulary[pick(random)] + " ";
      texts.push_back(std::move(text));
    }
    for (const std::string_view query : {"alpha beta", "ΟΔΟΣ épée x1 don't", "gamma"}) {
      SCOPED_TRACE(::testing::Message() << size << " texts, query " << query);
      EXPECT_EQ(scores_for(query, texts), reference_scores(query, texts));
    }
  }
}

TEST(Bm25Scores, ASetFlagStopsALargePool) {
  const std::vector<std::string> texts(3000, "word and more words");
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::vector<float> scores(texts.size(), 0.0f);
  KeywordTerms terms = keyword_terms("word");
  buffer::CancelFlag flag{1};
  EXPECT_FALSE(bm25_scores(views, terms, scores, &flag).has_value());
}

// A flag set before the call is seen at the first poll of the first candidate.
TEST(Bm25Scores, ASetFlagIsSeenWithinSixtyFourWords) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "word ";
  std::vector<std::string_view> texts = {long_text};
  std::vector<float> scores = {0.0f};
  KeywordTerms terms = keyword_terms("word");
  buffer::CancelFlag flag{0};
  ASSERT_TRUE(bm25_scores(texts, terms, scores, &flag).has_value());
  flag.store(1);
  EXPECT_FALSE(bm25_scores(texts, terms, scores, &flag).has_value());
}

// Counts split into chunks of any size, with candidates left uncounted anywhere (at a
// chunk's first or last slot, whole chunks), score the counted candidates exactly as the
// formula over them alone, in candidate order.
struct CountsCase {
  const char* name;
  std::size_t per_chunk;
  bool (*left_out)(std::size_t candidate);
};

class KeywordCountsScoring : public ::testing::TestWithParam<CountsCase> {};

TEST_P(KeywordCountsScoring, ScoresTheCountedCandidatesAsTheirOwnPool) {
  const std::vector<std::string> vocabulary = {"alpha", "Beta", "GAMMA", "Οδος", "épée", "", "!!"};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::uniform_int_distribution<int> count(0, 12);
  std::vector<std::string> texts;
  for (std::size_t d = 0; d < 700; ++d) {
    std::string text;
    for (int w = count(random); w > 0; --w) text += vocabulary[pick(random)] + " ";
    texts.push_back(std::move(text));
  }
  const std::string_view query = "alpha ΟΔΟΣ gamma";
  KeywordTerms terms = keyword_terms(query);
  KeywordCounts counts(terms, texts.size(), GetParam().per_chunk);
  std::vector<std::string> counted;
  // Chunks counted last to first, each on a reader of its own, as threads may take them.
  const std::size_t per_chunk = std::max<std::size_t>(GetParam().per_chunk, 1);
  for (std::size_t c = (texts.size() + per_chunk - 1) / per_chunk; c-- > 0;) {
    TextWords words;
    for (std::size_t d = c * per_chunk; d < std::min(texts.size(), (c + 1) * per_chunk); ++d) {
      if (GetParam().left_out(d)) continue;
      ASSERT_TRUE(counts.count(d, texts[d], words, nullptr));
    }
  }
  for (std::size_t d = 0; d < texts.size(); ++d) {
    if (!GetParam().left_out(d)) counted.push_back(texts[d]);
  }
  std::vector<float> scores(counted.size(), -1.0f);
  ASSERT_TRUE(counts.score(scores, nullptr).has_value());
  EXPECT_EQ(scores, reference_scores(query, counted));
}

INSTANTIATE_TEST_SUITE_P(
    Splits, KeywordCountsScoring,
    ::testing::Values(
        CountsCase{"AllInChunksOf256", 256, [](std::size_t) { return false; }},
        CountsCase{"ChunkEdgesLeftOut", 256,
                   [](std::size_t d) { return d % 256 == 0 || d % 256 == 255; }},
        CountsCase{"AWholeChunkLeftOut", 100, [](std::size_t d) { return d / 100 == 3; }},
        CountsCase{"EverySeventhInChunksOfOne", 1, [](std::size_t d) { return d % 7 == 0; }},
        CountsCase{"ZeroMeansOne", 0, [](std::size_t d) { return d % 3 == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A flag set part-way stops the count at the next candidate and the scoring before its
// first term; nothing is written.
TEST(KeywordCounts, AFlagSetPartWayStopsCountAndScore) {
  KeywordTerms terms = keyword_terms("word");
  KeywordCounts counts(terms, 3, 2);
  TextWords words;
  buffer::CancelFlag flag{0};
  ASSERT_TRUE(counts.count(0, "word", words, &flag));
  flag.store(1);
  EXPECT_FALSE(counts.count(1, "word", words, &flag));
  std::vector<float> scores = {7.0f};
  EXPECT_FALSE(counts.score(scores, &flag).has_value());
  EXPECT_EQ(scores[0], 7.0f);
  flag.store(0);
  ASSERT_TRUE(counts.score(scores, &flag).has_value());
  EXPECT_FLOAT_EQ(scores[0], bm25_term(1, 1, 1, 1, 1));
}

}  // namespace
}  // namespace keldorn::mem

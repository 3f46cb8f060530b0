/*
 * Turns free text into tsqueries through three builders and compares the rendered result with the
 * expected text. A row's text goes through build, which picks the builder, renders the stored
 * bytes and folds a failure into the same string, so one comparison covers both outcomes. Two
 * further tests cover a cancel flag that is already set and the helpers' behaviour when they get
 * no nodes or lexemes.
 */
#include "keldorn-sql/fts/tsquery_builders.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace tsquery_builders_test {

// Selects the function that build calls; Phrase stands for text_to_tsquery.
enum class Builder { Plain, Phrase, Web };

struct BuildCase {
  std::string name;
  Builder builder;
  TextSearchConfig config;
  std::string text;
  std::string want;  // the rendered query, or "error: <message>"
};

// Gives the rendered query, or the message behind "error: ". The text is made from the encoded
// bytes, so a row checks encoding and decoding as well as the builder.
std::string build(Builder builder, TextSearchConfig config, std::string_view text,
                  const buffer::CancelFlag* cancel) {
  auto value = builder == Builder::Plain    ? plain_text_to_tsquery(config, text, cancel)
               : builder == Builder::Phrase ? text_to_tsquery(config, text, cancel)
                                            : eval_websearch_to_tsquery(config, text, cancel);
  if (!value) return "error: " + value.error().message();
  return tsquery_to_text(value->bytes(), nullptr).value();
}

class BuildTsQuery : public ::testing::TestWithParam<BuildCase> {};

// A clear flag must change nothing, so the same text is built once without a flag and once with
// one.
TEST_P(BuildTsQuery, GivesTheQuery) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(build(c.builder, c.config, c.text, nullptr), c.want);
  buffer::CancelFlag flag{0};
  EXPECT_EQ(build(c.builder, c.config, c.text, &flag), c.want);
}

constexpr auto kSimple = TextSearchConfig::Simple;
constexpr auto kEnglish = TextSearchConfig::English;
// Carries the "error: " prefix that build adds; the message itself starts at "invalid value".
const std::string kEmpty =
    "error: invalid value: tsquery would be empty (input had only stop-words?)";
const std::string kComplexity =
    "error: invalid value: tsquery exceeds the complexity limit (4096 nodes, depth 64)";

// words(3) gives "w0 w1 w2 ". The words are distinct, so a lost or swapped one shows in the
// result.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "w" + std::to_string(i) + " ";
  return out;
}

// A dropped stop word still takes up a position: in "cat the hat" the words stand at 1 and 3,
// hence <2>. In web text an or with nothing left on one side joins nothing, so "the cat or the"
// comes down to 'cat', and the trailing "or or" of the last row adds nothing. A quote that is
// never closed runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildTsQuery,
    ::testing::Values(
        BuildCase{"PlainOnlyStopWords", Builder::Plain, kEnglish, "the and of", kEmpty},
        BuildCase{"PlainSimpleKeepsThem", Builder::Plain, kSimple, "the and of",
                  "'the' & 'and' & 'of'"},
        BuildCase{"PlainBalancedFive", Builder::Plain, kSimple, "a b c d e",
                  "'a' & 'b' & 'c' & 'd' & 'e'"},
        BuildCase{"PlainStemsAndKeepsDuplicates", Builder::Plain, kEnglish, "Fat cats, fat rats",
                  "'fat' & 'cat' & 'fat' & 'rat'"},
        BuildCase{"PhraseSingleWord", Builder::Phrase, kEnglish, "cats", "'cat'"},
        BuildCase{"PhraseStopWordWidensDistance", Builder::Phrase, kEnglish, "cat the hat",
                  "'cat' <2> 'hat'"},
        BuildCase{"PhraseEqualWords", Builder::Phrase, kSimple, "x x", "'x' <-> 'x'"},
        BuildCase{"PhraseSixtyFourWords", Builder::Phrase, kSimple, words(64),
                  [] {
                    // The lambda is called on the spot to give the expected string. 64 words need
                    // 63 operators, and in a chain nested from the left the first word then sits
                    // at depth 64, the deepest allowed. One more word gives the complexity error
                    // of the next row.
                    std::string out = "'w0'";
                    for (int i = 1; i < 64; ++i) out += " <-> 'w" + std::to_string(i) + "'";
                    return out;
                  }()},
        BuildCase{"PhraseSixtyFiveWords", Builder::Phrase, kSimple, words(65), kComplexity},
        BuildCase{"PhraseOnlyStopWords", Builder::Phrase, kEnglish, "the of", kEmpty},
        BuildCase{"WebAnd", Builder::Web, kSimple, "cat dog", "'cat' & 'dog'"},
        BuildCase{"WebOr", Builder::Web, kSimple, "cat or dog", "('cat' | 'dog')"},
        BuildCase{"WebOrAnyCase", Builder::Web, kSimple, "cat OR dog", "('cat' | 'dog')"},
        BuildCase{"WebNot", Builder::Web, kSimple, "cat -dog", "'cat' & !'dog'"},
        BuildCase{"WebPhrase", Builder::Web, kSimple, "\"big cheese\"", "'big' <-> 'cheese'"},
        BuildCase{"WebNegatedPhrase", Builder::Web, kSimple, "-\"big cheese\"",
                  "!'big' <-> 'cheese'"},
        BuildCase{"WebLoneOr", Builder::Web, kSimple, "or", kEmpty},
        BuildCase{"WebEmpty", Builder::Web, kSimple, "", kEmpty},
        BuildCase{"WebBlank", Builder::Web, kSimple, "   ", kEmpty},
        BuildCase{"WebStopPhraseDiscarded", Builder::Web, kEnglish, "cat \"the the\"", "'cat'"},
        BuildCase{"WebUnterminatedQuote", Builder::Web, kSimple, "a \"b c", "'a' & 'b' <-> 'c'"},
        BuildCase{"WebPunctuationSplitsWords", Builder::Web, kEnglish, "dogs, cats!",
                  "'dog' & 'cat'"},
        BuildCase{"WebLoneDashAddsNothing", Builder::Web, kSimple, "cat - dog", "'cat' & 'dog'"},
        BuildCase{"WebStopWordsSkipped", Builder::Web, kEnglish, "the cat or the", "'cat'"},
        BuildCase{"WebGroups", Builder::Web, kSimple, "a b or c -d or or",
                  "('a' & 'b' | 'c' & !'d')"}),
    [](const auto& info) { return info.param.name; });

// The text is acceptable to all three builders, so the set flag is the only cause of failure.
TEST(BuildTsQuery, SetFlagWinsOverEverything) {
  buffer::CancelFlag flag{1};
  for (const Builder b : {Builder::Plain, Builder::Phrase, Builder::Web}) {
    EXPECT_EQ(build(b, kSimple, "\"a b\" c", &flag), "error: " + interrupted_error().message());
  }
}

// The two helpers treat empty input differently. reduce_tsquery_nodes succeeds with a null
// pointer, so a caller has to test the pointer as well as the result, while tsquery_from_lexemes
// reports the empty query as an error.
TEST(ReduceTsQueryNodes, NoNodesGiveNone) {
  auto none = reduce_tsquery_nodes({}, TsQueryNode::Kind::Or);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto empty = tsquery_from_lexemes({});
  ASSERT_FALSE(empty);
  EXPECT_EQ("error: " + empty.error().message(), kEmpty);
}

}  // namespace tsquery_builders_test
}  // namespace
}  // namespace keldorn::sql

/*
 * Evaluates queries against small tsvectors and checks the answer or the error. Rows cover
 * weights, prefixes, negation and phrases, and show that an overflowed vector fails only when a
 * phrase is really evaluated. Separate tests fix the order in which damaged inputs are reported
 * and the positions that phrase_ends hands on, on which nested phrases depend.
 */
#include "keldorn-sql/fts/tsquery_match.h"

#include <gtest/gtest.h>

#include "keldorn-sql/fts/tests/fts_fixture.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace tsquery_match_test {

using testing::Doc;
using testing::kWeightA;
using testing::tsquery_of;
using testing::tsvector_of;

struct MatchCase {
  std::string name;
  Doc doc;
  std::string query;
  std::string want;  // "true", "false" or "error: <message>"
  // Passed on to tsvector_of. The default lets rows that don't concern overflow leave it out.
  bool overflowed = false;
};

class MatchTsQuery : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTsQuery, Answers) {
  const MatchCase& c = GetParam();
  for (const bool with_flag : {false, true}) {
    buffer::CancelFlag flag{0};
    auto result = tsvector_matches(tsvector_of(c.doc, c.overflowed), tsquery_of(c.query),
                                   with_flag ? &flag : nullptr);
    // An error becomes text too, so one comparison tells false from a failure.
    const std::string got =
        result ? (result->as_boolean() ? "true" : "false") : "error: " + result.error().message();
    EXPECT_EQ(got, c.want);
  }
}

const Doc kCat = {{"cat", {1}}};
const Doc kCatDog = {{"cat", {1}}, {"dog", {2}}};
const std::string kOverflow =
    "error: unsupported: tsvector position overflow; phrase queries unreliable";
const std::string kInsidePhrase =
    "error: unsupported: tsquery: AND/OR/NOT inside phrase operator not supported";

// In the prefix merge row quick sorts before quiet but has the later position, 7 against 2. The
// positions have to be merged in numeric order for 7 to be found next to fox at 8. In
// NestedPhraseGap the inner phrase ends at 2, so c would have to be at 3 and not at 4. On an
// overflowed vector "cat | (dog <-> cat)" is still true, because cat decides the Or before the
// phrase is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTsQuery,
    ::testing::Values(
        MatchCase{"NotOfAbsent", kCat, "cat & !dog", "true"},
        MatchCase{"NotOfPresent", kCatDog, "cat & !dog", "false"},
        MatchCase{"PrefixMatchesLonger", {{"car", {1}}}, "ca:*", "true"},
        MatchCase{"PrefixNotShorter", {{"ca", {1}}}, "cat:*", "false"},
        MatchCase{"WeightFilters", kCat, "cat:A", "false"},
        MatchCase{"WeightPasses", {{"cat", {1 | kWeightA}}}, "cat:AB", "true"},
        MatchCase{"NoPositionsPassAnyWeight", {{"cat", {}}}, "cat:A", "true"},
        MatchCase{"PrefixMergeIsOrderedByPosition",
                  {{"quick", {7 | kWeightA}}, {"quiet", {2}}, {"fox", {8}}},
                  "qu:* <-> fox",
                  "true"},
        MatchCase{"AdjacentPhrase", {{"quick", {2}}, {"fox", {3}}}, "quick <-> fox", "true"},
        MatchCase{"GapBreaksPhrase", {{"quick", {2}}, {"fox", {4}}}, "quick <-> fox", "false"},
        MatchCase{"DistanceTwo", {{"quick", {2}}, {"fox", {4}}}, "quick <2> fox", "true"},
        MatchCase{"NestedPhrase", {{"a", {1}}, {"b", {2}}, {"c", {3}}}, "(a <-> b) <-> c", "true"},
        MatchCase{
            "NestedPhraseGap", {{"a", {1}}, {"b", {2}}, {"c", {4}}}, "(a <-> b) <-> c", "false"},
        MatchCase{"AndInsidePhrase", kCatDog, "cat <-> (dog & cat)", kInsidePhrase},
        MatchCase{"PhraseOnOverflow", kCatDog, "cat <-> dog", kOverflow, true},
        MatchCase{"AndOnOverflow", kCatDog, "cat & dog", "true", true},
        MatchCase{"UnevaluatedPhraseOnOverflow", kCatDog, "cat | (dog <-> cat)", "true", true},
        MatchCase{"AbsentLeftOfPhrase", kCatDog, "zebra <-> dog", "false"},
        MatchCase{"MaskFiltersLeftOfPhrase", kCatDog, "cat:B <-> dog", "false"}),
    [](const auto& info) { return info.param.name; });

// The query is checked first here, so tag 9 is reported although the two-byte vector is damaged as
// well. With a good query the vector's own error comes through.
TEST(MatchTsQuery, DamagedQueryIsReportedBeforeTheVector) {
  auto result = tsvector_matches(testing::Bytes{0, 1}, testing::Bytes{9}, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid value: unknown tsquery tag: 9");
  auto short_vector = tsvector_matches(testing::Bytes{0, 1, 0}, tsquery_of("a"), nullptr);
  ASSERT_FALSE(short_vector);
  EXPECT_EQ(short_vector.error().message(), "invalid value: truncated tsvector header");
}

// Left 1 and 4 with distance 1 lead to 2 and 5, which are on the right; 9 would need 10, and 7 has
// no 6 on the left. The weight on 5 is ignored when positions are compared but kept in the result.
TEST(PhraseEnds, KeepTheRightWordsWithTheirWeights) {
  const std::vector<std::uint16_t> left = {1, 4, 9};
  const std::vector<std::uint16_t> right = {2, 5 | kWeightA, 7};
  EXPECT_EQ(phrase_ends(left, right, 1), (std::vector<std::uint16_t>{2, 5 | kWeightA}));
  EXPECT_TRUE(phrase_ends({}, right, 1).empty());
}

}  // namespace tsquery_match_test
}  // namespace
}  // namespace keldorn::sql

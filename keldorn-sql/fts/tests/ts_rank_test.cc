/*
 * Scores small tsvectors against queries and marks matching words in sample documents, then
 * compares both with expected results. Each table row becomes one gtest case: its query goes
 * through the fixture's tsquery_of and from there to a scoring function or to ts_headline_text.
 * Most expected scores are written as formulas rather than copied results, so a row shows which
 * factors make up its number.
 */
#include "keldorn-sql/fts/ts_rank.h"

#include <gtest/gtest.h>

#include <cmath>

#include "keldorn-sql/fts/tests/fts_fixture.h"
#include "keldorn-sql/fts/ts_headline.h"

namespace keldorn::sql {
namespace {

using testing::Doc;
using testing::kWeightA;
using testing::tsquery_of;
using testing::tsvector_of;

struct RankCase {
  std::string name;
  // True sends the row to ts_rank_cd_score, false to ts_rank_score.
  bool cover_density;
  Doc doc;
  std::string query;
  // The flags combine as bits: 3 asks for the divisions of 1 and 2 together, hence 0.1 / (1 + ln
  // 10) / 10 in CoverNorm3.
  std::uint64_t normalization;
  double want;
};

class Rank : public ::testing::TestWithParam<RankCase> {};

TEST_P(Rank, Scores) {
  const RankCase& c = GetParam();
  const auto vector = tsvector_of(c.doc);
  const auto query = tsquery_of(c.query);
  buffer::CancelFlag flag{0};
  // A null pointer and a clear flag must give the same score. The casts give both list elements
  // one type, without which the loop could not deduce the type of the braced list.
  for (const buffer::CancelFlag* cancel : {static_cast<const buffer::CancelFlag*>(nullptr),
                                           static_cast<const buffer::CancelFlag*>(&flag)}) {
    auto score = c.cover_density ? ts_rank_cd_score(vector, query, c.normalization, cancel)
                                 : ts_rank_score(vector, query, c.normalization, cancel);
    ASSERT_TRUE(score) << score.error().message();
    // The expected values pass through logarithms and divisions, so they need not agree to the
    // last bit.
    EXPECT_NEAR(score->as_real(), c.want, 1e-12);
  }
}

const Doc kAB = {{"a", {1}}, {"b", {2}}};
// The weight shares one number with the position: 2 | kWeightA is position 2 with weight A.
const Doc kCatDog = {{"cat", {1, 3}}, {"dog", {2 | kWeightA}}};
// Ten positions over three lexemes.
const Doc kTen = {{"a", {1, 2, 3, 4}}, {"b", {5, 6, 7}}, {"c", {8, 9, 10}}};
const double kCatScore = 0.2 * (1 + std::log(3.0));

// With kTen, flag 2 divides 0.1 by the ten positions and flag 8 by the three lexemes. In the
// prefix row ab and ac share position 1, so a:* has two distinct positions and the score uses ln
// 3, not ln 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rank,
    ::testing::Values(
        RankCase{"CoverOfTwo", true, kAB, "a & b", 0, 0.1},
        RankCase{"CoverOfTwoFlag32", true, kAB, "a & b", 32, 0.1 / 1.1},
        RankCase{"CoverOfOneTermTwice", true, {{"a", {1, 5}}}, "a", 0, 0.1},
        RankCase{"CoverWeightA", true, {{"a", {1 | kWeightA}}}, "a", 0, 1.0},
        RankCase{"CoverMissingTerm", true, kAB, "a & zzz", 32, 0.0},
        RankCase{"CoverOnlyNegated", true, kAB, "!a", 0, 0.0},
        RankCase{"CoverIgnoresDoubleNot", true, kAB, "a & !!b", 0, 0.1},
        RankCase{"CoverNorm1", true, kTen, "a", 1, 0.1 / (1 + std::log(10.0))},
        RankCase{"CoverNorm2", true, kTen, "a", 2, 0.01},
        RankCase{"CoverNorm3", true, kTen, "a", 3, 0.1 / (1 + std::log(10.0)) / 10},
        RankCase{"CoverNorm8", true, kTen, "a", 8, 0.1 / 3},
        RankCase{"CoverNorm4DoesNothing", true, kTen, "a", 4, 0.1},
        RankCase{"RankSkipsNegated", false, kCatDog, "cat & !dog", 0, kCatScore},
        RankCase{"RankNorm2", false, kCatDog, "cat & !dog", 2, kCatScore / 3},
        RankCase{"RankNorm32", false, kCatDog, "cat & !dog", 32, kCatScore / (1 + kCatScore)},
        RankCase{"RankNorm4DoesNothing", false, kCatDog, "cat & !dog", 4, kCatScore},
        RankCase{"RankCountsDoubleNot", false, kAB, "a & !!b", 0, 2 * 0.1 * (1 + std::log(2.0))},
        RankCase{"RankAllNegated", false, kAB, "!a & !b", 0, 0.0},
        RankCase{"RankPrefixSharedPositionOnce",
                 false,
                 {{"ab", {1}}, {"ac", {1, 2}}},
                 "a:*",
                 0,
                 0.2 * (1 + std::log(3.0))}),
    [](const auto& info) { return info.param.name; });

// Both inputs are damaged, so the message tells which of them is checked first.
TEST(Rank, DamagedVectorIsReportedFirst) {
  auto score = ts_rank_score(testing::Bytes{}, testing::Bytes{9}, 0, nullptr);
  ASSERT_FALSE(score);
  EXPECT_EQ(score.error().message(), "invalid value: empty tsvector");
}

struct HeadlineCase {
  std::string name;
  TextSearchConfig config;
  std::string document;
  std::string query;
  std::string want;
};

class Headline : public ::testing::TestWithParam<HeadlineCase> {};

TEST_P(Headline, MarksMatchingWords) {
  const HeadlineCase& c = GetParam();
  // tsquery_of is given no configuration, so the English rows write the query word in its reduced
  // form: cat finds Cats.
  auto text = ts_headline_text(c.config, c.document, tsquery_of(c.query), nullptr);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->as_text(), c.want);
}

// A hex escape swallows any hex digits that follow it, so the text after \xA9 must begin with some
// other character, here a space or a tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, Headline,
    ::testing::Values(
        HeadlineCase{"KeepsTheDocumentsCase", TextSearchConfig::English, "The Cats sat", "cat",
                     "The <b>Cats</b> sat"},
        HeadlineCase{"StopWordNeverMarked", TextSearchConfig::English, "The Cats sat", "the",
                     "The Cats sat"},
        HeadlineCase{"SimpleMarksAnd", TextSearchConfig::Simple, "Cats and dogs", "and",
                     "Cats <b>and</b> dogs"},
        HeadlineCase{"PrefixNotExpanded", TextSearchConfig::English, "a cat", "ca:*", "a cat"},
        HeadlineCase{"NegatedNotMarked", TextSearchConfig::English, "Cats", "!cat", "Cats"},
        HeadlineCase{"DoubleNegationMarked", TextSearchConfig::English, "Cats", "!!cat",
                     "<b>Cats</b>"},
        HeadlineCase{"EveryOccurrencePunctuationOutside", TextSearchConfig::English,
                     "cat, (cat) cats!", "cat", "<b>cat</b>, (<b>cat</b>) <b>cats</b>!"},
        HeadlineCase{"NonAsciiDocument", TextSearchConfig::Simple, "Caf\xC3\xA9 au lait",
                     "caf\xC3\xA9", "<b>Caf\xC3\xA9</b> au lait"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql

/*
 * Checks that DistinctSet and RowCountMap take two rows for one exactly when their keys agree
 * under the collations given. The parameterized test runs each pair of rows through contains and
 * insert_distinct_row on a fresh set, then looks at its size. The last test shows how a counted
 * row is used up by take.
 */
#include "keldorn-sql/executor/helpers/distinct_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace keldorn::sql {
namespace {

struct KeyCase {
  const char* name;
  // One collation number per column, by position; the cases leave it empty where no text is
  // compared.
  std::vector<std::uint8_t> collations;
  Row first;
  Row second;
  bool one_key;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class DistinctSetKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DistinctSetKeyTest, SecondRowIsSeenOnlyUnderAnEqualKey) {
  const KeyCase& c = GetParam();
  DistinctSet set(c.collations);
  // A lookup must not add the row, and an insert reports whether the row was new. With "a" then
  // "A" under collation 1 the second insert returns false and the size stays 1; under collation 0
  // it returns true and the size is 2.
  EXPECT_FALSE(set.contains(c.first));
  EXPECT_TRUE(set.insert_distinct_row(c.first));
  EXPECT_EQ(set.contains(c.second), c.one_key);
  EXPECT_EQ(set.insert_distinct_row(c.second), !c.one_key);
  EXPECT_EQ(set.size(), c.one_key ? 1u : 2u);
}

// These two differ in their fields, yet IntervalByLength expects them to form one key.
const Interval kOneMonth{1, 0, 0};
const Interval kThirtyDays{0, 30, 0};

INSTANTIATE_TEST_SUITE_P(
    Keys, DistinctSetKeyTest,
    ::testing::Values(
        KeyCase{"IntegerAndEqualReal", {}, {Value::integer(2)}, {Value::real(2.0)}, true},
        KeyCase{"SignedZeros", {}, {Value::real(0.0)}, {Value::real(-0.0)}, true},
        KeyCase{"NullsAreOneKey", {}, {Value::null()}, {Value::null()}, true},
        KeyCase{"NaNsAreOneKey", {}, {Value::real(NAN)}, {Value::real(-NAN)}, true},
        KeyCase{"WidthsDiffer", {}, {Value::integer(1)}, {Value::integer(1), Value::null()}, false},
        KeyCase{"BinaryCase", {0}, {Value::text("a")}, {Value::text("A")}, false},
        KeyCase{"NocaseFolded",
                {0, 1},
                {Value::integer(1), Value::text("a")},
                {Value::integer(1), Value::text("A")},
                true},
        KeyCase{"RtrimTrailingOnly", {2}, {Value::text("x")}, {Value::text("x  ")}, true},
        KeyCase{"RtrimLeadingKept", {2}, {Value::text("x")}, {Value::text(" x")}, false},
        KeyCase{"IntervalByLength",
                {},
                {Value::interval(kOneMonth)},
                {Value::interval(kThirtyDays)},
                true},
        KeyCase{"FoldedAgainstPlainKey", {1}, {Value::text("abc")}, {Value::text("ABC")}, true}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(RowCountMapTest, TakesEachOccurrenceOnce) {
  RowCountMap counts({1});
  counts.add(Row{Value::text("a")});
  counts.add(Row{Value::text("A")});
  counts.add(Row{Value::text("b")});
  // "a" and "A" were added under one key with a count of 2, so two takes succeed and the third
  // fails.
  EXPECT_TRUE(counts.take(Row{Value::text("a")}));
  EXPECT_TRUE(counts.take(Row{Value::text("A")}));
  EXPECT_FALSE(counts.take(Row{Value::text("a")}));
  EXPECT_TRUE(counts.take(Row{Value::text("B")}));
  EXPECT_FALSE(counts.take(Row{Value::text("c")}));
}

}  // namespace
}  // namespace keldorn::sql

// SELECT DISTINCT over result rows: first occurrence kept in place, collated keys.
#include <gtest/gtest.h>

#include "keldorn-sql/executor/select/distinct_rows.h"
#include "keldorn-sql/executor/select/distinct_select.h"
#include "keldorn-sql/executor/tests/group_test_support.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::testing;

// Checks SELECT DISTINCT at two levels. Row cases pass hand-built rows to keep_distinct_rows and
// to dedupe_output_rows, and both must render the same text. Select cases parse a statement, run
// execute_distinct_select over a small fixed table and compare the outcome, so ordering, offset
// and limit are covered too. A last test passes a cancel flag that is already set.
struct DistinctCase {
  std::string name;
  std::vector<Row> rows;
  // One entry per column of the row; in the cases 0 keeps 'Ann' and 'ANN' apart and 1 merges them.
  std::vector<std::uint8_t> collations;
  std::string expected;
};

class DistinctRowsTest : public ::testing::TestWithParam<DistinctCase> {};

TEST_P(DistinctRowsTest, KeepsTheFirstOfEachKey) {
  const DistinctCase& c = GetParam();
  // A copy, because the rows are cut down in place and the untouched input is needed again below.
  std::vector<Row> rows = c.rows;
  std::vector<Row> keys;
  // Each key row holds the input index of its row, so the surviving keys tell which rows were
  // kept: 3, 1, 3, 2 leaves keys 0, 1, 3.
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back({I(static_cast<std::int64_t>(i))});
  ASSERT_TRUE(keep_distinct_rows(rows, &keys, c.collations, nullptr).has_value());
  EXPECT_EQ(render_rows(rows), c.expected);
  ASSERT_EQ(keys.size(), rows.size());
  // Every kept row keeps the key row it came with.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(
        identical(rows[i][0], c.rows[static_cast<std::size_t>(keys[i][0].as_integer())][0]));
  }
  std::vector<Row> plain = c.rows;
  dedupe_output_rows(plain, c.collations);
  EXPECT_EQ(render_rows(plain), c.expected);
}

// WholeRowDecides folds case in its second column only: (1, 'A') repeats (1, 'a') and goes, while
// (1, 'b') stays although its first column is equal.
INSTANTIATE_TEST_SUITE_P(
    Rows, DistinctRowsTest,
    ::testing::Values(
        DistinctCase{"InputOrder", {{I(3)}, {I(1)}, {I(3)}, {I(2)}}, {0}, "(3), (1), (2)"},
        DistinctCase{"NocaseFirstSpelling", {{T("Ann")}, {T("ANN")}}, {1}, "('Ann')"},
        DistinctCase{"BinaryKeepsBoth", {{T("Ann")}, {T("ANN")}}, {0}, "('Ann'), ('ANN')"},
        DistinctCase{"IntegerAndRealOneRow", {{I(1)}, {R(1.0)}}, {0}, "(1)"},
        DistinctCase{"NullsOneRow", {{N()}, {I(1)}, {N()}}, {0}, "(NULL), (1)"},
        DistinctCase{"IntervalLengths", {{months(1)}, {days(30)}}, {0}, "(1 mon)"},
        DistinctCase{"WholeRowDecides",
                     {{I(1), T("a")}, {I(1), T("b")}, {I(1), T("A")}},
                     {0, 1},
                     "(1, 'a'), (1, 'b')"}),
    [](const auto& info) { return info.param.name; });

struct DistinctSelectCase {
  std::string name;
  std::string sql;
  std::string expected;
};

class DistinctSelectTest : public ::testing::TestWithParam<DistinctSelectCase> {};

// a: 3, 1, 3, 2 with b descending; s: NOCASE names.
TEST_P(DistinctSelectTest, ProjectsKeepsFirstAndOrders) {
  const DistinctSelectCase& c = GetParam();
  InputTable t;
  t.columns = {column("a"), column("b"), column("s", ValueTag::Text, Collation::NoCase)};
  t.rows = {
      {I(3), I(9), T("Ann")}, {I(1), I(8), T("ANN")}, {I(3), I(1), T("bo")}, {I(2), I(7), T("Bo")}};
  // Owns the statement that context.stmt points into, so it must outlive the execute call.
  ParsedSelect parsed = parse_select(c.sql);
  ASSERT_NE(parsed.select, nullptr);
  SelectRowsContext context;
  context.input_columns = t.columns;
  context.stmt = parsed.select;
  context.row_width = t.columns.size();
  EXPECT_EQ(outcome(execute_distinct_select(t.rows, context)), c.expected) << c.sql;
}

// For ORDER BY b, the value 3 occurs with b = 9 and b = 1. Its first row counts, so the sort sees
// 7, 8, 9 and gives 2, 1, 3; taking b = 1 would put 3 first.
INSTANTIATE_TEST_SUITE_P(
    Select, DistinctSelectTest,
    ::testing::Values(
        DistinctSelectCase{"FirstOccurrenceOrder", "SELECT DISTINCT a FROM t", "(3), (1), (2)"},
        DistinctSelectCase{"NocaseOutputColumn", "SELECT DISTINCT s FROM t", "('Ann'), ('bo')"},
        DistinctSelectCase{"OrderedBySelected", "SELECT DISTINCT a FROM t ORDER BY a",
                           "(1), (2), (3)"},
        DistinctSelectCase{"OrderedByAlias", "SELECT DISTINCT a AS x FROM t ORDER BY x DESC",
                           "(3), (2), (1)"},
        DistinctSelectCase{"OrderedByUnselectedFirstRowDecides",
                           "SELECT DISTINCT a FROM t ORDER BY b", "(2), (1), (3)"},
        DistinctSelectCase{"OffsetLimitAfterDistinct",
                           "SELECT DISTINCT a FROM t ORDER BY a LIMIT 1 OFFSET 1", "(2)"},
        DistinctSelectCase{"WholeOutputRow", "SELECT DISTINCT a, s FROM t",
                           "(3, 'Ann'), (1, 'ANN'), (3, 'bo'), (2, 'Bo')"}),
    [](const auto& info) { return info.param.name; });

TEST(DistinctRowsCancellation, SetFlagStops) {
  // All rows are equal, so a run that ignored the flag would succeed with one row instead of
  // failing.
  std::vector<Row> rows(600, Row{I(1)});
  buffer::CancelFlag flag{1};
  auto r = keep_distinct_rows(rows, nullptr, std::vector<std::uint8_t>{0}, &flag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "storage error: the operation was cancelled");
}

}  // namespace
}  // namespace keldorn::sql

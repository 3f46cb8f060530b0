// Grouped SELECTs over materialised rows: SQL in, rows out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "keldorn-sql/executor/tests/group_test_support.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::testing;

// The largest INTEGER, used to push a sum one past the range and, in another case, back into it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kNaN = std::nan("");

// Each value becomes a row of one cell. The type only describes the column and converts nothing: a
// Real column given I(1) and R(1.0) holds an integer and a real, which is what the cases on mixed
// keys and mixed sums rely on.
InputTable one_column(std::string name, ValueTag type, std::vector<Value> values,
                      Collation collation = Collation::Binary) {
  InputTable t;
  t.columns = {column(std::move(name), type, collation)};
  for (Value& v : values) t.rows.push_back({std::move(v)});
  return t;
}

// g, x, s: g the group, x a number, s a NOCASE text.
InputTable gxs(std::vector<Row> rows) {
  // The collation belongs to the column description and not to the values, so grouping by s must
  // fetch it from there. With 'A', 'b', 'a' that gives two groups, and the first is shown as 'A',
  // the spelling met first.
  InputTable t;
  t.columns = {column("g"), column("x", ValueTag::Real),
               column("s", ValueTag::Text, Collation::NoCase)};
  t.rows = std::move(rows);
  return t;
}

// Keys and values for the JSON aggregates. A key may be NULL: JSON_OBJECT_AGG skips such a pair,
// yet the row still counts as input, so a table of only NULL keys gives {} while a table without
// rows gives NULL.
InputTable pairs(std::vector<Row> rows) {
  InputTable t;
  t.columns = {column("k", ValueTag::Text), column("v")};
  t.rows = std::move(rows);
  return t;
}

// The columns are described even when rows is empty, so names and positions can still be resolved,
// and refused, over no input.
InputTable abc(std::vector<Row> rows) {
  InputTable t;
  t.columns = {column("a"), column("b"), column("c")};
  t.rows = std::move(rows);
  return t;
}

// The expected text is either the rendered rows, separated by commas, or "error: " and the
// message. An empty string means no row at all, which differs from a row of NULLs: COUNT(*) over
// no rows gives one row, and the same with GROUP BY a gives "".
struct GroupCase {
  std::string name;
  std::string sql;
  InputTable table;
  std::string expected;
};

class GroupedSelectTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupedSelectTest, GivesTheRowsOrTheError) {
  const GroupCase& c = GetParam();
  // The whole text is compared, so a case fixes the order of the rows and the type of each number
  // as well as its value: 2 and 2.0 are different outcomes.
  EXPECT_EQ(outcome(run_grouped(c.sql, c.table)), c.expected) << c.sql;
}

// The largest group is neither first nor last in key order, so ordering by count must move it. The
// groups for NULL and 2 tie at one row each, and a stable sort keeps them in key order behind the
// group for 1.
const InputTable kG = one_column("g", ValueTag::Integer, {N(), I(1), I(1), I(2)});
// With no rows no expression is evaluated per row, so an error reported over this table, such as
// ORDER BY position 2 with one selected column, must come from checking the statement itself.
const InputTable kEmpty = abc({});
// Here b numbers the rows from 1 to 5, a is out of order, and c is the same throughout, so GROUP
// BY c makes one group whose plain column a is 5, from the first row. For a % 2 the odd group
// holds b 1, 2, 3 and the even one b 4, 5; their sums are 6 and 9, so SUM(b) DESC puts 0 before 1.
// The row with a = 2 is last, so a key dividing by a - 2 fails only after four good rows.
const InputTable kFive = abc({{I(5), I(1), I(0)},
                              {I(3), I(2), I(0)},
                              {I(1), I(3), I(0)},
                              {I(4), I(4), I(0)},
                              {I(2), I(5), I(0)}});

// Without ORDER BY the groups come in ascending key order, with NULL first and NaN after the
// numbers. In HAVING b > 1 the input column wins over the alias: b is read from each group's first
// row, 1 for the odd group and 4 for the even one, so only (4, 2) stays, while the counts 3 and 2
// would both pass. Integers and reals are compared exactly: 9007199254740993 would round to
// 9007199254740992.0 as a double, yet must stay a group of its own. One month and 30 days are
// equal keys; 31 days are not.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupedSelectTest,
    ::testing::Values(
        GroupCase{"AscendingKeysNullFirst", "SELECT g, COUNT(*) FROM t GROUP BY g", kG,
                  "(NULL, 1), (1, 2), (2, 1)"},
        GroupCase{"OrderByCountDescIsStable",
                  "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY 2 DESC", kG,
                  "(1, 2), (NULL, 1), (2, 1)"},
        GroupCase{"EmptyInputIsOneGroup", "SELECT COUNT(*), SUM(a), MIN(a) FROM t", kEmpty,
                  "(0, NULL, NULL)"},
        GroupCase{"EmptyInputGroupByGivesNoRow", "SELECT COUNT(*) FROM t GROUP BY a", kEmpty, ""},
        GroupCase{"PlainColumnOverEmptyGroupIsNull", "SELECT a, COUNT(*) FROM t", kEmpty,
                  "(NULL, 0)"},
        GroupCase{"PositionZero", "SELECT a, b, c FROM t GROUP BY 0", kFive,
                  "error: invalid value: GROUP BY position 0 out of range"},
        GroupCase{"PositionBeyond", "SELECT a, b, c FROM t GROUP BY 4", kFive,
                  "error: invalid value: GROUP BY position 4 out of range"},
        GroupCase{"PositionOfWildcard", "SELECT * FROM t GROUP BY 1", kFive,
                  "error: unsupported: GROUP BY position references SELECT *"},
        GroupCase{"WildcardWithGroupBy", "SELECT * FROM t GROUP BY a", kFive,
                  "error: unsupported: SELECT * with GROUP BY"},
        GroupCase{"WildcardWithGroupByOverNoRows", "SELECT * FROM t GROUP BY a", kEmpty,
                  "error: unsupported: SELECT * with GROUP BY"},
        GroupCase{"PositionGroupsBySelectExpression", "SELECT a % 2, COUNT(*) FROM t GROUP BY 1",
                  kFive, "(0, 2), (1, 3)"},
        GroupCase{"ConstantKeyIsOneGroup", "SELECT COUNT(*) FROM t GROUP BY 'x'", kFive, "(5)"},
        GroupCase{"AliasWhenNoSuchColumn", "SELECT a % 2 AS p, COUNT(*) FROM t GROUP BY P", kFive,
                  "(0, 2), (1, 3)"},
        GroupCase{"InputColumnBeatsAlias", "SELECT a % 2 AS b, COUNT(*) FROM t GROUP BY b", kFive,
                  "(1, 1), (1, 1), (1, 1), (0, 1), (0, 1)"},
        GroupCase{"HavingAliasSecondAttempt",
                  "SELECT g, COUNT(*) AS n FROM t GROUP BY g HAVING n > 1", kG, "(1, 2)"},
        GroupCase{"HavingAggregate", "SELECT g FROM t GROUP BY g HAVING COUNT(*) < 2", kG,
                  "(NULL), (2)"},
        GroupCase{"HavingInputColumnBeatsAlias",
                  "SELECT a, COUNT(*) AS b FROM t GROUP BY a % 2 HAVING b > 1", kFive, "(4, 2)"},
        GroupCase{"HavingWithoutGroupBy", "SELECT COUNT(*) FROM t HAVING COUNT(*) > 9", kFive, ""},
        GroupCase{"OrderByAggregateNotSelected",
                  "SELECT a % 2 FROM t GROUP BY a % 2 ORDER BY SUM(b) DESC", kFive, "(0), (1)"},
        GroupCase{"DistinctOverGroups", "SELECT DISTINCT COUNT(*) FROM t GROUP BY a % 3", kFive,
                  "(1), (2)"},
        GroupCase{"LimitOffsetOverGroups", "SELECT a FROM t GROUP BY a LIMIT 2 OFFSET 1", kFive,
                  "(2), (3)"},
        GroupCase{"OffsetBeyondGroups", "SELECT a FROM t GROUP BY a OFFSET 10", kFive, ""},
        GroupCase{"NegativeLimitGivesNone", "SELECT a FROM t GROUP BY a LIMIT -1", kFive, ""},
        GroupCase{"NegativeOffsetSkipsNothing", "SELECT a FROM t GROUP BY a LIMIT 2 OFFSET -3",
                  kFive, "(1), (2)"},
        GroupCase{"OrderByOutOfRange", "SELECT a FROM t GROUP BY a ORDER BY 2", kEmpty,
                  "error: invalid value: ORDER BY position 2 out of range"},
        GroupCase{"ExpressionOverAggregate", "SELECT SUM(a) + 1 FROM t", kFive, "(16)"},
        GroupCase{"CaseRewritesEveryArm",
                  "SELECT CASE WHEN COUNT(*) > 1 THEN MAX(a) ELSE MIN(a) END FROM t", kFive, "(5)"},
        GroupCase{"PlainColumnFromFirstRow", "SELECT a, COUNT(*) FROM t GROUP BY c", kFive,
                  "(5, 5)"},
        GroupCase{"KeyErrorOnLastRowFails", "SELECT COUNT(*) FROM t GROUP BY 10 / (a - 2)", kFive,
                  "error: division by zero"},
        GroupCase{"NocaseKeysFoldFirstSpellingKept", "SELECT s, COUNT(*) FROM t GROUP BY s",
                  gxs({{I(1), R(0), T("A")}, {I(1), R(0), T("b")}, {I(1), R(0), T("a")}}),
                  "('A', 2), ('b', 1)"},
        GroupCase{"IntegerAndRealOneKey", "SELECT g, COUNT(*) FROM t GROUP BY g",
                  one_column("g", ValueTag::Real, {I(1), R(1.0), R(2.5), I(2)}),
                  "(1, 2), (2, 1), (2.5, 1)"},
        GroupCase{"LargeIntegersNotMergedByDoubles", "SELECT g, COUNT(*) FROM t GROUP BY g",
                  one_column("g", ValueTag::Real,
                             {I(9007199254740993), R(9007199254740992.0), I(9007199254740992)}),
                  "(9007199254740992.0, 2), (9007199254740993, 1)"},
        GroupCase{"IntervalLengthsOneKey", "SELECT COUNT(*) FROM t GROUP BY g",
                  one_column("g", ValueTag::Interval, {months(1), days(30), days(31)}), "(2), (1)"},
        GroupCase{"NanKeysOneGroupAfterNumbers", "SELECT g, COUNT(*) FROM t GROUP BY g",
                  one_column("g", ValueTag::Real, {R(kNaN), R(2.0), N(), R(-kNaN), I(1), R(kNaN)}),
                  "(NULL, 1), (1, 1), (2.0, 1), (NaN, 3)"},
        GroupCase{"OutputNames", "SELECT COUNT(*), g AS k FROM t GROUP BY g", kG,
                  "(1, NULL), (2, 1), (1, 2)"}),
    [](const auto& info) { return info.param.name; });

// An integer sum is judged by its final value: the maximum plus 1 minus 1 is accepted, the maximum
// plus 1 is an overflow. For SUM the first value that is not NULL decides between numbers and
// intervals, so the two mixed orders give different messages. The mean of two intervals of
// 9000000000000000000 microseconds is that same length, 2500000000 hours, though their sum exceeds
// 64 bits. A FILTER is evaluated before the argument count is checked, so its division by zero is
// reported rather than the two arguments of SUM.
INSTANTIATE_TEST_SUITE_P(
    Aggregates, GroupedSelectTest,
    ::testing::Values(
        GroupCase{"SumComesBackIntoRange", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Integer, {I(kMax), I(1), I(-1)}),
                  "(9223372036854775807)"},
        GroupCase{"SumOverflow", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Integer, {I(kMax), I(1)}), "error: integer overflow"},
        GroupCase{"SumWithRealIsReal", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Real, {I(1), R(2.5)}), "(3.5)"},
        GroupCase{"SumOfIntegers", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Integer, {I(1), I(2)}), "(3)"},
        GroupCase{"AvgIsReal", "SELECT AVG(v) FROM t",
                  one_column("v", ValueTag::Integer, {I(1), I(2)}), "(1.5)"},
        GroupCase{"AvgOfEqualIntegersIsReal", "SELECT AVG(v) FROM t",
                  one_column("v", ValueTag::Integer, {I(2), I(2)}), "(2.0)"},
        GroupCase{"AllNull", "SELECT COUNT(v), SUM(v), AVG(v), MAX(v) FROM t",
                  one_column("v", ValueTag::Integer, {N(), N()}), "(0, NULL, NULL, NULL)"},
        GroupCase{"NocaseMaxKeepsFirstOfEqual", "SELECT MAX(v) FROM t",
                  one_column("v", ValueTag::Text, {T("b"), T("A"), T("B")}, Collation::NoCase),
                  "('b')"},
        GroupCase{"MinAcrossIntegerAndReal", "SELECT MIN(v) FROM t",
                  one_column("v", ValueTag::Real, {N(), I(3), R(2.0)}), "(2.0)"},
        GroupCase{"CollateOverridesColumn", "SELECT MAX(v COLLATE NOCASE), MAX(v) FROM t",
                  one_column("v", ValueTag::Text, {T("b"), T("B")}), "('b', 'b')"},
        GroupCase{"NocaseCountDistinct", "SELECT COUNT(DISTINCT v) FROM t",
                  one_column("v", ValueTag::Text, {T("a"), T("A"), N()}, Collation::NoCase), "(1)"},
        GroupCase{"CountDistinctIntegerAndReal", "SELECT COUNT(DISTINCT v) FROM t",
                  one_column("v", ValueTag::Real, {I(1), R(1.0)}), "(1)"},
        GroupCase{"SumDistinct", "SELECT SUM(DISTINCT v) FROM t",
                  one_column("v", ValueTag::Integer, {I(2), I(2), I(3)}), "(5)"},
        GroupCase{"SumIntervalThenInteger", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Interval, {months(1), I(1)}),
                  "error: type mismatch: expected INTERVAL, got INTEGER"},
        GroupCase{"SumIntegerThenInterval", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Interval, {N(), I(1), months(1)}),
                  "error: type mismatch: expected numeric, got INTERVAL"},
        GroupCase{"SumOfText", "SELECT SUM(v) FROM t", one_column("v", ValueTag::Text, {T("1")}),
                  "error: type mismatch: expected numeric, got TEXT"},
        GroupCase{"SumIntervals", "SELECT SUM(v) FROM t",
                  one_column("v", ValueTag::Interval, {months(1), N(), days(2)}), "(1 mon 2 days)"},
        GroupCase{"AvgIntervals", "SELECT AVG(v) FROM t",
                  one_column("v", ValueTag::Interval, {months(1), months(2)}), "(1 mon 15 days)"},
        // Each field's sum overflows the field; the mean does not.
        GroupCase{"AvgIntervalsWhoseMonthSumOverflows", "SELECT AVG(v) FROM t",
                  one_column("v", ValueTag::Interval, {months(2000000000), months(2000000000)}),
                  "(166666666 years 8 mons)"},
        GroupCase{"AvgIntervalsWhoseDaySumOverflows", "SELECT AVG(v) FROM t",
                  one_column("v", ValueTag::Interval, {days(2000000000), days(2000000000)}),
                  "(2000000000 days)"},
        GroupCase{"AvgIntervalsWhoseMicrosecondSumOverflows", "SELECT AVG(v) FROM t",
                  one_column("v", ValueTag::Interval,
                             {micros(9000000000000000000), micros(9000000000000000000)}),
                  "(2500000000:00:00)"},
        GroupCase{"SumTwoArguments", "SELECT SUM(v, v) FROM t",
                  one_column("v", ValueTag::Integer, {I(1)}),
                  "error: unsupported: SUM with 2 args"},
        GroupCase{"LowerCaseNameWorks", "SELECT count(v) FROM t",
                  one_column("v", ValueTag::Integer, {I(1), N()}), "(1)"},
        GroupCase{"ObjectAggDistinct", "SELECT JSON_OBJECT_AGG(DISTINCT k, v) FROM t",
                  pairs({{T("a"), I(1)}}),
                  "error: unsupported: DISTINCT not supported with JSON_OBJECT_AGG"},
        GroupCase{"ObjectAggLaterPairWinsNullKeySkipped", "SELECT JSON_OBJECT_AGG(k, v) FROM t",
                  pairs({{T("b"), I(1)}, {N(), I(2)}, {T("a"), I(3)}, {T("b"), I(4)}}),
                  "({\"a\":3,\"b\":4})"},
        GroupCase{"ObjectAggOnlyNullKeys", "SELECT JSON_OBJECT_AGG(k, v) FROM t",
                  pairs({{N(), I(2)}}), "({})"},
        GroupCase{"ObjectAggNoRows", "SELECT JSON_OBJECT_AGG(k, v) FROM t", pairs({}), "(NULL)"},
        GroupCase{"JsonAggKeepsNulls", "SELECT JSON_AGG(v) FROM t",
                  pairs({{N(), N()}, {N(), I(1)}}), "([null,1])"},
        GroupCase{"JsonAggNoRows", "SELECT JSON_AGG(v) FROM t", pairs({}), "(NULL)"},
        GroupCase{"JsonAggNonFiniteReal", "SELECT JSON_AGG(v) FROM t",
                  one_column("v", ValueTag::Real, {R(kNaN)}),
                  "error: invalid value: non-finite number"},
        GroupCase{"FilterNullDropsRow", "SELECT COUNT(v) FILTER (WHERE v > 1) FROM t",
                  one_column("v", ValueTag::Integer, {I(1), N(), I(2), I(3)}), "(2)"},
        GroupCase{"CountStarFilter", "SELECT COUNT(*) FILTER (WHERE v > 1) FROM t",
                  one_column("v", ValueTag::Integer, {I(1), N(), I(2), I(3)}), "(2)"},
        GroupCase{"FilterTextKeepsRow", "SELECT COUNT(*) FILTER (WHERE 'no') FROM t",
                  one_column("v", ValueTag::Integer, {I(1), I(2)}), "(2)"},
        GroupCase{"FilterErrorBeforeArgumentCount",
                  "SELECT SUM(v, v) FILTER (WHERE v / 0 = 1) FROM t",
                  one_column("v", ValueTag::Integer, {I(1)}), "error: division by zero"}),
    [](const auto& info) { return info.param.name; });

TEST(GroupedSelectNames, AreAliasOrSqlText) {
  auto result = run_grouped("SELECT COUNT(*), g AS k FROM t GROUP BY g", kG);
  // The ASSERTs here and on the next line end the test before a missing result is dereferenced or
  // a missing column is indexed.
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->columns.size(), 2u);
  EXPECT_EQ(result->columns[1], "k");
  // Only the presence of COUNT is required, which leaves the exact spacing and spelling of the
  // generated name open.
  EXPECT_NE(result->columns[0].find("COUNT"), std::string::npos) << result->columns[0];
}

// The flag is already set when the query starts. Nothing else in the statement can fail, so the
// error can come only from the flag being read, and 1000 rows, each its own group, leave room for
// a check made at intervals.
TEST(GroupedSelectCancellation, StopsWithinTheGroupBuild) {
  InputTable t = one_column("g", ValueTag::Integer, {});
  for (int i = 0; i < 1000; ++i) t.rows.push_back({I(i)});
  buffer::CancelFlag flag{1};
  EXPECT_EQ(outcome(run_grouped("SELECT g FROM t GROUP BY g", t, &flag)),
            "error: storage error: the operation was cancelled");
}

// The key of row 10 sets the flag; row 300's key divides by zero. The build must see the
// flag first; with the flag left clear the division is reached, so the case tells them
// apart.
TEST(GroupedSelectCancellation, FlagSetMidwayIsSeenWithin256Rows) {
  InputTable t = one_column("g", ValueTag::Integer, {});
  // The value of g equals the row's index, so the constants 10 and 300 in the key below name rows
  // directly. A check made at least every 256 rows sees a flag set at row 10 by row 266, before
  // the division at row 300.
  for (int i = 0; i < 600; ++i) t.rows.push_back({I(i)});
  // CASE evaluates only the branch it takes: $1 is read for g = 10 alone, and the divisor g - 300
  // is zero for g = 300 alone. The other rows give ordinary keys.
  ParsedSelect parsed = parse_select(
      "SELECT COUNT(*) FROM t GROUP BY CASE WHEN g = 10 THEN $1 ELSE 1 / (g - 300) END");
  ASSERT_NE(parsed.select, nullptr);
  // The statement is copied because its GROUP BY expression is changed next.
  SelectStmt stmt = *parsed.select;
  // This has to be done before the statement is evaluated: the rewritten $1 is what brings the key
  // of row 10 to the applier, and so sets the flag in the middle of the build.
  parameter_to_slot(stmt.group_by[0]);
  // The flag the build watches and the flag the applier sets are separate arguments, so the same
  // statement can run with the two joined or kept apart.
  auto run = [&](buffer::CancelFlag& watched, buffer::CancelFlag& set) {
    // A new applier is made for each run, since it acts on the first read only. The context keeps
    // plain pointers to it, to the statement and to the flag, so they must all live until
    // evaluate_aggregates returns.
    SetFlagOnFirstRead applier(set);
    SelectRowsContext context;
    context.input_columns = t.columns;
    context.stmt = &stmt;
    context.row_width = 1;
    context.cancel = &watched;
    context.applier = &applier;
    // The context is filled by hand and the aggregates are called directly, because the applier
    // has to be put into it. The outcome is turned into text here, before the locals go away.
    return outcome(evaluate_aggregates(t.rows, context));
  };
  buffer::CancelFlag flag{0};
  EXPECT_EQ(run(flag, flag), "error: storage error: the operation was cancelled");
  // The build watches clear, which stays 0, while row 10 writes to elsewhere. Reaching the
  // division proves that row 300 is evaluated when nothing stops the build, so the first result
  // was indeed the work of the flag.
  buffer::CancelFlag clear{0}, elsewhere{0};
  EXPECT_EQ(run(clear, elsewhere), "error: division by zero");
}

}  // namespace
}  // namespace keldorn::sql

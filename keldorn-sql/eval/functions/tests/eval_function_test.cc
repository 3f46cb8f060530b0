/*
 * Runs SQL functions from call to result and compares values and error texts exactly. One table
 * calls every function name through a hand-built call node, and further tables evaluate SQL text
 * through the parser for edge cases. Both go through evaluate, which pins the clocks and zone and
 * supplies a small row and five parameters. The clock tests at the end set up their own scopes
 * instead, because they need other instants and zones.
 */
#include "keldorn-sql/eval/eval_function.h"

#include <gtest/gtest.h>

#include <thread>

#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/eval/functions/random_generator.h"
#include "keldorn-sql/eval/functions/tests/function_case.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql {
namespace {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::real;
using testing::text;

// 2024-03-01 12:34:56.5 UTC.
constexpr std::int64_t kClock = 1'709'296'496'500'000;
// Differs from kClock so that a function reading the statement clock where the start time is
// wanted, or the reverse, gives a visibly wrong value.
constexpr std::int64_t kStart = kClock + 1'000;

using testing::kNull;

using testing::jsonb;
// 'cat':1 as stored.
const Value kVector =
    Value::ts_vector(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 1, 0, 1, 0});

// Parameters every case may read: $1 a timestamp, $2 a date, $3 an interval of one day,
// $4 a JSONB document, $5 a tsvector.
std::vector<Value> parameters() {
  // Day 19783 is the day on which kClock falls, so $1 minus $2 is just the time of day:
  // 12:34:56.5, or 45,296.5 seconds. That is why the AGE case expects an interval of
  // 45,296,500,000 microseconds with no days or months.
  return {Value::timestamp(kClock), Value::date(19783), Value::interval(Interval{0, 1, 0}),
          jsonb(R"({"a":1})"), kVector};
}

// The statement clock pinned, the start a millisecond later, UTC.
class PinnedClock {
 public:
  // Sets all three scopes together, so a case depends neither on the system clock nor on a zone
  // left by other code. The scopes last as long as this object, which therefore has to be alive
  // during the evaluation.
  PinnedClock() : clock_(kClock), start_(kStart), zone_(utc_time_zone()) {}

 private:
  StatementClockScope clock_;
  StatementStartTimeScope start_;
  DatetimeZoneScope zone_;
};

// Evaluates one expression against a fixed row: column b holds 'b' and column n holds 'A', with
// different collation codes, so the MIN and LEAST cases can pick up a collation from a column. The
// pinned clock is a local, declared first, and covers the whole evaluation.
SqlResult<Value> evaluate(const Expr& expr, std::span<const Value> params) {
  PinnedClock pinned;
  const std::vector<std::string> names = {"b", "n"};
  const std::vector<std::uint8_t> collations = {0, 1};
  const ColumnMap columns = build_column_map(names, collations);
  const std::vector<Value> row = {text("b"), text("A")};
  EvalContext context;
  // The context refers to the map by address, and the map, row and parameters are owned outside
  // it, so they must stay in place until eval_expr returns.
  context.columns = &columns;
  context.row = row;
  context.params = params;
  return eval_expr(expr, context);
}

SqlResult<Value> evaluate_sql(std::string_view sql) {
  // A parse error comes back like an evaluation error, so a case can't tell the two apart except
  // by the message it expects.
  auto expr = parse_expression(sql);
  if (!expr) return std::unexpected(expr.error());
  // Kept in a named vector because evaluate takes only a span over it.
  const auto params = parameters();
  return evaluate(*expr, params);
}

// One row of the name table. The arguments are separate expression texts, parsed one by one, while
// the name is never parsed.
struct NameCase {
  std::string name;
  std::vector<std::string> args;  // expression texts
  // Either a value or, when made with fails, the error message to expect.
  Expected want;
};

// Shared by the four query constructors, which are given 'cat', 'cats', 'cat' and 'Cat'. Expecting
// the same bytes from them checks that stemming and case folding lead to one stored form.
const Value kCatQuery = Value::ts_query(std::vector<std::uint8_t>{0, 3, 0, 'c', 'a', 't', 0, 0});

// One valid call of every name, built as a call node so the name reaches the
// dispatcher exactly as written here.
const std::vector<NameCase>& every_name() {
  // Some expected values are derived. JULIANDAY is 2440587.5, the epoch's Julian day, plus 19783.
  // CURRENT_TIMESTAMP(0) rounds 56.5 seconds up, which adds 500,000 microseconds. JUSTIFY_DAYS
  // turns -31 days into one month and one day backwards, which cancels the positive month and
  // leaves -1 day. JUSTIFY_INTERVAL turns 35 days into a month and 5 days, cancelling the month of
  // -1. CLOCK_TIMESTAMP moves with the real clock, so its row expects an argument-count error, not
  // a fixed value.
  static const std::vector<NameCase> cases = {
      {"UPPER", {"'a'"}, text("A")},
      {"LOWER", {"'A'"}, text("a")},
      {"TRIM", {"' a '"}, text("a")},
      {"LTRIM", {"' a '"}, text("a ")},
      {"RTRIM", {"' a '"}, text(" a")},
      {"INSTR", {"'abc'", "'c'"}, integer(3)},
      {"LENGTH", {"'abc'"}, integer(3)},
      {"SUBSTR", {"'abc'", "2"}, text("bc")},
      {"SUBSTRING", {"'abc'", "2", "1"}, text("b")},
      {"CONCAT", {"'a'", "1"}, text("a1")},
      {"REPLACE", {"'abc'", "'b'", "'x'"}, text("axc")},
      {"HEX", {"'A'"}, text("41")},
      {"TYPEOF", {"1"}, text("integer")},
      {"ABS", {"-1"}, integer(1)},
      {"FLOOR", {"1.5"}, integer(1)},
      {"CEIL", {"1.5"}, integer(2)},
      {"CEILING", {"1.5"}, integer(2)},
      {"SIGN", {"-2"}, integer(-1)},
      {"SQRT", {"4"}, real(2.0)},
      {"ROUND", {"1.5"}, real(2.0)},
      {"RANDOM", {}, integer(-2152535657050944081)},
      {"MIN", {"1", "2"}, integer(1)},
      {"MAX", {"1", "2"}, integer(2)},
      {"LEAST", {"2", "1"}, integer(1)},
      {"GREATEST", {"1", "2"}, integer(2)},
      {"NOW", {}, Value::timestamp(kClock)},
      {"CURRENT_DATE", {}, Value::date(19783)},
      {"STATEMENT_TIMESTAMP", {}, Value::timestamp(kStart)},
      {"TRANSACTION_TIMESTAMP", {}, Value::timestamp(kClock)},
      {"CLOCK_TIMESTAMP",
       {"$1"},
       fails("invalid value: CLOCK_TIMESTAMP requires 0 argument(s), got 1")},
      {"CURRENT_TIMESTAMP", {"0"}, Value::timestamp(kClock + 500'000)},
      {"LOCALTIMESTAMP", {}, Value::timestamp(kClock)},
      {"CURRENT_TIME", {}, Value::time(kClock % kMicrosPerDay)},
      {"LOCALTIME", {"3"}, Value::time(kClock % kMicrosPerDay)},
      {"DATE", {"$1"}, Value::date(19783)},
      {"TIME", {"$1"}, Value::time(kClock % kMicrosPerDay)},
      {"DATETIME", {"0"}, Value::timestamp(0)},
      {"STRFTIME", {"'%Y %j %H:%M:%f'", "$1"}, text("2024 061 12:34:500000")},
      {"JULIANDAY", {"$2"}, real(2460370.5)},
      {"UNIXEPOCH", {"$1"}, integer(kClock / 1'000'000)},
      {"TIMEDIFF", {"$1", "$1"}, text("+0000-00-00 00:00:00.000000")},
      {"AGE", {"$1", "$2"}, Value::interval(Interval{0, 0, 45'296'500'000})},
      {"DATE_TRUNC", {"'day'", "$1"}, Value::timestamp(19783 * kMicrosPerDay)},
      {"DATE_BIN", {"$3", "$1", "$1"}, Value::timestamp(kClock)},
      {"EXTRACT", {"'year'", "$1"}, integer(2024)},
      {"DATE_PART", {"'second'", "$1"}, real(56.5)},
      {"DATEPART", {"'doy'", "$2"}, integer(61)},
      {"ISFINITE", {"$1"}, Value::boolean(true)},
      {"MAKE_DATE", {"2024", "3", "1"}, Value::date(19783)},
      {"MAKE_TIME", {"1", "2", "3.5"}, Value::time(3'723'500'000)},
      {"MAKE_TIMESTAMP",
       {"1970", "1", "2", "0", "0", "1"},
       Value::timestamp(kMicrosPerDay + 1'000'000)},
      {"MAKE_INTERVAL", {"1"}, Value::interval(Interval{12, 0, 0})},
      {"JUSTIFY_DAYS", {"MAKE_INTERVAL(0, 1, 0, -31)"}, Value::interval(Interval{0, -1, 0})},
      {"JUSTIFY_HOURS",
       {"MAKE_INTERVAL(0, 0, 0, 0, 25)"},
       Value::interval(Interval{0, 1, 3'600'000'000})},
      {"JUSTIFY_INTERVAL", {"MAKE_INTERVAL(0, -1, 0, 35)"}, Value::interval(Interval{0, 5, 0})},
      {"AT_TIMEZONE", {"$1", "'Europe/Paris'"}, text("2024-03-01 13:34:56.500000+01:00")},
      {"JSON_HAS_KEY", {"$4", "'a'"}, Value::boolean(true)},
      {"JSONB_HAS_KEY", {"$4", "'b'"}, Value::boolean(false)},
      {"JSON_HAS_ANY_KEY", {"$4", "'a'"}, Value::boolean(true)},
      {"JSONB_HAS_ANY_KEY", {"$4", "'b'"}, Value::boolean(false)},
      {"JSON_HAS_ALL_KEYS", {"$4", "'a'"}, Value::boolean(true)},
      {"JSONB_HAS_ALL_KEYS", {"$4", "'b'"}, Value::boolean(false)},
      {"JSON_EXTRACT", {"$4", "'$.a'"}, text("1")},
      {"JSON_VALUE", {"$4", "'$.a'"}, text("1")},
      {"JSON_QUERY", {"$4", "'$.a'"}, jsonb("1")},
      {"JSON_EXISTS", {"$4", "'$.a'"}, Value::boolean(true)},
      {"JSON_ARRAY_LENGTH", {"$4"}, fails("invalid value: jsonb_array_length called on non-array")},
      {"JSONB_ARRAY_LENGTH",
       {"$4"},
       fails("invalid value: jsonb_array_length called on non-array")},
      {"JSON_OBJECT_LENGTH", {"$4"}, integer(1)},
      {"JSONB_OBJECT_LENGTH", {"$4"}, integer(1)},
      {"JSON_TYPEOF", {"$4"}, text("object")},
      {"JSONB_TYPEOF", {"$4"}, text("object")},
      {"JSON_VALID", {"'{}'"}, Value::boolean(true)},
      {"JSON_PRETTY", {"$4"}, text("{\n  \"a\": 1\n}")},
      {"JSONB_PRETTY", {"$4"}, text("{\n  \"a\": 1\n}")},
      {"JSON_STRIP_NULLS", {"$4"}, Value::json(R"({"a":1})")},
      {"JSONB_STRIP_NULLS", {"$4"}, jsonb(R"({"a":1})")},
      {"TO_JSON", {"1"}, Value::json("1")},
      {"TO_JSONB", {"1"}, jsonb("1")},
      {"ROW_TO_JSON", {"NULL"}, Value::json("null")},
      {"ROW_TO_JSONB", {"NULL"}, jsonb("null")},
      {"JSON_EXTRACT_PATH", {"$4", "'a'"}, Value::json("1")},
      {"JSONB_EXTRACT_PATH", {"$4", "'a'"}, jsonb("1")},
      {"JSON_EXTRACT_PATH_TEXT", {"$4", "'a'"}, text("1")},
      {"JSONB_EXTRACT_PATH_TEXT", {"$4", "'a'"}, text("1")},
      {"JSON_BUILD_ARRAY", {}, Value::json("[]")},
      {"JSONB_BUILD_ARRAY", {"1"}, jsonb("[1]")},
      {"JSON_BUILD_OBJECT", {"'a'", "1"}, Value::json(R"({"a":1})")},
      {"JSONB_BUILD_OBJECT", {"'a'", "1"}, jsonb(R"({"a":1})")},
      {"JSON_OBJECT", {"'k'", "'v'"}, Value::json(R"({"k":"v"})")},
      {"JSON_SET", {"$4", "'{a}'", "$4"}, Value::json(R"({"a":{"a":1}})")},
      {"JSONB_SET", {"$4", "'{a}'", "$4"}, jsonb(R"({"a":{"a":1}})")},
      {"JSON_INSERT", {"$4", "'{b}'", "$4"}, Value::json(R"({"a":1,"b":{"a":1}})")},
      {"JSONB_INSERT", {"$4", "'{b}'", "$4"}, jsonb(R"({"a":1,"b":{"a":1}})")},
      {"JSONB_PATH_EXISTS", {"$4", "'$.a'"}, Value::boolean(true)},
      {"JSONB_PATH_MATCH", {"$4", "'$.a == 1'"}, Value::boolean(true)},
      {"JSONB_PATH_QUERY_ARRAY", {"$4", "'$.a'"}, jsonb("[1]")},
      {"JSONB_PATH_QUERY_FIRST", {"$4", "'$.a'"}, jsonb("1")},
      {"JSONB_PATH_QUERY_ARRAY_TZ", {"$4", "'$.a'"}, jsonb("[1]")},
      {"JSONB_PATH_QUERY_FIRST_TZ", {"$4", "'$.a'"}, jsonb("1")},
      {"JSONB_PATH_QUERY_TZ", {"$4", "'$.a'"}, jsonb("1")},
      {"JSONB_PATH_EXISTS_TZ", {"$4", "'$.a'"}, Value::boolean(true)},
      {"JSONB_PATH_MATCH_TZ", {"$4", "'$.a == 1'"}, Value::boolean(true)},
      {"STRIP",
       {"$5"},
       Value::ts_vector(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 0, 0})},
      {"SETWEIGHT",
       {"$5", "'A'"},
       Value::ts_vector(
           std::vector<std::uint8_t>{0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 1, 0, 0x01, 0xC0})},
      {"NUMNODE", {"NULL"}, kNull},
      {"TS_LEXIZE", {"'english'", "'cats'"}, text("cat")},
      {"TS_HEADLINE", {"'a cat'", "NULL"}, kNull},
      {"TS_RANK", {"$5", "NULL"}, kNull},
      {"TS_RANK_CD", {"$5", "NULL"}, kNull},
      {"TO_TSVECTOR",
       {"'fat cats'"},
       Value::ts_vector(std::vector<std::uint8_t>{0, 2, 0, 0, 0,   3,   0,   'c', 'a', 't', 1, 0,
                                                  2, 0, 3, 0, 'f', 'a', 't', 1,   0,   1,   0})},
      {"TO_TSQUERY", {"'cat'"}, kCatQuery},
      {"PLAINTO_TSQUERY", {"'cats'"}, kCatQuery},
      {"PHRASETO_TSQUERY", {"'cat'"}, kCatQuery},
      {"WEBSEARCH_TO_TSQUERY", {"'Cat'"}, kCatQuery},
  };
  return cases;
}

// Carries one table row into each test, so a failing function is reported under its own name and
// does not hide the others.
class EveryFunctionName : public ::testing::TestWithParam<NameCase> {};

TEST_P(EveryFunctionName, AnswersOneValidCall) {
  const NameCase& c = GetParam();
  std::vector<Expr> args;
  for (const std::string& a : c.args) {
    auto e = parse_expression(a);
    ASSERT_TRUE(e.has_value()) << a << ": " << e.error().message();
    args.push_back(std::move(*e));
  }
  // Reset for each row, so RANDOM gives the first draw from state 0 no matter which tests ran
  // before it on this thread.
  set_random_state_for_testing(0);
  // Building the node directly skips whatever special syntax the parser has for names such as
  // EXTRACT, so the dispatcher is tested with an ordinary argument list.
  const Expr call(Expr::Function{c.name, std::move(args), false, nullptr});
  const auto params = parameters();
  testing::expect_result(evaluate(call, params), c.want);
}

// Test names in GoogleTest may hold only letters, digits and underscores and must be unique in the
// suite. The SQL names meet this as they are, so no conversion is needed.
INSTANTIATE_TEST_SUITE_P(Table, EveryFunctionName, ::testing::ValuesIn(every_name()),
                         [](const auto& info) { return info.param.name; });

// Ties the table to the function list. A repeated row fails the insert, an unknown name fails the
// lookup, and a function added without a row makes the final count fall short. All three checks
// are needed: the count alone would accept a duplicate standing in for a name that was left out.
TEST(EveryFunctionName, TheTableCoversEveryNameOnce) {
  std::set<std::string> covered;
  for (const NameCase& c : every_name()) {
    EXPECT_TRUE(covered.insert(c.name).second) << c.name;
    EXPECT_TRUE(find_scalar_function(c.name).has_value()) << c.name;
  }
  EXPECT_EQ(covered.size(), kScalarFunctionCount);
}

// Both names run the same code in run_scalar_function, so only args.name can make the message
// differ. Two arguments are passed to force the count error that prints it.
TEST(EveryFunctionName, CeilAndCeilingReportTheirOwnNames) {
  for (std::string name : {"CEIL", "CEILING"}) {
    std::vector<Expr> args;
    args.push_back(Expr(Expr::Literal{integer(1)}));
    args.push_back(Expr(Expr::Literal{integer(2)}));
    const Expr call(Expr::Function{name, std::move(args), false, nullptr});
    const auto params = parameters();
    testing::expect_result(
        evaluate(call, params),
        fails(fmt::format("invalid value: {} requires 1 argument(s), got 2", name)));
  }
}

// One expression in SQL text with the result it must give. Unlike NameCase, the whole call goes
// through the parser, including operators, casts and COLLATE.
struct SqlCase {
  std::string label;
  std::string sql;
  Expected want;
};

// Shared by the six tables below; each instantiation has its own prefix, so labels only need to be
// unique within one table.
class FunctionSqlTest : public ::testing::TestWithParam<SqlCase> {};

TEST_P(FunctionSqlTest, GivesTheListedResult) {
  // Makes the RANDOM case replay the same draw as in the name table, whatever order the tests run
  // in.
  set_random_state_for_testing(0);
  testing::expect_result(evaluate_sql(GetParam().sql), GetParam().want);
}

// Covers name lookup and the order of checks. An argument of 1/0 shows when arguments are
// evaluated: ABS(1/0, 2) must report the division, not the wrong count, and IFNULL(1/0, 2) must
// report it before the unknown name. Letter case in a name doesn't matter, while JSONB_PATH_QUERY,
// without a suffix, is refused as a scalar function.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, FunctionSqlTest,
    ::testing::Values(
        SqlCase{"lower case name", "abs(-3)", integer(3)},
        SqlCase{"upper case name", "ABS(-3)", integer(3)},
        SqlCase{"mixed case name", "Abs(-3)", integer(3)},
        SqlCase{"unknown name", "ABSX(1)", fails("unsupported: scalar function: ABSX")},
        SqlCase{"ifnull is not built in", "IFNULL(1, 2)",
                fails("unsupported: scalar function: IFNULL")},
        SqlCase{"count checked after arguments", "ABS(1, 2)",
                fails("invalid value: ABS requires 1 argument(s), got 2")},
        SqlCase{"arguments evaluated first", "ABS(1/0, 2)", fails("division by zero")},
        SqlCase{"unknown name after arguments", "IFNULL(1/0, 2)", fails("division by zero")},
        SqlCase{"scalar min needs two", "MIN(1, 2, 1/0)", fails("division by zero")},
        SqlCase{"jsonb path query is unknown", "JSONB_PATH_QUERY($4, '$')",
                fails("unsupported: scalar function: JSONB_PATH_QUERY")},
        SqlCase{"to tsvector none", "to_tsvector()",
                fails("invalid value: to_tsvector requires 1 or 2 arguments")},
        SqlCase{"to tsvector null", "to_tsvector(NULL)", kNull},
        SqlCase{"to tsvector number", "to_tsvector('simple', 5)",
                fails("type mismatch: expected TEXT, got INTEGER")},
        SqlCase{"to tsvector german", "to_tsvector('german', 'x')",
                fails("unsupported: unknown text search configuration: german")}),
    testing::case_label<SqlCase>);

// Covers arguments that are not TEXT and the split between characters and bytes. INSTR(12345, 34)
// searches '12345' for '34' and finds it at 3. The smallest length in SUBSTR can't be negated in
// 64 bits, yet it must act as a very long negative length and give the two characters before
// position 3, 'he'.
INSTANTIATE_TEST_SUITE_P(
    TextForms, FunctionSqlTest,
    ::testing::Values(SqlCase{"upper of integer", "UPPER(12)", text("12")},
                      SqlCase{"length of real", "LENGTH(12.0)", integer(4)},
                      SqlCase{"length of boolean", "LENGTH(TRUE)", integer(4)},
                      SqlCase{"instr of numbers", "INSTR(12345, 34)", integer(3)},
                      SqlCase{"concat with number", "CONCAT('a', NULL, 1)", text("a1")},
                      SqlCase{"hex of integer", "HEX(255)", text("255")},
                      SqlCase{"trim keeps tab", "TRIM(' \ta ')", text("\ta")},
                      SqlCase{"substr smallest length", "SUBSTR('hello', 3, -9223372036854775808)",
                              text("he")},
                      SqlCase{"substr real start", "SUBSTR('hello', 2.0)",
                              fails("type mismatch: expected INTEGER, got REAL")},
                      SqlCase{"instr characters", "INSTR('héllo', 'l')", integer(3)},
                      SqlCase{"upper ascii only", "UPPER('straße')", text("STRAßE")}),
    testing::case_label<SqlCase>);

// Covers saturation, rounding and ties. 1 and 1.0 compare equal, so the kind of the result shows
// which one was chosen: MAX keeps the earlier INTEGER and MIN takes the later REAL. A change to
// either comparison from strict to non-strict would flip these two cases. FLOOR(1e300) must stop
// at the largest INTEGER.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FunctionSqlTest,
    ::testing::Values(SqlCase{"floor saturates", "FLOOR(1e300)", integer(9223372036854775807)},
                      // A scale written inside CEIL or FLOOR reaches the function, which
                      // takes one argument: refused, never dropped for an unscaled answer.
                      SqlCase{"ceil with scale", "CEIL(1.25, 1)",
                              fails("invalid value: CEIL requires 1 argument(s), got 2")},
                      SqlCase{"floor with scale", "FLOOR(1.25, 1)",
                              fails("invalid value: FLOOR requires 1 argument(s), got 2")},
                      SqlCase{"round binary fraction", "ROUND(1.005, 2)", real(1.0)},
                      SqlCase{"max tie keeps earlier", "MAX(1, 1.0)", integer(1)},
                      SqlCase{"min tie takes later", "MIN(1, 1.0)", real(1.0)},
                      SqlCase{"min explicit nocase", "MIN('b', 'A' COLLATE NOCASE)", text("A")},
                      SqlCase{"min nocase column", "MIN(b, 'B')", text("B")},
                      SqlCase{"least nocase column", "LEAST(n, 'a')", text("A")},
                      SqlCase{"greatest explicit nocase", "GREATEST('a' COLLATE NOCASE, 'A')",
                              text("a")},
                      SqlCase{"least mixed kinds", "LEAST(1, 'a')", integer(1)},
                      SqlCase{"random replays", "RANDOM()", integer(-2152535657050944081)}),
    testing::case_label<SqlCase>);

// Covers clock precision and conversion of arguments. DATE reads an INTEGER as seconds since the
// epoch and rounds down to a day: 86399 is the last second of day 0, and -1 already belongs to day
// -1. Precision runs from 0 to 6, and both neighbours, -1 and 7, are refused. Zone texts such as
// 'utc+3' are refused as ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Clocks, FunctionSqlTest,
    ::testing::Values(
        SqlCase{"now with argument", "NOW(1)",
                fails("invalid value: NOW requires 0 argument(s), got 1")},
        SqlCase{"precision seven", "CURRENT_TIMESTAMP(7)",
                fails("invalid value: CURRENT_TIMESTAMP precision 7 must be between 0 and 6")},
        SqlCase{"precision minus one", "CURRENT_TIMESTAMP(-1)",
                fails("invalid value: CURRENT_TIMESTAMP precision -1 must be between 0 and 6")},
        SqlCase{"precision text", "CURRENT_TIMESTAMP('3')",
                fails("type mismatch: expected INTEGER precision, got TEXT")},
        SqlCase{"precision two arguments", "CURRENT_TIMESTAMP(1, 2)",
                fails("invalid value: CURRENT_TIMESTAMP requires zero or one argument, got 2")},
        SqlCase{"precision rounds half up", "CURRENT_TIMESTAMP(0)",
                Value::timestamp(kClock + 500'000)},
        SqlCase{"time precision six unchanged", "CURRENT_TIME(6)",
                Value::time(kClock % kMicrosPerDay)},
        SqlCase{"date of now text", "DATE('NOW')", Value::date(19783)},
        SqlCase{"date ignores later arguments", "DATE($1, '+1 day')", Value::date(19783)},
        SqlCase{"date of last second", "DATE(86399)", Value::date(0)},
        SqlCase{"date before epoch", "DATE(-1)", Value::date(-1)},
        SqlCase{"date of real", "DATE(1.5)",
                fails("type mismatch: expected TIMESTAMP, DATE, TEXT, or INTEGER, got REAL")},
        SqlCase{"date of boolean", "DATE(TRUE)",
                fails("type mismatch: expected TIMESTAMP, DATE, TEXT, or INTEGER, got BOOLEAN")},
        SqlCase{"time of date", "TIME($2)",
                fails("type mismatch: expected TIMESTAMP, TIME, or TEXT, got DATE")},
        SqlCase{"julianday needs argument", "JULIANDAY()",
                fails("invalid value: JULIANDAY requires at least 1 argument")},
        SqlCase{"unixepoch needs argument", "UNIXEPOCH()",
                fails("invalid value: UNIXEPOCH requires at least 1 argument")},
        SqlCase{"isfinite null", "ISFINITE(NULL)", kNull},
        SqlCase{"isfinite integer", "ISFINITE(5)", Value::boolean(true)},
        SqlCase{"at timezone utc plus", "AT_TIMEZONE($1, 'utc+3')",
                fails("invalid timezone: 'utc+3' is ambiguous \u2014 use ISO-8601 offset like "
                      "'+05:00' or named zone like 'Etc/GMT-5'")},
        SqlCase{"at timezone utc minus", "AT_TIMEZONE($1, 'UTC-05')",
                fails("invalid timezone: 'UTC-05' is ambiguous \u2014 use ISO-8601 offset like "
                      "'+05:00' or named zone like 'Etc/GMT-5'")},
        SqlCase{"at timezone date", "AT_TIMEZONE($1, 5)",
                fails("type mismatch: expected TEXT time zone, got INTEGER")},
        SqlCase{"strftime too few", "STRFTIME('%Y')",
                fails("invalid value: STRFTIME requires format + value")},
        SqlCase{"strftime format not text", "STRFTIME(1, $1)",
                fails("type mismatch: expected TEXT format, got INTEGER")}),
    testing::case_label<SqlCase>);

// Covers field ranges, interval arithmetic and bins. 178956971 years make 2,147,483,652 months,
// just over the 32-bit limit of 2,147,483,647. Half microseconds round to even, so 0.5 gives 0 and
// 1.5 gives 2. In the quarter-hour bin the source lies 7 minutes after the origin, inside the
// first bin, so the answer is the origin. A source one microsecond before the origin belongs to
// the bin that starts a whole day earlier. Year -1 is accepted, while year 0 is not.
INSTANTIATE_TEST_SUITE_P(
    Construction, FunctionSqlTest,
    ::testing::Values(
        SqlCase{"make date leap", "MAKE_DATE(2024, 2, 29)", Value::date(19782)},
        SqlCase{"make date not leap", "MAKE_DATE(2023, 2, 29)",
                fails("invalid DATE literal: make_date: date field value out of range: 2023-2-29")},
        SqlCase{"make date year zero", "MAKE_DATE(0, 1, 1)",
                fails("invalid DATE literal: make_date: date field value out of range: 0-1-1")},
        SqlCase{"make date one bc", "MAKE_DATE(-1, 1, 1)", Value::date(-719528)},
        SqlCase{"make date real month", "MAKE_DATE(2024, 1.0, 1)",
                fails("type mismatch: expected INTEGER (MAKE_DATE month), got REAL")},
        SqlCase{"make time midnight end", "MAKE_TIME(24, 0, 0)", Value::time(kMicrosPerDay)},
        SqlCase{"make time past midnight", "MAKE_TIME(24, 0, 1)",
                fails("invalid TIME literal: make_time: time field value out of range: 24:0:1")},
        SqlCase{"make time text seconds", "MAKE_TIME(1, 2, '3')",
                fails("type mismatch: expected numeric seconds, got TEXT")},
        SqlCase{"make time minute 60", "MAKE_TIME(1, 60, 0)",
                fails("invalid TIME literal: make_time: time field value out of range: 1:60:0")},
        SqlCase{"make timestamp min label", "MAKE_TIMESTAMP(2024, 1, 1, 0, 1.5, 0)",
                fails("type mismatch: expected INTEGER (MAKE_TIMESTAMP min), got REAL")},
        SqlCase{
            "make timestamp bad day", "MAKE_TIMESTAMP(2024, 1, 32, 0, 0, 0)",
            fails(
                "invalid DATE literal: make_timestamp: date field value out of range: 2024-1-32")},
        SqlCase{"make interval none", "MAKE_INTERVAL()", Value::interval(Interval{0, 0, 0})},
        SqlCase{"make interval null years", "MAKE_INTERVAL(NULL, 2)",
                Value::interval(Interval{2, 0, 0})},
        SqlCase{"make interval fraction of days", "MAKE_INTERVAL(0, 0, 0, 1.9)",
                Value::interval(Interval{0, 1, 0})},
        SqlCase{"make interval half to even down", "MAKE_INTERVAL(0, 0, 0, 0, 0, 0, 0.0000005)",
                Value::interval(Interval{0, 0, 0})},
        SqlCase{"make interval half to even up", "MAKE_INTERVAL(0,0,0,0,0,0,0.0000015)",
                Value::interval(Interval{0, 0, 2})},
        SqlCase{"make interval years overflow", "MAKE_INTERVAL(178956971)",
                fails("invalid value: interval out of range")},
        SqlCase{"make interval eight", "MAKE_INTERVAL(1, 2, 3, 4, 5, 6, 7, 8)",
                fails("invalid value: MAKE_INTERVAL accepts at most 7 arguments")},
        SqlCase{"make interval text", "CAST(MAKE_INTERVAL(1, 2, 0, 3, 1, 2, 3) AS TEXT)",
                text("1 year 2 mons 3 days 01:02:03")},
        SqlCase{"timediff reversed day", "TIMEDIFF($1 - $3, $1)",
                text("-0001-00-00 00:00:00.000000")},
        SqlCase{"timediff null", "TIMEDIFF($1, NULL)", kNull},
        SqlCase{"timediff parts", "TIMEDIFF($1, $1 - MAKE_INTERVAL(0, 0, 0, 3, 4, 5, 6.000007))",
                text("+0003-00-00 04:05:06.000007")},
        SqlCase{"date bin quarter hour",
                "DATE_BIN(MAKE_INTERVAL(0,0,0,0,0,15), $1, $1 - MAKE_INTERVAL(0,0,0,0,0,7))",
                Value::timestamp(kClock - 7 * 60'000'000)},
        SqlCase{"date bin before origin",
                "DATE_BIN($3, $1 - MAKE_INTERVAL(0,0,0,0,0,0,0.000001), $1)",
                Value::timestamp(kClock - kMicrosPerDay)},
        SqlCase{"date bin month stride", "DATE_BIN(MAKE_INTERVAL(0, 1), $1, $1)",
                fails("unsupported: DATE_BIN stride cannot contain months or years")},
        SqlCase{"date bin zero stride", "DATE_BIN(MAKE_INTERVAL(), $1, $1)",
                fails("invalid value: DATE_BIN stride must be positive")},
        SqlCase{"date bin date source", "DATE_BIN($3, $2, $1)",
                fails("type mismatch: expected TIMESTAMP, TIMESTAMP, got DATE, TIMESTAMP")},
        SqlCase{"age none", "AGE()", fails("invalid value: AGE requires 2 argument(s), got 0")},
        SqlCase{"age three", "AGE($1, $1, $1)",
                fails("invalid value: AGE requires 2 argument(s), got 3")},
        SqlCase{"age null", "AGE(NULL)", kNull},
        SqlCase{"date trunc one", "DATE_TRUNC('day')",
                fails("invalid value: DATE_TRUNC requires 2 or 3 arguments")},
        SqlCase{"date trunc unit number", "DATE_TRUNC(5, $1)",
                fails("type mismatch: expected TEXT unit name, got INTEGER")},
        SqlCase{"date part null", "DATE_PART('year', NULL)", kNull},
        SqlCase{"extract field number", "DATE_PART(1, $1)",
                fails("type mismatch: expected TEXT field name, got INTEGER")},
        SqlCase{"justify integer", "JUSTIFY_DAYS(5)",
                fails("type mismatch: expected INTERVAL, got INTEGER")},
        SqlCase{"justify null", "JUSTIFY_HOURS(NULL)", kNull}),
    testing::case_label<SqlCase>);

// Covers the JSON and full-text families through SQL text. Joining $4 with itself must leave one
// key 'a', not two. An SQL NULL given to TO_JSONB stays NULL, while ROW_TO_JSONB in the name table
// turns it into a JSON null. The weight in the SETWEIGHT error is the character code of 'x', 120.
INSTANTIATE_TEST_SUITE_P(
    JsonAndText, FunctionSqlTest,
    ::testing::Values(SqlCase{"has key one argument", "JSON_HAS_KEY($4)",
                              fails("invalid value: JSON_HAS_KEY requires 2 argument(s), got 1")},
                      SqlCase{"lower case json name", "to_jsonb(NULL)", kNull},
                      SqlCase{"path five arguments", "jsonb_path_exists($4, '$', NULL, NULL, NULL)",
                              fails("invalid value: jsonb_path_exists: expected 2..=4 arguments")},
                      SqlCase{"json deletion operator", "$4 - 'a'", jsonb("{}")},
                      SqlCase{"json concatenation operator", "$4 || $4", jsonb(R"({"a":1})")},
                      SqlCase{"setweight x", "setweight($5, 'x')",
                              fails("invalid value: unrecognized weight: 120")}),
    testing::case_label<SqlCase>);

// Seven times of day shifted into a +05:30 zone: at 20:00 UTC the local date is already
// the next day.
TEST(FunctionClocks, LocalResultsFollowTheSessionZone) {
  // 20:00 UTC on day 19783. Adding 5 hours 30 minutes gives 01:30 on day 19784, hence the expected
  // 5,400 seconds, or 5,400,000,000 microseconds, of local time.
  const std::int64_t evening = 19783 * kMicrosPerDay + 20 * 3'600'000'000;
  StatementClockScope clock(evening);
  DatetimeZoneScope zone(fixed_offset_time_zone(FixedOffsetZone{5 * 3600 + 1800}));
  // Evaluated with eval_const_expr, not evaluate, which would pin its own clock and UTC over the
  // scopes set just above.
  auto date = eval_const_expr(*parse_expression("CURRENT_DATE()"), nullptr);
  ASSERT_TRUE(date.has_value()) << date.error().message();
  EXPECT_TRUE(identical(*date, Value::date(19784)));
  auto local = eval_const_expr(*parse_expression("LOCALTIME()"), nullptr);
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(identical(*local, Value::time(5'400'000'000)));
  auto now = eval_const_expr(*parse_expression("NOW()"), nullptr);
  ASSERT_TRUE(now.has_value());
  // NOW gives the instant itself, so the session zone must leave it unchanged.
  EXPECT_TRUE(identical(*now, Value::timestamp(evening)));
}

// A named session zone follows its rules: 22:30 UTC is past midnight in Paris in July
// (two hours east) but not in January (one hour); AGE of one value counts from that
// local midnight.
TEST(FunctionClocks, NamedSessionZoneFollowsItsDaylightSavingRules) {
  // The expected readings for one instant: local day and time in Paris, and the one-argument AGE
  // of noon on 30 June, which is counted from local midnight of that day.
  struct Case {
    std::int64_t clock;
    std::int32_t local_date;
    std::int64_t local_time;
    Interval age_of_june_30_noon;
  };
  // 22:30 as microseconds since midnight, chosen so that a two-hour offset crosses into the next
  // day and a one-hour offset stops at 23:30.
  const std::int64_t late = 22 * 3'600'000'000 + 1'800'000'000;
  // In the first row local midnight opens 2 July, 1 day and 12 hours after noon on 30 June. In the
  // second it opens 1 January, which lies 5 months, 29 days and 12 hours before that noon, so all
  // three interval parts are negative.
  const Case cases[] = {
      {19905 * kMicrosPerDay + late, 19906, 1'800'000'000, Interval{0, 1, 43'200'000'000}},
      {19723 * kMicrosPerDay + late, 19723, 84'600'000'000, Interval{-5, -29, -43'200'000'000}},
  };
  TimeZoneHandle paris = find_named_zone("Europe/Paris");
  // Stops here if the zone wasn't found, because an empty zone slot means UTC and the checks below
  // would then run in the wrong zone.
  ASSERT_NE(paris, nullptr);
  for (const Case& c : cases) {
    // The scopes live inside the loop body, so each row's clock is gone before the next row sets
    // its own.
    StatementClockScope clock(c.clock);
    DatetimeZoneScope zone(paris);
    auto at = [](std::string_view sql) { return eval_const_expr(*parse_expression(sql), nullptr); };
    EXPECT_TRUE(identical(*at("CURRENT_DATE()"), Value::date(c.local_date)));
    EXPECT_TRUE(identical(*at("LOCALTIME()"), Value::time(c.local_time)));
    // The local timestamp must be exactly the local date and local time put together, which ties
    // the three readings to one shift.
    EXPECT_TRUE(identical(*at("LOCALTIMESTAMP()"),
                          Value::timestamp(c.local_date * kMicrosPerDay + c.local_time)));
    EXPECT_TRUE(identical(*at("NOW()"), Value::timestamp(c.clock)));
    auto age = at("AGE(TIMESTAMP '2024-06-30 12:00:00')");
    // The value is dereferenced next, so an error has to end the test here with its message.
    ASSERT_TRUE(age.has_value()) << age.error().message();
    EXPECT_EQ(age->as_interval(), c.age_of_june_30_noon);
  }
}

// A clock beyond the instants every zone converts makes each local reading fail with the
// range text, in UTC as in a named zone, while NOW() still answers the instant itself.
TEST(FunctionClocks, LocalReadingsOfAClockBeyondTheZoneRangeFail) {
  // The first instant past the allowed range, so a bound that is off by one would let it through.
  const std::int64_t beyond = kMaxZonedMicros + 1;
  const std::string expected = "invalid TIMESTAMP literal: " + zoned_range_error_text(beyond);
  // Both zones must give the same text, since the range is checked before the zone is looked at.
  // Were the UTC shortcut to come first, the first pass of this loop would get a value and fail.
  for (TimeZoneHandle zone : {utc_time_zone(), find_named_zone("Europe/Paris")}) {
    ASSERT_NE(zone, nullptr);
    StatementClockScope clock(beyond);
    DatetimeZoneScope session(zone);
    // These are the three readings that need the shift; the error must reach each of them
    // unchanged.
    for (std::string_view sql : {"CURRENT_DATE()", "LOCALTIME()", "LOCALTIMESTAMP()"}) {
      auto value = eval_const_expr(*parse_expression(sql), nullptr);
      ASSERT_FALSE(value.has_value()) << sql;
      EXPECT_EQ(value.error().message(), expected) << sql;
    }
    // NOW needs no zone conversion, so the same clock value must not make it fail.
    auto now = eval_const_expr(*parse_expression("NOW()"), nullptr);
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(identical(*now, Value::timestamp(beyond)));
  }
}

// Pins two different instants and shows which function follows which: NOW and
// TRANSACTION_TIMESTAMP agree, STATEMENT_TIMESTAMP gives the start, and CLOCK_TIMESTAMP follows
// neither.
TEST(FunctionClocks, StatementAndTransactionClocksStayWhileTheClockMoves) {
  StatementClockScope clock(kClock);
  StatementStartTimeScope start(kStart);
  auto at = [](std::string_view sql) { return eval_const_expr(*parse_expression(sql), nullptr); };
  EXPECT_TRUE(identical(*at("NOW()"), *at("TRANSACTION_TIMESTAMP()")));
  EXPECT_TRUE(identical(*at("STATEMENT_TIMESTAMP()"), Value::timestamp(kStart)));
  const std::int64_t first = at("CLOCK_TIMESTAMP()")->as_timestamp();
  // Two readings can fall in the same microsecond, so the loop repeats the call until the value
  // changes. If CLOCK_TIMESTAMP were frozen by the pinned clock, the loop would not end.
  std::int64_t later = first;
  while (later == first) later = at("CLOCK_TIMESTAMP()")->as_timestamp();
  // The loop ends on any change, so this also checks the direction; it relies on the system clock
  // not being set back meanwhile.
  EXPECT_GT(later, first);
  // The pinned instant lies in the past, so a larger reading shows that the value came from the
  // running clock.
  EXPECT_GT(first, kClock);
}

}  // namespace
}  // namespace keldorn::sql

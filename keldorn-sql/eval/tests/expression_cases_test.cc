// Expression texts through parse, conversion and evaluation, against one row:
// x 'a' (BINARY), y 'A' (NOCASE), r 'a ' (RTRIM), n NULL, i 5.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "eval_test_support.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {
namespace {

// One SQL text, the parameters it may read and the line that testing::show must give for it. The
// default for params lets most cases leave it out; ParameterWithoutAny uses that on purpose,
// reading $1 from an empty list and expecting the count error "expected 1, got 0".
struct ExprCase {
  const char* name;
  const char* sql;
  const char* expected;
  std::vector<Value> params = {};
};

// gtest finds this overload by argument-dependent lookup and prints the SQL text for a case
// instead of the bytes of the struct.
void PrintTo(const ExprCase& c, std::ostream* os) {
  *os << c.sql;
}

// Supplies the layout that the cases share. Its columns cover three collations, so the outcome of
// a comparison reveals whose collation the evaluator applied.
class ExpressionCases : public ::testing::TestWithParam<ExprCase> {
 protected:
  // The order must match the values in the test body, because a name resolves to a position and
  // the position picks the value. A column inserted here alone would make the names after it read
  // a neighbour's value.
  static std::vector<ColumnSchema> layout() {
    auto column = [](const char* name, Collation collation) {
      ColumnSchema c;
      c.name = name;
      c.collation = collation;
      return c;
    };
    return {column("x", Collation::Binary), column("y", Collation::NoCase),
            column("r", Collation::Rtrim), column("n", Collation::Binary),
            column("i", Collation::Binary)};
  }
};

TEST_P(ExpressionCases, EvaluatesToExpected) {
  const ExprCase& c = GetParam();
  const std::vector<ColumnSchema> columns = layout();
  // The context keeps a pointer to this map, so it has to stay in scope until eval_text has
  // returned.
  const ColumnMap map = build_column_map(columns);
  // One value per column, in the order x, y, r, n, i. The values are chosen to be close: x and y
  // differ only in letter case, so they are equal under NOCASE and different under BINARY, and r
  // equals 'a' only if its trailing blank is ignored.
  const std::vector<Value> row = {Value::text("a"), Value::text("A"), Value::text("a "),
                                  Value::null(), Value::integer(5)};
  EvalContext context;
  context.columns = &map;
  context.row = row;
  context.params = c.params;
  // Values and errors are compared as one string, type name included, so a result of the right
  // size but the wrong type fails. "1.0 / 4" must show REAL 0.25, and "-7 / 2" must show INTEGER
  // -3.
  EXPECT_EQ(testing::eval_text(c.sql, context), c.expected) << c.sql;
}

// The two dates are 19753 - 19723 = 30 days apart, which is the INTEGER 30 of DateMinusDate. These
// objects are initialised in the order they are defined, so the constants built from earlier
// arrays have to come after them.
const Value kDate20240131 = Value::date(19753);  // 2024-01-31
const Value kDate20240101 = Value::date(19723);  // 2024-01-01
// Day 19753 plus 10 hours in microseconds. Adding one month is expected to give 2024-02-29
// 10:00:00: February has no 31st, so the day drops to the last of the month and the time of day is
// kept.
const Value kTs20240131At10 = Value::timestamp(19753 * kMicrosPerDay + 36000000000);
// The fields are months, days and microseconds. This value and kThirtyDays share no non-zero
// field, yet MonthEqualsThirtyDays expects them to be equal, since comparison counts a month as 30
// days.
const Value kOneMonth = Value::interval({1, 0, 0});
const Value kThirtyDays = Value::interval({0, 30, 0});
const std::uint8_t kBytes00[] = {0x00};
// The first byte needs a leading zero and the second uses letters, so the expected text 0AFF
// checks both padding and upper case. The cast to TEXT gives the bare digits, while display wraps
// them as X'0AFF'.
const std::uint8_t kBytes0AFF[] = {0x0A, 0xFF};
const Value kBlob00 = Value::blob(kBytes00);
const Value kBlob0AFF = Value::blob(kBytes0AFF);
// From (0, 0) to (3, 4) the distance is the square root of 9 + 16, the REAL 5.0 of VectorL2. The
// zero vector has no direction, so its cosine distance is expected to be NULL. The vectors of two
// and three elements serve the dimension errors.
std::vector<float> kV12 = {1, 2}, kV123 = {1, 2, 3}, kV00 = {0, 0}, kV34 = {3, 4};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A division by zero placed in one part of an expression works as a probe for whether that part
// runs. COALESCE(1, 1/0) gives 1, so the second argument was not reached, whereas FALSE AND 1/0 =
// 1 gives the error although its left side already settles the answer. In CASE n the NULL operand
// matches no WHEN, so the search goes on to 1/0 and fails; CASE i stops at 5 before reaching it.
// Moving a probe changes what its case proves.
std::vector<ExprCase> cases() {
  // NULL results follow from the parts. 5 BETWEEN 1 AND NULL is TRUE AND NULL, hence NULL, but 0
  // BETWEEN 1 AND NULL is FALSE AND NULL, hence FALSE. ANY over an empty array is FALSE and ALL is
  // TRUE even for a NULL left side, as no comparison takes place. Out-of-range numbers differ by
  // route: arithmetic reports integer overflow, while CAST stops at the nearest INTEGER limit and
  // CAST to REAL gives infinity. In 'a%%' ESCAPE '%' the first percent escapes the second, so the
  // pattern matches 'a%' and not 'a'.
  return {
      // Predicates, COALESCE and unary operators.
      {"NullIsNull", "NULL IS NULL", "BOOLEAN TRUE"},
      {"NullDistinctFromNull", "NULL IS DISTINCT FROM NULL", "BOOLEAN FALSE"},
      {"OneDistinctFromNull", "1 IS DISTINCT FROM NULL", "BOOLEAN TRUE"},
      {"NocaseNotDistinct", "'a' IS NOT DISTINCT FROM y", "BOOLEAN TRUE"},
      {"ExplicitNocaseNotDistinct", "'a' IS NOT DISTINCT FROM 'A' COLLATE NOCASE", "BOOLEAN TRUE"},
      {"BinaryDistinct", "x IS NOT DISTINCT FROM 'A'", "BOOLEAN FALSE"},
      {"CoalesceAllNull", "COALESCE(NULL, NULL)", "NULL"},
      {"CoalesceIsLazy", "COALESCE(1, 1/0)", "INTEGER 1"},
      {"NotZero", "NOT 0", "BOOLEAN TRUE"},
      {"NotFive", "NOT 5", "BOOLEAN FALSE"},
      {"NotText", "NOT 'x'", "error: type mismatch: expected BOOLEAN, got TEXT"},
      {"NegateSmallestInteger", "-(-9223372036854775808)", "error: integer overflow"},
      {"NegateNull", "-NULL", "NULL"},
      {"NegateText", "-'a'", "error: type mismatch: expected numeric or INTERVAL, got TEXT"},
      // ANY and ALL.
      {"AnyOfEmpty", "5 = ANY(ARRAY[])", "BOOLEAN FALSE"},
      {"AllOfEmpty", "5 = ALL(ARRAY[])", "BOOLEAN TRUE"},
      {"NullAnyOfEmpty", "NULL = ANY(ARRAY[])", "BOOLEAN FALSE"},
      {"NullAllOfEmpty", "NULL = ALL(ARRAY[])", "BOOLEAN TRUE"},
      {"AnyWithNullNoMatch", "1 = ANY(ARRAY[NULL, 2])", "NULL"},
      {"AnyWithNullMatch", "1 = ANY(ARRAY[NULL, 1])", "BOOLEAN TRUE"},
      {"AllWithNull", "1 = ALL(ARRAY[1, NULL])", "NULL"},
      {"AnyNotArray", "1 = ANY(5)", "error: type mismatch: expected ARRAY, got INTEGER"},
      {"AnyNocase", "y = ANY(ARRAY['a'])", "BOOLEAN TRUE"},
      // Parameters.
      {"ParameterBeyondCount",
       "$3",
       "error: parameter count mismatch: expected 3, got 2",
       {Value::integer(1), Value::integer(2)}},
      {"ParameterWithoutAny", "$1", "error: parameter count mismatch: expected 1, got 0"},
      {"ParameterRead", "$2 + 1", "INTEGER 3", {Value::integer(1), Value::integer(2)}},
      // Columns.
      {"UnknownColumn", "nope", "error: column 'nope' not found"},
      {"QualifiedColumnOfSingleTable", "t.i * 2", "INTEGER 10"},
      // IN, BETWEEN and collations.
      {"InBinary", "'a' IN ('A')", "BOOLEAN FALSE"},
      {"InNocaseColumn", "y IN ('a')", "BOOLEAN TRUE"},
      {"InNocaseExplicit", "'a' IN ('A' COLLATE NOCASE)", "BOOLEAN TRUE"},
      {"RtrimEquality", "r = 'a'", "BOOLEAN TRUE"},
      {"IntegerInReal", "1 IN (1.0)", "BOOLEAN TRUE"},
      {"NullInList", "NULL IN (1, 2)", "NULL"},
      {"MissInListWithNull", "3 IN (1, NULL)", "NULL"},
      {"MissNotInListWithNull", "3 NOT IN (1, NULL)", "NULL"},
      {"HitInListWithNull", "1 IN (1, NULL)", "BOOLEAN TRUE"},
      {"BetweenNullHigh", "5 BETWEEN 1 AND NULL", "NULL"},
      {"BetweenBelowNullHigh", "0 BETWEEN 1 AND NULL", "BOOLEAN FALSE"},
      {"NotBetweenNullHigh", "5 NOT BETWEEN 1 AND NULL", "NULL"},
      {"NullBetween", "NULL BETWEEN 1 AND 2", "NULL"},
      {"BetweenNocase", "y BETWEEN 'a' AND 'a'", "BOOLEAN TRUE"},
      {"ExplicitBinaryBeatsDeclaredNocase", "x COLLATE BINARY = y", "BOOLEAN FALSE"},
      {"RightNocaseApplies", "x = y COLLATE NOCASE", "BOOLEAN TRUE"},
      {"LeftColumnCollationApplies", "y = x", "BOOLEAN TRUE"},
      {"BinaryColumnAgainstLiteral", "x = 'A'", "BOOLEAN FALSE"},
      // Declared column collations: the left column's beats the right one's, an explicit
      // COLLATE beats both, and a literal takes the column's.
      {"LeftBinaryColumnBeatsRightNocase", "x = y", "BOOLEAN FALSE"},
      {"LiteralMeetsNocaseColumn", "'a' = y", "BOOLEAN TRUE"},
      {"NocaseColumnNotEqual", "y <> 'a'", "BOOLEAN FALSE"},
      {"NocaseColumnOrdersWithoutCase", "y >= 'a'", "BOOLEAN TRUE"},
      {"NocaseColumnExplicitBinary", "y = 'a' COLLATE BINARY", "BOOLEAN FALSE"},
      {"NocaseColumnLaterListItem", "y IN ('b', 'a')", "BOOLEAN TRUE"},
      {"NocaseColumnNotIn", "y NOT IN ('a')", "BOOLEAN FALSE"},
      {"LiteralInNocaseColumnList", "'a' IN (y)", "BOOLEAN TRUE"},
      {"NocaseColumnBetweenRange", "y BETWEEN 'a' AND 'b'", "BOOLEAN TRUE"},
      {"NocaseColumnNotDistinct", "y IS DISTINCT FROM 'a'", "BOOLEAN FALSE"},
      {"NocaseColumnAgainstNull", "y = n", "NULL"},
      {"CaseWhenNocaseColumn", "CASE 'a' WHEN y THEN 1 ELSE 0 END", "INTEGER 1"},
      {"RtrimColumnIn", "r IN ('a')", "BOOLEAN TRUE"},
      {"RtrimColumnAtMost", "r <= 'a'", "BOOLEAN TRUE"},
      // Three-valued logic: both sides are always evaluated.
      {"NullAndFalse", "NULL AND FALSE", "BOOLEAN FALSE"},
      {"NullAndTrue", "NULL AND TRUE", "NULL"},
      {"NullOrTrue", "NULL OR TRUE", "BOOLEAN TRUE"},
      {"NullOrFalse", "NULL OR FALSE", "NULL"},
      {"IntegersAnd", "2 AND 3", "BOOLEAN TRUE"},
      {"IntegersOr", "0 OR 0", "BOOLEAN FALSE"},
      {"TextAndTrue", "'x' AND TRUE", "error: type mismatch: expected BOOLEAN, got TEXT"},
      {"FalseAndText", "FALSE AND 'x'", "error: type mismatch: expected BOOLEAN, got TEXT"},
      {"FalseAndDivisionByZero", "FALSE AND 1/0 = 1", "error: division by zero"},
      {"TrueOrDivisionByZero", "TRUE OR 1/0 = 1", "error: division by zero"},
      // NULL propagation and arithmetic.
      {"NullEqualsNull", "NULL = NULL", "NULL"},
      {"OnePlusNull", "1 + NULL", "NULL"},
      {"NullConcat", "NULL || 'a'", "NULL"},
      {"AddOverflow", "9223372036854775807 + 1", "error: integer overflow"},
      {"DivideTruncates", "-7 / 2", "INTEGER -3"},
      {"RemainderOfNegative", "-7 % 2", "INTEGER -1"},
      {"RemainderByNegative", "7 % -2", "INTEGER 1"},
      {"SmallestDividedByMinusOne", "-9223372036854775808 / -1", "error: integer overflow"},
      {"DivideByZero", "1 / 0", "error: division by zero"},
      {"DivideByRealZero", "1 / 0.0", "error: division by zero"},
      {"DivideByNegativeZero", "1.0 / -0.0", "error: division by zero"},
      {"RemainderByZero", "5 % 0", "error: division by zero"},
      {"RealDivision", "1.0 / 4", "REAL 0.25"},
      {"RealRemainder", "5.5 % 2", "REAL 1.5"},
      {"IntegerEqualsReal", "1 = 1.0", "BOOLEAN TRUE"},
      {"TextPlusInteger", "'abc' + 1",
       "error: type mismatch: expected numeric, got TEXT and INTEGER"},
      {"TextDividedByZero", "'abc' / 0", "error: division by zero"},
      {"ConcatInteger", "'a' || 1", "TEXT a1"},
      {"ConcatBoolean", "TRUE || 'x'", "TEXT TRUEx"},
      {"ArrayLess", "ARRAY[1, 2] < ARRAY[1, 3]", "BOOLEAN TRUE"},
      {"ArrayPrefixNotEqual", "ARRAY[1] = ARRAY[1, 2]", "BOOLEAN FALSE"},
      {"ArrayConcatIsText", "ARRAY[1] || ARRAY[2]", "TEXT {1}{2}"},
      // CASE (lazy; a NULL simple operand still evaluates every WHEN).
      {"CaseNullOperand", "CASE NULL WHEN NULL THEN 1 ELSE 2 END", "INTEGER 2"},
      {"CaseIntegerWhenReal", "CASE 1 WHEN 1.0 THEN 'a' END", "TEXT a"},
      {"CaseNocaseWhen", "CASE 'a' WHEN 'A' COLLATE NOCASE THEN 1 ELSE 0 END", "INTEGER 1"},
      {"CaseBinaryWhen", "CASE 'a' WHEN 'A' THEN 1 ELSE 0 END", "INTEGER 0"},
      {"CaseNocaseColumnOperand", "CASE y WHEN 'a' THEN 1 ELSE 0 END", "INTEGER 1"},
      {"CaseStopsAtMatch", "CASE i WHEN 5 THEN 'five' WHEN 1/0 THEN 'x' END", "TEXT five"},
      {"CaseNullOperandEvaluatesEveryWhen", "CASE n WHEN 1 THEN 'one' WHEN 1/0 THEN 'x' END",
       "error: division by zero"},
      {"CaseSearchedTruth", "CASE WHEN 0 THEN 'a' WHEN 'no' THEN 'b' END", "TEXT b"},
      {"CaseSearchedNull", "CASE WHEN NULL THEN 1 END", "NULL"},
      {"CaseSearchedInteger", "CASE WHEN 2 THEN 1 END", "INTEGER 1"},
      {"CaseNoElse", "CASE WHEN FALSE THEN 1 END", "NULL"},
      {"CaseLaterArmNotEvaluated", "CASE WHEN TRUE THEN 1 ELSE 1/0 END", "INTEGER 1"},
      {"NullifEqual", "NULLIF(1, 1)", "NULL"},
      // CAST.
      {"CastNullToInteger", "CAST(NULL AS INTEGER)", "NULL"},
      {"CastNullToVector", "CAST(NULL AS VECTOR(3))", "NULL"},
      {"CastPaddedInteger", "CAST('  42  ' AS INTEGER)", "INTEGER 42"},
      {"CastPaddedWord", "CAST(' abc ' AS INTEGER)",
       "error: invalid value: cannot cast ' abc ' to INTEGER"},
      {"CastUnicodeSpaceTrimmed", "CAST('\u3000' || '7' || '\u00a0' AS INTEGER)", "INTEGER 7"},
      {"CastTwentyNines", "CAST('99999999999999999999' AS INTEGER)", "INTEGER 9223372036854775807"},
      {"CastHugeReal", "CAST(2.5e300 AS INTEGER)", "INTEGER 9223372036854775807"},
      {"CastHugeNegativeReal", "CAST(-2.5e300 AS INTEGER)", "INTEGER -9223372036854775808"},
      {"CastExponentText", "CAST('1e3' AS INTEGER)", "INTEGER 1000"},
      {"CastFractionText", "CAST('-4.9' AS INTEGER)", "INTEGER -4"},
      {"CastNanText", "CAST('nan' AS INTEGER)", "INTEGER 0"},
      {"CastHugeText", "CAST('1e30' AS INTEGER)", "INTEGER 9223372036854775807"},
      {"CastPlusReal", "CAST('+1.5' AS REAL)", "REAL 1.5"},
      {"CastDoubleSign", "CAST('+-1.5' AS REAL)",
       "error: invalid value: cannot cast '+-1.5' to REAL"},
      {"CastNanPayloadRefused", "CAST('nan(1)' AS REAL)",
       "error: invalid value: cannot cast 'nan(1)' to REAL"},
      {"CastOverflowIsInfinite", "CAST('1e999' AS REAL)", "REAL inf"},
      {"CastUnderflowIsZero", "CAST('-1e-999' AS REAL)", "REAL -0.0"},
      {"CastHexRefused", "CAST('0x10' AS REAL)",
       "error: invalid value: cannot cast '0x10' to REAL"},
      {"CastYes", "CAST('Yes' AS BOOLEAN)", "BOOLEAN TRUE"},
      {"CastY", "CAST('y' AS BOOLEAN)", "error: invalid value: cannot cast 'y' to BOOLEAN"},
      {"CastRealToBoolean", "CAST(0.0 AS BOOLEAN)",
       "error: invalid value: cannot cast REAL to BOOLEAN"},
      {"CastBlobToBoolean",
       "CAST($1 AS BOOLEAN)",
       "error: invalid value: cannot cast BLOB to BOOLEAN",
       {kBlob00}},
      {"CastDateToInteger",
       "CAST($1 AS INTEGER)",
       "error: invalid value: cannot cast DATE to INTEGER",
       {kDate20240101}},
      {"CastTextToTsvector", "CAST('a b' AS TSVECTOR)",
       "error: invalid value: cannot cast TEXT to TSVECTOR"},
      {"CastNotJson",
       "CAST($1 AS JSON)",
       "error: invalid value: cannot cast TEXT to JSON",
       {Value::text("not json")}},
      {"CastJsonKeepsBytes", "CAST('{\"b\": 1,  \"a\":2}' AS JSON)", "JSON {\"b\": 1,  \"a\":2}"},
      {"CastJsonbRoundTrip",
       "CAST(CAST($1 AS JSONB) AS TEXT)",
       "TEXT {\"a\":[true],\"b\":1}",
       {Value::text("{\"b\": 1, \"a\": [true]}")}},
      {"CastVectorBrackets", "CAST('[1, 2,3]' AS VECTOR(3)) = CAST('1,2,3' AS VECTOR(3))",
       "BOOLEAN TRUE"},
      {"CastVectorText", "CAST(CAST('[1, 0.5,-2]' AS VECTOR(3)) AS TEXT)", "TEXT [1,0.5,-2]"},
      {"CastVectorShort", "CAST('[1,2]' AS VECTOR(3))",
       "error: invalid value: vector literal has 2 elements, expected 3"},
      {"CastVectorBadElement", "CAST('[1,x,3]' AS VECTOR(3))",
       "error: invalid value: invalid vector element: 'x'"},
      {"CastVectorDimMismatch",
       "CAST($1 AS VECTOR(2))",
       "error: invalid value: cannot cast VECTOR(3) to VECTOR(2) (dim mismatch)",
       {Value::vector(kV123)}},
      {"CastBlobToText", "CAST($1 AS TEXT)", "TEXT 0AFF", {kBlob0AFF}},
      {"DisplayBlob", "$1", "BLOB X'0AFF'", {kBlob0AFF}},
      {"CastRealToText", "CAST(1e23 AS TEXT)", "TEXT 99999999999999991611392.0"},
      {"CastSmallRealToText", "CAST(1e-7 AS TEXT)", "TEXT 0.0000001"},
      {"CastNullToText", "CAST(NULL AS TEXT) IS NULL", "BOOLEAN TRUE"},
      // LIKE: only ASCII letters fold, so ILIKE is LIKE.
      {"LikeFoldsAscii", "'ABC' LIKE 'abc'", "BOOLEAN TRUE"},
      {"IlikeFoldsAscii", "'abc' ILIKE 'ABC'", "BOOLEAN TRUE"},
      {"LikeNoFoldBeyondAscii", "'\u00c9' LIKE '\u00e9'", "BOOLEAN FALSE"},
      {"LikeEmptyEmpty", "'' LIKE ''", "BOOLEAN TRUE"},
      {"LikeEmptyPercents", "'' LIKE '%%'", "BOOLEAN TRUE"},
      {"LikeEmptyUnderscore", "'' LIKE '_'", "BOOLEAN FALSE"},
      {"LikePrefix", "'abc' LIKE 'a%'", "BOOLEAN TRUE"},
      {"LikeSuffix", "'abc' LIKE '%c'", "BOOLEAN TRUE"},
      {"LikeWrongSuffix", "'abc' LIKE '%b'", "BOOLEAN FALSE"},
      {"LikeUnderscores", "'abc' LIKE '_b_'", "BOOLEAN TRUE"},
      {"LikeUnderscoreIsOneCharacter", "'\u00e9' LIKE '_'", "BOOLEAN TRUE"},
      {"LikeTwoStars", "'aXbXc' LIKE 'a%b%c'", "BOOLEAN TRUE"},
      {"LikeBacktracks", "'mississippi' LIKE '%iss%ppi'", "BOOLEAN TRUE"},
      {"LikeEscapedPercent", "'%' LIKE '!%' ESCAPE '!'", "BOOLEAN TRUE"},
      {"LikeEscapedPercentMisses", "'a' LIKE '!%' ESCAPE '!'", "BOOLEAN FALSE"},
      {"LikeTrailingEscapeIsLiteral", "'a!' LIKE 'a!' ESCAPE '!'", "BOOLEAN TRUE"},
      {"LikePercentEscapeDoubled", "'a' LIKE 'a%%' ESCAPE '%'", "BOOLEAN FALSE"},
      {"LikePercentEscapeLiteral", "'a%' LIKE 'a%%' ESCAPE '%'", "BOOLEAN TRUE"},
      {"LikeNoDefaultEscape", "'a\\b' LIKE 'a\\b'", "BOOLEAN TRUE"},
      {"LikeEmptyEscape", "'x' LIKE 'x' ESCAPE ''",
       "error: invalid value: ESCAPE must be a single character"},
      {"LikeLongEscape", "'x' LIKE 'x' ESCAPE '!!'",
       "error: invalid value: ESCAPE must be a single character"},
      {"LikeIntegerValue", "5 LIKE '5'", "error: type mismatch: expected TEXT, got INTEGER"},
      {"LikeNullValue", "NULL LIKE 5", "NULL"},
      {"NotLike", "'abc' NOT LIKE 'a%'", "BOOLEAN FALSE"},
      {"NullNotLike", "NULL NOT LIKE 'a%'", "NULL"},
      {"LikePatternAtLimit",
       "'x' LIKE $1",
       "BOOLEAN FALSE",
       {Value::text(std::string(10000, 'a'))}},
      {"LikePatternTooLong",
       "'x' LIKE $1",
       "error: invalid value: LIKE pattern too long (10001 chars, max 10000)",
       {Value::text(std::string(10001, 'a'))}},
      {"LikeTwoByteAtLimit", "'x' LIKE $1", "BOOLEAN FALSE", {Value::text(repeat("\u00e9", 5000))}},
      {"LikeTwoBytePastLimit",
       "'x' LIKE $1",
       "error: invalid value: LIKE pattern too long (10002 chars, max 10000)",
       {Value::text(repeat("\u00e9", 5001))}},
      // Date/time operands as values.
      {"MonthEqualsThirtyDays", "$1 = $2", "BOOLEAN TRUE", {kOneMonth, kThirtyDays}},
      {"DatePlusOne", "$1 + 1", "DATE 2024-02-01", {kDate20240131}},
      {"DatePlusReal",
       "$1 + 1.5",
       "error: type mismatch: expected INTEGER or INTERVAL for date/time arithmetic (use CAST for "
       "REAL), got DATE and REAL",
       {kDate20240131}},
      {"TimestampPlusInteger",
       "$1 + 1",
       "error: type mismatch: expected INTERVAL (use CAST or explicit unit), got TIMESTAMP and "
       "INTEGER",
       {kTs20240131At10}},
      {"TimestampPlusMonth",
       "$1 + $2",
       "TIMESTAMP 2024-02-29 10:00:00",
       {kTs20240131At10, kOneMonth}},
      {"DatePlusMonth", "$1 + $2", "TIMESTAMP 2024-02-29 00:00:00", {kDate20240131, kOneMonth}},
      {"DateMinusDate", "$1 - $2", "INTEGER 30", {kDate20240131, kDate20240101}},
      {"DateEqualsTimestamp",
       "$1 = $2",
       "BOOLEAN TRUE",
       {kDate20240101, Value::timestamp(19723 * kMicrosPerDay)}},
      {"DatePlusTime",
       "$1 + $2",
       "error: type mismatch: expected numeric, got DATE and TIME",
       {kDate20240101, Value::time(0)}},
      // Vector distances.
      {"VectorL2Same", "$1 <-> $1", "REAL 0.0", {Value::vector(kV123)}},
      {"VectorL2", "$1 <-> $2", "REAL 5.0", {Value::vector(kV00), Value::vector(kV34)}},
      {"VectorDimensionMismatch",
       "$1 <-> $2",
       "error: invalid value: vector dimension mismatch: 2 vs 3",
       {Value::vector(kV12), Value::vector(kV123)}},
      {"VectorAgainstText",
       "$1 <-> 'abc'",
       "error: type mismatch: expected VECTOR, got VECTOR(2) vs TEXT",
       {Value::vector(kV12)}},
      {"VectorCosineZero", "$1 <=> $2", "NULL", {Value::vector(kV00), Value::vector(kV34)}},
      {"NullVector", "NULL <-> $1", "NULL", {Value::vector(kV12)}},
  };
}

// The case names become part of the test names, and gtest refuses duplicates within a suite. A new
// case therefore needs a name that is still unique after test_name has replaced everything but
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Eval, ExpressionCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

// Trees the converter refuses before evaluation could.
struct BuiltCase {
  const char* name;
  // Copied together with its case when the list is returned and handed to gtest, so Expr has to
  // remain copyable.
  Expr expr;
  const char* expected;
};

// A hand-built tree has no SQL text to print, so the case name identifies it.
void PrintTo(const BuiltCase& c, std::ostream* os) {
  *os << c.name;
}

class BuiltExpressionCases : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(BuiltExpressionCases, EvaluatesToExpected) {
  // The empty context supplies no columns, row or parameters, so these trees may not depend on
  // any. InputRefBeyondRow makes use of that: with no row installed, slot 3 lies outside it and
  // must give an error, not a read past the end.
  EXPECT_EQ(testing::show(eval_expr(GetParam().expr, EvalContext{})), GetParam().expected);
}

// Takes the value by copy and moves it into the node, so that temporaries can be passed straight
// in.
Expr literal(Value v) {
  return Expr(Expr::Literal{std::move(v)});
}

// Builds 1 <op> ANY(right) with a free choice of operator. ANY combines truth values, so an
// operator such as Add, which yields a number, must be refused by the evaluator itself once the
// tree has been made without the parser.
Expr quantified(BinaryOperator op, Expr right) {
  return Expr(Expr::Quantified{Box<Expr>(literal(Value::integer(1))), op, Quantifier::Any,
                               Expr::QuantifiedSource{Box<Expr>(std::move(right))}});
}

// Value and pattern are both 'x' and would match with a valid escape, so whatever else comes out
// is due to the escape operand. A NULL escape is expected to make the result NULL, and an integer
// one to be a type mismatch.
Expr like_with_escape(Value escape) {
  return Expr(Expr::Like{Box<Expr>(literal(Value::text("x"))), Box<Expr>(literal(Value::text("x"))),
                         Box<Expr>(literal(std::move(escape))), false});
}

std::vector<BuiltCase> built_cases() {
  // One element gives the quantified case something to apply its operator to. With an empty array
  // the answer could be settled without looking at the operator, as AnyOfEmpty shows.
  std::vector<Expr> one;
  one.push_back(literal(Value::integer(1)));
  // TypedNullRecord names a type, yet its expected text is a bare NULL, because show tests for
  // NULL before it prints a type. LikeNonTextEscape expects the fixed words "got non-text", unlike
  // the LIKE value and pattern errors that name the actual type.
  return {
      {"AddAnyIsRefused", quantified(BinaryOperator::Add, Expr(Expr::ArrayLiteral{one})),
       "error: unsupported: ANY/ALL comparison op Add"},
      {"CountStarOutsideAggregation", Expr(Expr::CountStar{}),
       "error: unsupported: COUNT(*) in non-aggregate context"},
      {"InputRefBeyondRow", Expr(Expr::InputRef{3, std::nullopt}),
       "error: plan error: internal input slot 3 is outside the execution row"},
      {"TypedNullRecord", Expr(Expr::TypedNullRecord{"point"}), "NULL"},
      {"LikeNullEscape", like_with_escape(Value::null()), "NULL"},
      {"LikeNonTextEscape", like_with_escape(Value::integer(1)),
       "error: type mismatch: expected TEXT, got non-text"},
  };
}

// The suite has its own class name, so a case here may share a name with one in the SQL text table
// without a clash.
INSTANTIATE_TEST_SUITE_P(Eval, BuiltExpressionCases, ::testing::ValuesIn(built_cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

}  // namespace
}  // namespace keldorn::sql

/*
 * Tests the two halves of turning INSERT literals into parameters. extract_insert_literals works
 * on the text and yields a rewritten text plus the values; parameterise_insert_literals works on
 * the parsed statement and puts parameters where those values stood. One table drives both, so the
 * halves are held to the same result: the parameterised parse must equal the parse of the
 * rewritten text. A second table gives the parse step values that don't fit the statement and
 * expects a refusal.
 */
#include "keldorn-sql/connection/insert_literals.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

// One input text with the expected outcome of the extraction; the parse test reuses the same rows.
struct LiteralCase {
  std::string name;
  std::string sql;
  // Absent when the text must not be rewritten.
  std::optional<std::string> rewritten;
  // Expected literals in the order of their parameters: values[0] belongs to $1. Left empty for a
  // text that must be refused.
  std::vector<Value> values;
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
  *os << c.sql;
}

class InsertLiteralExtraction : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(InsertLiteralExtraction, RewritesOnlyTheNarrowForm) {
  const auto& c = GetParam();
  auto got = extract_insert_literals(c.sql);
  // For a refused text the absence of a result is the whole expectation. Should a result turn up,
  // the failure prints the rewritten text it holds.
  if (!c.rewritten) {
    EXPECT_FALSE(got.has_value()) << got->rewritten_sql;
    return;
  }
  // Must be an ASSERT, since the lines below dereference the result.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rewritten_sql, *c.rewritten);
  // Sizes have to match before the loop, which indexes both vectors by the expected length.
  ASSERT_EQ(got->values.size(), c.values.size());
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    // Values are compared through their debug text, which also makes a mismatch readable; the
    // index shows which parameter differs.
    EXPECT_EQ(value_debug(got->values[i]), value_debug(c.values[i])) << i;
  }
}

// The shared statement is the text's own parse with its literals made parameters: it
// must be exactly what the rewritten text parses to, so that running it with the values
// is running the text.
TEST_P(InsertLiteralExtraction, ParameterisedParseIsTheParseOfTheRewrittenText) {
  const auto& c = GetParam();
  // Rows without a rewritten text have nothing to compare and pass here; the extraction test
  // covers them.
  if (!c.rewritten) return;
  auto parsed = parse_statement(c.sql, false);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  auto rewritten = parse_statement(*c.rewritten, false);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message();
  // The expected values are passed in, not the extracted ones, so this test doesn't depend on
  // extract_insert_literals. The parsed statement is moved in and must not be used afterwards.
  auto parameterised = parameterise_insert_literals(std::move(*parsed), c.values);
  ASSERT_TRUE(parameterised.has_value());
  EXPECT_TRUE(*parameterised == *rewritten);
}

// The accepted rows fix the exact output. In "INSERT\tINTO t VALUES\n  ( 7 , 'a' )" the tab stays,
// but everything from VALUES on is normalised to " ($1, $2)"; trailing semicolons and spaces are
// dropped. The sign counts as part of the number: -9223372036854775808 is the lowest 64-bit
// integer and is taken, while the same digits without the minus are one too large and are refused.
// Refusal extends to valid SQL outside the narrow form, such as a leading space, a plus sign or a
// column named values.
INSTANTIATE_TEST_SUITE_P(
    Table, InsertLiteralExtraction,
    ::testing::Values(
        LiteralCase{"QuotedTextWithDoubledQuote",
                    "INSERT INTO t (a, b) VALUES (1, 'x''y')",
                    "INSERT INTO t (a, b) VALUES ($1, $2)",
                    {Value::integer(1), Value::text("x'y")}},
        LiteralCase{"RealBooleanNullAnyCase",
                    "insert into t values (-2.50, TRUE, null);",
                    "insert into t values ($1, $2, $3)",
                    {Value::real(-2.5), Value::boolean(true), Value::null()}},
        LiteralCase{"TrailingSemicolonsAndSpace",
                    "INSERT INTO t VALUES (1);; ",
                    "INSERT INTO t VALUES ($1)",
                    {Value::integer(1)}},
        LiteralCase{"SpaceBeforeParenthesisDropped",
                    "INSERT\tINTO t VALUES\n  ( 7 , 'a' )",
                    "INSERT\tINTO t VALUES ($1, $2)",
                    {Value::integer(7), Value::text("a")}},
        LiteralCase{"PointWithoutFraction",
                    "INSERT INTO t VALUES (3., -.5)",
                    "INSERT INTO t VALUES ($1, $2)",
                    {Value::real(3.0), Value::real(-0.5)}},
        LiteralCase{"LowestInteger",
                    "INSERT INTO t VALUES (-9223372036854775808)",
                    "INSERT INTO t VALUES ($1)",
                    {Value::integer(std::numeric_limits<std::int64_t>::min())}},
        LiteralCase{"TwoRows", "INSERT INTO t VALUES (1), (2)", std::nullopt, {}},
        LiteralCase{"Returning", "INSERT INTO t VALUES (1) RETURNING a", std::nullopt, {}},
        LiteralCase{"FunctionCall", "INSERT INTO t VALUES (now())", std::nullopt, {}},
        LiteralCase{"PlusSign", "INSERT INTO t VALUES (+1)", std::nullopt, {}},
        LiteralCase{"Exponent", "INSERT INTO t VALUES (1e5)", std::nullopt, {}},
        LiteralCase{"LeadingSpace", " INSERT INTO t VALUES (1)", std::nullopt, {}},
        LiteralCase{"ColumnNamedValues", "INSERT INTO t (values) VALUES (1)", std::nullopt, {}},
        LiteralCase{
            "IntegerOutOfRange", "INSERT INTO t VALUES (9223372036854775808)", std::nullopt, {}},
        LiteralCase{"LoneMinus", "INSERT INTO t VALUES (-)", std::nullopt, {}},
        LiteralCase{"LonePoint", "INSERT INTO t VALUES (-.)", std::nullopt, {}},
        LiteralCase{"UnterminatedText", "INSERT INTO t VALUES ('abc)", std::nullopt, {}},
        LiteralCase{"Placeholder", "INSERT INTO t VALUES ($1)", std::nullopt, {}},
        LiteralCase{"Default", "INSERT INTO t VALUES (DEFAULT)", std::nullopt, {}},
        LiteralCase{"KeywordPrefix", "INSERT INTO t VALUES (nullx)", std::nullopt, {}},
        LiteralCase{"EmptyList", "INSERT INTO t VALUES ()", std::nullopt, {}},
        LiteralCase{
            "OnConflict", "INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", std::nullopt, {}},
        LiteralCase{"NotAnInsert", "UPSERT INTO t VALUES (1)", std::nullopt, {}},
        LiteralCase{"NoSpaceAfterInto", "INSERT INTO\"t\" VALUES (1)", std::nullopt, {}},
        LiteralCase{"ValuesInsideIdentifier",
                    "INSERT INTO myvalues VALUES (1)",
                    "INSERT INTO myvalues VALUES ($1)",
                    {Value::integer(1)}}),
    [](const ::testing::TestParamInfo<LiteralCase>& info) { return info.param.name; });

// A text that parses, paired with values a caller might claim to have taken from it.
struct NotParameterisedCase {
  std::string name;
  std::string sql;
  std::vector<Value> values;
};

class NotParameterised : public ::testing::TestWithParam<NotParameterisedCase> {};

// The parse step has to check the values against the statement itself. Here it is called directly,
// without the extraction that would have turned some of these texts away.
TEST_P(NotParameterised, LeavesTheTextToRunAsWritten) {
  auto parsed = parse_statement(GetParam().sql, false);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_FALSE(parameterise_insert_literals(std::move(*parsed), GetParam().values).has_value());
}

// Each row breaks one condition. Counts must agree, so one value for (1, 2) is refused; kinds must
// agree, so integer 1 doesn't match the text '1'. In CommentedSelect the value 2 occurs only
// inside a comment, so the parsed statement has no such literal. NotAnInsert passes no values at
// all and is still refused because of its kind.
INSTANTIATE_TEST_SUITE_P(
    Table, NotParameterised,
    ::testing::Values(
        NotParameterisedCase{"FewerValues", "INSERT INTO t VALUES (1, 2)", {Value::integer(1)}},
        NotParameterisedCase{
            "MoreValues", "INSERT INTO t VALUES (1)", {Value::integer(1), Value::integer(2)}},
        NotParameterisedCase{
            "FunctionInTheRow", "INSERT INTO t VALUES (now())", {Value::integer(1)}},
        NotParameterisedCase{
            "OtherKindOfLiteral", "INSERT INTO t VALUES ('1')", {Value::integer(1)}},
        NotParameterisedCase{"TwoRows", "INSERT INTO t VALUES (1), (2)", {Value::integer(1)}},
        NotParameterisedCase{
            "Returning", "INSERT INTO t VALUES (1) RETURNING a", {Value::integer(1)}},
        NotParameterisedCase{
            "CommentedSelect", "INSERT INTO t SELECT 1 -- VALUES (2)", {Value::integer(2)}},
        NotParameterisedCase{"NotAnInsert", "DELETE FROM t", {}}),
    [](const ::testing::TestParamInfo<NotParameterisedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql

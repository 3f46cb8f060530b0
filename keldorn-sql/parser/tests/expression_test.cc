/*
 * Checks how expressions are grouped, how they are written back, and where an expression ends. The
 * grouping table compares a fully bracketed form of the tree, so it shows precedence and
 * associativity that plain rendering hides; the rendering table compares canonical SQL, where only
 * parentheses from the source appear. The remaining tests cover text after the expression, the
 * special rules inside a column definition, and operators assembled from several tokens.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/tests/test_support.h"

namespace keldorn::sql::parser {
namespace {

using testing::grouping_of;

// The grouping puts round parentheses around each operator application. Braces stand for
// parentheses written in the source, and square brackets hold an IN list, so "(a) COLLATE nocase"
// becomes "({a} COLLATE nocase)".
struct GroupingCase {
  const char* sql;
  const char* grouping;
};

class Precedence : public ::testing::TestWithParam<GroupingCase> {};

// The SQL is repeated in the failure message because the generated test names carry only the
// case's index, which shifts when a case is inserted above it.
TEST_P(Precedence, GroupsAsPostgresDoes) {
  EXPECT_EQ(grouping_of(GetParam().sql), GetParam().grouping) << GetParam().sql;
}

// Several cases come in pairs that fix one boundary. "-a ^ b" negates the power while "-a * b"
// negates only a, so unary minus sits between the two operators. In "x BETWEEN lo AND hi AND y"
// the first AND belongs to BETWEEN and the second is the logical one. "a<-1" must read as a
// comparison with a negative number. "< #>" and "@? _TZ" are joined into one operator despite the
// blank, and the suffix is matched in any case.
INSTANTIATE_TEST_SUITE_P(
    Table, Precedence,
    ::testing::Values(
        GroupingCase{"a = b <#> c", "((a = b) <#> c)"},
        GroupingCase{"a = b < #> c", "((a = b) <#> c)"},
        GroupingCase{"e <-> q < 0.5", "((e <-> q) < 0.5)"},
        GroupingCase{"x BETWEEN lo AND hi AND y", "((x BETWEEN lo AND hi) AND y)"},
        GroupingCase{"x BETWEEN 1 + 2 AND 3 * 4", "(x BETWEEN (1 + 2) AND (3 * 4))"},
        GroupingCase{"a OR b AND c", "(a OR (b AND c))"},
        GroupingCase{"NOT a AND b", "((NOT a) AND b)"}, GroupingCase{"NOT a = b", "(NOT (a = b))"},
        GroupingCase{"a + b * c", "(a + (b * c))"}, GroupingCase{"a - b - c", "((a - b) - c)"},
        GroupingCase{"a ^ b ^ c", "((a ^ b) ^ c)"}, GroupingCase{"-a ^ b", "(- (a ^ b))"},
        GroupingCase{"-a * b", "((- a) * b)"}, GroupingCase{"a || b = c", "((a || b) = c)"},
        GroupingCase{"a + b || c", "((a + b) || c)"},
        GroupingCase{"a -> 'k' = b", "((a -> 'k') = b)"},
        GroupingCase{"a @> b AND c", "((a @> b) AND c)"},
        GroupingCase{"doc @? _TZ path", "(doc @?_tz path)"},
        GroupingCase{"doc @?_tz path", "(doc @?_tz path)"},
        GroupingCase{"doc @@_Tz path", "(doc @@_tz path)"},
        GroupingCase{"a + b COLLATE nocase", "(a + (b COLLATE nocase))"},
        GroupingCase{"f(x) COLLATE nocase = y", "((f(x) COLLATE nocase) = y)"},
        GroupingCase{"(a) COLLATE nocase", "({a} COLLATE nocase)"},
        GroupingCase{"a < -1", "(a < (- 1))"}, GroupingCase{"a<-1", "(a < (- 1))"},
        GroupingCase{"a #- b", "(a #- b)"}, GroupingCase{"a = b IS NULL", "((a = b) IS NULL)"},
        GroupingCase{"a IS NOT NULL AND b NOTNULL", "((a IS NOT NULL) AND (b IS NOT NULL))"},
        GroupingCase{"a NOT NULL", "(a IS NOT NULL)"},
        GroupingCase{"a LIKE b || c", "(a LIKE (b || c))"},
        GroupingCase{"a IN (1, 2) = b", "((a IN [1, 2]) = b)"},
        GroupingCase{"a IN (1, 2 + 3, 4::int, 5 COLLATE nocase, -6, 7.5e1, 8)",
                     "(a IN [1, (2 + 3), (4::INT), (5 COLLATE nocase), (- 6), 7.5e1, 8])"},
        GroupingCase{"a IN (1 IS NULL, 2 BETWEEN 3 AND 4, 5 IN (6))",
                     "(a IN [(1 IS NULL), (2 BETWEEN 3 AND 4), (5 IN [6])])"},
        GroupingCase{"x::int + 1", "((x::INT) + 1)"},
        GroupingCase{"ts AT TIME ZONE 'UTC' < now()", "((ts AT TIME ZONE 'UTC') < now())"},
        GroupingCase{"a XOR b OR c", "((a XOR b) OR c)"},
        GroupingCase{"a * b DIV c", "((a * b) DIV c)"},
        GroupingCase{"a <=> b < c", "((a <=> b) < c)"},
        GroupingCase{"a ~ b AND c", "((a ~ b) AND c)"},
        GroupingCase{"a & b | c", "((a & b) | c)"}));

// The expected text is exact, including blanks and letter case.
struct RenderCase {
  const char* sql;
  const char* rendered;
};

class Rendering : public ::testing::TestWithParam<RenderCase> {};

// Goes through the fallback entry, so a case passes if either dialect accepts it; the dialect used
// is not checked here.
TEST_P(Rendering, IsCanonical) {
  auto parsed = parse_expression_with_fallback(GetParam().sql);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(render(*parsed), GetParam().rendered);
}

// Keywords and type names come out in upper case, but ordinary function names keep their spelling:
// "count(*)" and "COUNT()" both stay as they are, while "ceil(x)", which has its own syntax,
// becomes "CEIL(x)". Literals keep their written form, so 1.5E-3 is not normalised, and every
// redundant parenthesis survives. The blank in "- -1" is essential, since without it the output
// would start a line comment.
INSTANTIATE_TEST_SUITE_P(
    Table, Rendering,
    ::testing::Values(
        RenderCase{"count(*)", "count(*)"}, RenderCase{"COUNT()", "COUNT()"},
        RenderCase{"f(t.*, *)", "f(t.*, *)"},
        RenderCase{"sum(DISTINCT x) FILTER (WHERE x>0)", "sum(DISTINCT x) FILTER (WHERE x > 0)"},
        RenderCase{"f(x => 1)", "f(x => 1)"},
        RenderCase{"lag(x) respect nulls over (partition by a order by t desc nulls last)",
                   "lag(x) RESPECT NULLS OVER (PARTITION BY a ORDER BY t DESC NULLS LAST)"},
        RenderCase{"row_number() over w", "row_number() OVER w"},
        RenderCase{"sum(x) over (rows between unbounded preceding and current row)",
                   "sum(x) OVER (ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)"},
        RenderCase{"string_agg(x, ',' order by x)", "string_agg(x, ',' ORDER BY x)"},
        RenderCase{"current_timestamp", "current_timestamp"},
        RenderCase{"CURRENT_TIME(3)", "CURRENT_TIME(3)"},
        RenderCase{"cast(x as numeric(10, 2))", "CAST(x AS NUMERIC(10,2))"},
        RenderCase{"x::double precision", "x::DOUBLE PRECISION"},
        RenderCase{"x::int[]", "x::INT[]"},
        RenderCase{"timestamp with time zone '2024-01-01'",
                   "TIMESTAMP WITH TIME ZONE '2024-01-01'"},
        RenderCase{"date 'x'", "DATE 'x'"}, RenderCase{"jsonb '{}'", "JSONB '{}'"},
        RenderCase{"interval '1' day", "INTERVAL '1' DAY"},
        RenderCase{"interval '1:30' hour to minute", "INTERVAL '1:30' HOUR TO MINUTE"},
        RenderCase{"interval 5 years", "INTERVAL 5 YEARS"},
        RenderCase{"extract(epoch from ts)", "EXTRACT(EPOCH FROM ts)"},
        RenderCase{"position('b' in s)", "POSITION('b' IN s)"},
        RenderCase{"substring(s from 2 for 3)", "SUBSTRING(s FROM 2 FOR 3)"},
        RenderCase{"substring(s, 2)", "SUBSTRING(s, 2)"},
        RenderCase{"trim(leading 'x' from s)", "TRIM(LEADING 'x' FROM s)"},
        RenderCase{"trim(s, 'a', 'b')", "TRIM(s, 'a', 'b')"}, RenderCase{"ceil(x)", "CEIL(x)"},
        RenderCase{"floor(x to day)", "FLOOR(x TO DAY)"},
        RenderCase{"case when a then 1 else 2 end", "CASE WHEN a THEN 1 ELSE 2 END"},
        RenderCase{"case x when 1 then 'a' end", "CASE x WHEN 1 THEN 'a' END"},
        RenderCase{"not exists (select 1)", "NOT EXISTS (SELECT 1)"},
        RenderCase{"x not in ()", "x NOT IN ()"},
        RenderCase{"x in (select y from t)", "x IN (SELECT y FROM t)"},
        RenderCase{"array[]", "ARRAY[]"}, RenderCase{"[1, [2]]", "[1, [2]]"},
        RenderCase{"x = any(array[1,2])", "x = ANY (ARRAY[1, 2])"},
        RenderCase{"x > all (select y from t)", "x > ALL (SELECT y FROM t)"},
        RenderCase{"x not between 1 and 2", "x NOT BETWEEN 1 AND 2"},
        RenderCase{"x not ilike 'a%' escape '!'", "x NOT ILIKE 'a%' ESCAPE '!'"},
        RenderCase{"x similar to 'a'", "x SIMILAR TO 'a'"},
        RenderCase{"a is not distinct from b", "a IS NOT DISTINCT FROM b"},
        RenderCase{"a is unknown", "a IS UNKNOWN"}, RenderCase{"+x", "+x"}, RenderCase{"~x", "~x"},
        RenderCase{"|/ x", "|/x"}, RenderCase{"@ -x", "@ -x"}, RenderCase{"- -1", "- -1"},
        RenderCase{"a[1][2:3]", "a[1][2:3]"}, RenderCase{"(a, b)", "(a, b)"},
        RenderCase{"((((x))))", "((((x))))"}, RenderCase{"$1 + $01", "$1 + $01"},
        RenderCase{"$1a", "$1a"}, RenderCase{"\"Mixed\"\"Q\".b", "\"Mixed\"\"Q\".b"},
        RenderCase{"'it''s'", "'it''s'"}, RenderCase{"$tag$a'b$tag$", "$tag$a'b$tag$"},
        RenderCase{"E'a\\'b'", "E'a\\'b'"}, RenderCase{"X'ff'", "X'ff'"},
        RenderCase{"N'x'", "N'x'"}, RenderCase{"U&'x'", "U&'x'"}, RenderCase{"B'01'", "B'01'"},
        RenderCase{".5 + 1. + 1e5 + 1.5E-3", ".5 + 1. + 1e5 + 1.5E-3"}, RenderCase{"1e", "1e"},
        RenderCase{"true and null", "TRUE AND NULL"}, RenderCase{"a <#> b", "a <#> b"},
        RenderCase{"_x$1 + é", "_x$1 + é"}));

TEST(ExpressionText, IgnoresTrailingTokensButNotTokenizerErrors) {
  // One expression is read and the rest is left alone: "a + 1" is complete, so "garbage" is never
  // parsed.
  auto parsed = parse_expression_text("a + 1 garbage here )", Dialect::Keldorn);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(render(*parsed), "a + 1");
  // The bad literal also lies after a complete expression, yet it fails the call, because
  // tokenizing covers the text beyond the point where parsing stops.
  auto bad = parse_expression_text("a + 1 'unterminated", Dialect::Keldorn);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ParseErrorKind::Tokenizer);
}

TEST(ExpressionText, ColumnDefinitionStateEndsDefault) {
  // After DEFAULT, the words NOT NULL and COLLATE must start new column options. Under the usual
  // expression rules "0 NOT NULL" would be a null test, as "a NOT NULL" is in the table above, and
  // COLLATE would attach to the value.
  auto parsed = parse_with_fallback("CREATE TABLE t (c INT DEFAULT 0 NOT NULL COLLATE nocase)");
  ASSERT_TRUE(parsed) << parsed.error().message();
  const auto& table = std::get<CreateTableStmt>(parsed->statements[0].node);
  ASSERT_EQ(table.columns[0].options.size(), 3u);
  EXPECT_EQ(table.columns[0].options[0].kind, ColumnOption::Kind::Default);
  // The default is the bare 0, which shows that neither following option was absorbed into it.
  EXPECT_EQ(render(*table.columns[0].options[0].expr), "0");
  EXPECT_EQ(table.columns[0].options[1].kind, ColumnOption::Kind::NotNull);
  EXPECT_EQ(table.columns[0].options[2].kind, ColumnOption::Kind::Collate);
  // Inside parentheses the usual rules apply again.
  auto check = parse_with_fallback("CREATE TABLE t (c TEXT CHECK (c COLLATE nocase = 'a'))");
  // Here COLLATE has to act as an operator again, or the comparison after it could not be read.
  ASSERT_TRUE(check) << check.error().message();
}

TEST(ExpressionText, CustomOperatorsOnlyFormWithTz) {
  // One letter more than _tz and the pieces stay apart: the operator is @? and _tzz is its right
  // operand.
  EXPECT_EQ(grouping_of("doc @? _tzz"), "(doc @? _tzz)");
  EXPECT_EQ(grouping_of("x <=> y"), "(x <=> y)");
  EXPECT_EQ(grouping_of("x <-> y"), "(x <-> y)");
}

}  // namespace
}  // namespace keldorn::sql::parser

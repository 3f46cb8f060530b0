/*
 * Checks compile_expr and eval_compiled_expr against the plain evaluator and against expected node
 * shapes. The parameterized test runs a table of expressions over every pair from a list of sample
 * values, with and without a session zone, and compares the rendered results as text. The
 * remaining tests pin down what single expressions compile to, when missing columns and parameters
 * fail, and that very deep trees work. An Expr has to outlive what is compiled from it, because
 * General nodes point back into the source.
 */
#include "keldorn-sql/executor/helpers/compile_expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/eval/tests/eval_test_support.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {
namespace {

using Kind = CompiledExpr::Kind;

// A compiled node's tag is one byte that holds either a node kind or, for a constant, the tag of
// its value. The two overloads let both be compared with tag().
std::uint8_t tag_of(Kind kind) {
  return static_cast<std::uint8_t>(kind);
}

std::uint8_t tag_of(ValueTag tag) {
  return static_cast<std::uint8_t>(tag);
}

ColumnSchema column(const char* name, Collation collation) {
  ColumnSchema c;
  c.name = name;
  c.collation = collation;
  return c;
}

// x and y hold the pair under test; xn holds x under NOCASE and yr holds y under RTRIM.
std::vector<ColumnSchema> layout() {
  return {column("x", Collation::Binary), column("y", Collation::Binary),
          column("xn", Collation::NoCase), column("yr", Collation::Rtrim)};
}

// A parse failure is recorded and a NULL literal returned, so the test carries on instead of
// dereferencing an empty result.
Expr parsed(const char* text) {
  auto expr = parse_expression(text);
  EXPECT_TRUE(expr.has_value()) << text;
  return expr ? std::move(*expr) : Expr(Expr::Literal{Value::null()});
}

Value constant(const char* text) {
  auto value = eval_const_expr(parsed(text), nullptr);
  // The streamed part is evaluated only when the check fails, so error() is not called on a value
  // that is present.
  EXPECT_TRUE(value.has_value()) << text << ": " << value.error().message();
  return value ? std::move(*value) : Value::null();
}

// Renders an error the way a failed evaluation is rendered, so the two can be compared as text.
std::string error_text(SqlError error) {
  return testing::show(SqlResult<Value>(std::unexpected(std::move(error))));
}

// One or more values of every kind, with the edges of each: signed zero, NaN, the
// infinities, integers around 2^53 and at the ends of the range, text under letter case
// and trailing spaces, texts that read as other kinds.
std::vector<Value> values() {
  const double inf = std::numeric_limits<double>::infinity();
  const std::uint8_t bytes[] = {0x00, 0xFF};
  const float components[] = {1.0F, 2.0F};
  // 2^53 + 1 has no exact double and rounds to 2^53. A comparison that converted both sides to
  // double would call 9007199254740993 equal to the real 9007199254740992.0, which is why the
  // integers on both sides of that edge and the real are all listed. The 36 values give 36 * 36 =
  // 1296 pairs for each expression.
  return {
      Value::null(),
      Value::integer(0),
      Value::integer(1),
      Value::integer(-7),
      Value::integer(std::numeric_limits<std::int64_t>::max()),
      Value::integer(std::numeric_limits<std::int64_t>::min()),
      Value::integer(9007199254740992),
      Value::integer(9007199254740993),
      Value::real(0.0),
      Value::real(-0.0),
      Value::real(2.5),
      Value::real(9007199254740992.0),
      Value::real(std::nan("")),
      Value::real(inf),
      Value::real(-inf),
      Value::text(""),
      Value::text("abc"),
      Value::text("ABC"),
      Value::text("abc  "),
      Value::text("5"),
      Value::text("2024-01-31"),
      Value::text("{\"a\": 1}"),
      Value::blob(bytes),
      Value::boolean(true),
      Value::boolean(false),
      Value::date(19753),                           // 2024-01-31
      Value::time(36000000000),                     // 10:00
      Value::timestamp(19753 * kMicrosPerDay + 1),  // 2024-01-31 00:00:00.000001
      Value::interval({1, 2, 3}),
      Value::interval({0, 30, 0}),
      constant("CAST('{\"a\": [1, 2]}' AS JSON)"),
      constant("CAST('{\"a\": 1, \"b\": null}' AS JSONB)"),
      constant("to_tsvector('simple', 'abc de')"),
      constant("to_tsquery('simple', 'abc')"),
      Value::vector(components),
      Value::array({Value::integer(1), Value::null()}),
  };
}

// Every node kind the compiler builds, every operator family over every pair of kinds,
// parameters present and missing, and expressions left to the evaluator whole or under
// a compiled node.
const char* const kExpressions[] = {
    "x",
    "x = y",
    "x <> y",
    "x < y",
    "x <= y",
    "x > y",
    "x >= y",
    "x + y",
    "x - y",
    "x * y",
    "x / y",
    "x % y",
    "x || y",
    "x AND y",
    "x OR y",
    "-x",
    "NOT x",
    "-(-x)",
    "x IS NULL",
    "x IS NOT NULL",
    "(x + 1) IS NULL",
    "x = 5",
    "5 < x",
    "x = 'abc'",
    "x = 2.5",
    "x + 9223372036854775807",
    "x * x",
    "x / 0",
    "x % 0.0",
    "xn = y",
    "xn = 'ABC'",
    "xn < yr",
    "x = yr",
    "'abc' = yr",
    "x COLLATE NOCASE = y",
    "x = y COLLATE RTRIM",
    "x -> 'a'",
    "x ->> 'a'",
    "x @> y",
    "x <-> y",
    "x <=> y",
    "x <#> y",
    "x @@ y",
    "x = $1",
    "$2 || x",
    "x < $3",
    "x = y AND x IS NOT NULL",
    "NOT (x < y) OR y IS NULL",
    "(x = y) = (y = x)",
    "x + y = y + x",
    "x LIKE 'a%'",
    "x BETWEEN 0 AND y",
    "x IN (1, y)",
    "CASE WHEN x THEN 1 ELSE 0 END",
    "CAST(x AS TEXT) = y",
    "coalesce(x, y) > 0",
    "abs(x) > y",
    "x IS DISTINCT FROM y",
    "nosuch = x",
    "t.x = y",
};

// One run of the whole expression table. The name becomes the suffix of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct ZoneCase {
  const char* name;
  bool session_zone;
};

class CompiledAgainstEvaluator : public ::testing::TestWithParam<ZoneCase> {};

// Each expression over each (x, y) pair of values: the compiled tree gives the
// evaluator's value, or its error, to the letter.
TEST_P(CompiledAgainstEvaluator, SameValuesAndErrors) {
  const std::vector<ColumnSchema> columns = layout();
  const ColumnMap map = build_column_map(columns);
  const std::vector<Value> all = values();
  // Two parameters serve $1 and $2. The table's `x < $3` then asks for one too many, so the
  // missing-parameter error is compared as well.
  const std::vector<Value> params = {Value::integer(7), Value::text("abc")};
  // Both evaluations of a pair run under this one clock, so neither can see a different current
  // time. It stands at 23:30 on day 19753, since 84600000000 microseconds are 23.5 hours, and a
  // zone an hour to the east would already be in the next day.
  StatementClockScope clock(std::int64_t{19753} * kMicrosPerDay + 84600000000);
  EvalContext context;
  context.columns = &map;
  context.params = params;
  if (GetParam().session_zone) {
    context.session_zone = fixed_offset_time_zone(FixedOffsetZone{3600});
  }
  for (const char* text : kExpressions) {
    const Expr expr = parsed(text);
    const CompiledExpr compiled = compile_expr(expr, map);
    std::size_t differences = 0;
    for (const Value& x : all) {
      for (const Value& y : all) {
        // Slots follow layout(): x, y, then x again for xn and y again for yr. The same values are
        // thus seen under different collations.
        const std::vector<Value> row = {x, y, x, y};
        context.row = row;
        // Comparing rendered text covers values and errors alike, and lets two NaN results match
        // although NaN is not equal to itself.
        const std::string expected = testing::show(eval_expr(expr, context));
        const std::string got = testing::show(eval_compiled_expr(compiled, context));
        // The counter advances only on a mismatch. At most three are reported per expression, so
        // one broken operator does not bury the log under up to 1296 failures.
        if (got != expected && ++differences <= 3) {
          ADD_FAILURE() << text << " with x = " << testing::show(x) << ", y = " << testing::show(y)
                        << ": compiled " << got << ", evaluator " << expected;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, CompiledAgainstEvaluator,
                         ::testing::Values(ZoneCase{"NoSessionZone", false},
                                           ZoneCase{"SessionZoneEast", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompileExpr, ColumnAgainstConstantBecomesSlotAndValue) {
  const std::vector<ColumnSchema> columns = {column("a", Collation::Binary)};
  const ColumnMap map = build_column_map(columns);
  const Expr expr = parsed("a = 5");
  const CompiledExpr compiled = compile_expr(expr, map);
  // An ASSERT, because the next line dereferences get_if and must not run when the node is of
  // another kind.
  ASSERT_EQ(compiled.tag(), tag_of(Kind::Binary));
  const auto& b = *compiled.get_if<CompiledExpr::Binary>();
  EXPECT_EQ(b.op, BinaryOperator::Eq);
  EXPECT_EQ(b.collation, 255);
  ASSERT_EQ(b.left->tag(), tag_of(Kind::Column));
  EXPECT_EQ(b.left->get_if<CompiledExpr::Column>()->slot, 0U);
  // The constant is a bare value node, so its tag is that of the value and not a Kind.
  ASSERT_EQ(b.right->tag(), tag_of(ValueTag::Integer));
  EXPECT_EQ(b.right->get_if<Value>()->as_integer(), 5);
}

TEST(CompileExpr, CollationIsFixedAndCollateIsLeftToTheEvaluator) {
  const std::vector<ColumnSchema> columns = {column("a", Collation::Binary),
                                             column("n", Collation::NoCase)};
  const ColumnMap map = build_column_map(columns);
  // The operator node takes the collation from the COLLATE clause at compile time, while the
  // COLLATE operand itself remains a General node.
  const Expr explicit_collate = parsed("a COLLATE NOCASE = 'x'");
  const CompiledExpr compiled = compile_expr(explicit_collate, map);
  ASSERT_EQ(compiled.tag(), tag_of(Kind::Binary));
  const auto& b = *compiled.get_if<CompiledExpr::Binary>();
  EXPECT_EQ(b.collation, 1);
  EXPECT_EQ(b.left->tag(), tag_of(Kind::General));
  EXPECT_EQ(b.right->tag(), tag_of(ValueTag::Text));

  // Here the collation comes from the column's declaration, and from the right-hand side, yet the
  // result is the same as for the explicit clause.
  const Expr declared = parsed("'x' < n");
  EXPECT_EQ(compile_expr(declared, map).get_if<CompiledExpr::Binary>()->collation, 1);
}

// The nodes of their own: unary, IS [NOT] NULL, parameters, literals and bound outer
// values; every other expression, and a name the layout lacks, refers to its source.
TEST(CompileExpr, NodeKinds) {
  const std::vector<ColumnSchema> columns = {column("a", Collation::Binary)};
  const ColumnMap map = build_column_map(columns);
  struct Case {
    const char* text;
    std::uint8_t tag;
  };
  // The map knows only `a`. Both `nosuch` and the qualified `t.a` therefore compile without an
  // error and become General nodes, which leaves resolving the name to evaluation.
  const Case cases[] = {
      {"-a", tag_of(Kind::Unary)},           {"NOT a", tag_of(Kind::Unary)},
      {"a IS NULL", tag_of(Kind::IsNull)},   {"a IS NOT NULL", tag_of(Kind::IsNotNull)},
      {"$2", tag_of(Kind::Parameter)},       {"NULL", tag_of(ValueTag::Null)},
      {"'t'", tag_of(ValueTag::Text)},       {"nosuch", tag_of(Kind::General)},
      {"a LIKE 'x'", tag_of(Kind::General)}, {"abs(a)", tag_of(Kind::General)},
      {"t.a", tag_of(Kind::General)},        {"CAST(a AS TEXT)", tag_of(Kind::General)},
  };
  for (const Case& c : cases) {
    const Expr expr = parsed(c.text);
    const CompiledExpr compiled = compile_expr(expr, map);
    EXPECT_EQ(compiled.tag(), c.tag) << c.text;
    // A General node must hold the address of this very expression, not of a copy.
    if (c.tag == tag_of(Kind::General)) {
      EXPECT_EQ(compiled.get_if<CompiledExpr::General>()->expr, &expr) << c.text;
    }
  }
  // Built by hand from a value and a collation. It compiles to the plain value, so the layout
  // needs no column for it.
  const Expr bound(Expr::BoundColumn{Value::integer(9), Collation::NoCase});
  const CompiledExpr compiled = compile_expr(bound, map);
  ASSERT_EQ(compiled.tag(), tag_of(ValueTag::Integer));
  EXPECT_EQ(compiled.get_if<Value>()->as_integer(), 9);
}

TEST(CompileExpr, MissingColumnFailsOnlyWhenEvaluated) {
  const std::vector<ColumnSchema> columns = {column("a", Collation::Binary)};
  const ColumnMap map = build_column_map(columns);
  const Expr expr = parsed("a > 1 AND nosuch = 2");
  const CompiledExpr compiled = compile_expr(expr, map);
  // With a = 3 the left side is true, so the result of the AND depends on the missing column.
  // Compiling has already succeeded at this point, and only the evaluation names `nosuch`.
  const std::vector<Value> row = {Value::integer(3)};
  EvalContext context;
  context.columns = &map;
  context.row = row;
  const std::string got = testing::show(eval_compiled_expr(compiled, context));
  EXPECT_NE(got.find("nosuch"), std::string::npos) << got;
  EXPECT_EQ(got, testing::show(eval_expr(expr, context)));
}

TEST(CompileExpr, MissingParameterIsACountMismatch) {
  const std::vector<ColumnSchema> none;
  const ColumnMap map = build_column_map(none);
  EvalContext context;
  context.columns = &map;
  const std::vector<Value> one = {Value::integer(1)};
  context.params = one;
  const Expr second = parsed("$2");
  // The error carries the parameter number asked for and the count supplied: $2 with one parameter
  // gives (2, 1), and $3 with two gives (3, 2) below, even though there it sits inside a
  // comparison.
  EXPECT_EQ(testing::show(eval_compiled_expr(compile_expr(second, map), context)),
            error_text(SqlError::parameter_count_mismatch(2, 1)));
  const std::vector<Value> two = {Value::integer(1), Value::integer(2)};
  context.params = two;
  const Expr third = parsed("$3 = 1");
  EXPECT_EQ(testing::show(eval_compiled_expr(compile_expr(third, map), context)),
            error_text(SqlError::parameter_count_mismatch(3, 2)));
  // Without parameters of its own the context reads the statement's.
  context.params = {};
  // The scope has to stay alive during the evaluation. `$2`, which failed above with a single
  // parameter, now finds the second value of `two`.
  StatementParamsScope statement(two);
  EXPECT_EQ(testing::show(eval_compiled_expr(compile_expr(second, map), context)), "INTEGER 2");
}

// A left-deep chain far deeper than one stack segment compiles, evaluates and is
// dropped without overflowing.
TEST(CompileExpr, DeepChains) {
  const std::vector<ColumnSchema> columns = {column("a", Collation::Binary)};
  const ColumnMap map = build_column_map(columns);
  Expr chain(Expr::Column{"a"});
  // Each round makes the chain so far the left operand of a new addition, giving ((a + 1) + 1) and
  // so on, 200000 levels deep. Plain recursion over the left side would need a stack frame for
  // each level.
  for (int i = 0; i < 200000; ++i) {
    chain = Expr(Expr::BinaryOp{Box<Expr>(std::move(chain)), BinaryOperator::Add,
                                Box<Expr>(Expr(Expr::Literal{Value::integer(1)}))});
  }
  const std::vector<Value> row = {Value::integer(1)};
  EvalContext context;
  context.columns = &map;
  context.row = row;
  const CompiledExpr compiled = compile_expr(chain, map);
  // a = 1 plus 200000 ones is 200001, so a lost or repeated level would show. Leaving the test
  // then destroys both deep trees, which has to work without overflow too.
  EXPECT_EQ(testing::show(eval_compiled_expr(compiled, context)), "INTEGER 200001");
}

}  // namespace
}  // namespace keldorn::sql

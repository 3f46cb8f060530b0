/*
 * Tests two building blocks of planning from tables of cases: fitting a constant to a key column's
 * type, and judging whether an expression is fixed for the statement. A coercion case gives
 * coerce_key_constant a column type, an operator and a value, and expects either an adjusted pair
 * or a refusal. The subtle ones put Real bounds on an integer column, where beyond 2^53 several
 * integers convert to the same Real and the new bound must still select the same rows. A constancy
 * case parses SQL text and passes the tree to is_row_constant.
 */
#include "keldorn-sql/planner/coerce_key_constant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/planner/row_constant.h"

namespace keldorn::sql {
namespace {

// An empty expected means the constant cannot serve as a key bound. Otherwise it holds the
// operator as well as the value, because coercion may change both: > 2.5 on an integer column
// becomes >= 3.
struct CoerceCase {
  const char* name;
  DataType column;
  BinaryOperator op;
  Value value;
  std::optional<KeyConstant> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const CoerceCase& c, std::ostream* os) {
  *os << c.name;
}

class CoerceKeyConstantTest : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(CoerceKeyConstantTest, AdjustsOrRefuses) {
  const CoerceCase& c = GetParam();
  auto got = coerce_key_constant(c.column, c.op, c.value);
  // This has to be an ASSERT: the lines after it dereference both optionals, so a mismatch in
  // presence must end the case. Once the two agree, an empty result leaves nothing more to
  // compare.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  EXPECT_EQ(got->op, c.expected->op);
  EXPECT_TRUE(identical(got->value, c.expected->value));
}

constexpr DataType kInt = DataType::of(ValueTag::Integer);
constexpr DataType kReal = DataType::of(ValueTag::Real);
constexpr DataType kText = DataType::of(ValueTag::Text);
using Op = BinaryOperator;

// On an integer column a Real bound moves to the first integer whose own conversion to Real
// settles the comparison. Both > 2.5 and > 2.0 become >= 3, and <= 2.5 becomes < 3. Above 2^53 the
// step is wider: 2^53 + 1 converts to 2^53, so > 2^53 starts at 2^53 + 2. An equality survives
// only if exactly one integer converts to the Real: 5.0 gives 5, 5.5 matches none, and 2^53
// matches two.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CoerceKeyConstantTest,
    ::testing::Values(
        CoerceCase{"IntegerUnchanged", kInt, Op::Gt, Value::integer(3),
                   KeyConstant{Op::Gt, Value::integer(3)}},
        CoerceCase{"IntegralRealEquality", kInt, Op::Eq, Value::real(5.0),
                   KeyConstant{Op::Eq, Value::integer(5)}},
        CoerceCase{"FractionEquality", kInt, Op::Eq, Value::real(5.5), std::nullopt},
        CoerceCase{"AmbiguousLargeReal", kInt, Op::Eq, Value::real(9007199254740992.0 * 4),
                   std::nullopt},
        CoerceCase{"GreaterThanRounds", kInt, Op::Gt, Value::real(2.5),
                   KeyConstant{Op::GtEq, Value::integer(3)}},
        CoerceCase{"GreaterThanIntegralReal", kInt, Op::Gt, Value::real(2.0),
                   KeyConstant{Op::GtEq, Value::integer(3)}},
        CoerceCase{"AtLeastCeil", kInt, Op::GtEq, Value::real(-2.5),
                   KeyConstant{Op::GtEq, Value::integer(-2)}},
        CoerceCase{"BelowCeil", kInt, Op::Lt, Value::real(2.5),
                   KeyConstant{Op::Lt, Value::integer(3)}},
        CoerceCase{"AtMostBecomesBelow", kInt, Op::LtEq, Value::real(2.5),
                   KeyConstant{Op::Lt, Value::integer(3)}},
        CoerceCase{"OutOfRange", kInt, Op::Lt, Value::real(1e19), std::nullopt},
        // The integers up to 2^63 - 513 convert to the largest Real below 2^63 itself.
        CoerceCase{"AboveTopRealOfRange", kInt, Op::Gt, Value::real(9223372036854774784.0),
                   KeyConstant{Op::GtEq, Value::integer(9223372036854775296)}},
        CoerceCase{"AtMostTopRealOfRange", kInt, Op::LtEq, Value::real(9223372036854774784.0),
                   KeyConstant{Op::Lt, Value::integer(9223372036854775296)}},
        // 2^53 + 1 converts to 2^53: it is not above 2^53 and not below 2^53 + 2.
        CoerceCase{"AboveTwo53", kInt, Op::Gt, Value::real(9007199254740992.0),
                   KeyConstant{Op::GtEq, Value::integer(9007199254740994)}},
        CoerceCase{"AtMostTwo53", kInt, Op::LtEq, Value::real(9007199254740992.0),
                   KeyConstant{Op::Lt, Value::integer(9007199254740994)}},
        CoerceCase{"AtLeastTwo53", kInt, Op::GtEq, Value::real(9007199254740992.0),
                   KeyConstant{Op::GtEq, Value::integer(9007199254740992)}},
        // -(2^53 + 5) converts to -(2^53 + 4): it is not below it.
        CoerceCase{"BelowMinusTwo53", kInt, Op::Lt, Value::real(-9007199254740996.0),
                   KeyConstant{Op::Lt, Value::integer(-9007199254740997)}},
        CoerceCase{"EqualityTwo53Ambiguous", kInt, Op::Eq, Value::real(9007199254740992.0),
                   std::nullopt},
        CoerceCase{"AtLeastFarBelowRange", kInt, Op::GtEq, Value::real(-1e300),
                   KeyConstant{Op::GtEq, Value::integer(std::numeric_limits<std::int64_t>::min())}},
        CoerceCase{"AtMostTwo63", kInt, Op::LtEq, Value::real(9223372036854775808.0), std::nullopt},
        CoerceCase{"Infinity", kInt, Op::Lt, Value::real(std::numeric_limits<double>::infinity()),
                   std::nullopt},
        CoerceCase{"NullNever", kInt, Op::Eq, Value::null(), std::nullopt},
        CoerceCase{"TextOnInteger", kInt, Op::Eq, Value::text("1"), std::nullopt},
        CoerceCase{"IntegerOnReal", kReal, Op::Eq, Value::integer(2),
                   KeyConstant{Op::Eq, Value::real(2.0)}},
        CoerceCase{"NanOnReal", kReal, Op::Lt, Value::real(std::nan("")), std::nullopt},
        CoerceCase{"ZeroEqualityOnReal", kReal, Op::Eq, Value::real(0.0), std::nullopt},
        CoerceCase{"ZeroBelowOnReal", kReal, Op::Lt, Value::real(0.0),
                   KeyConstant{Op::Lt, Value::real(-0.0)}},
        CoerceCase{"ZeroAboveOnReal", kReal, Op::Gt, Value::real(-0.0),
                   KeyConstant{Op::Gt, Value::real(0.0)}},
        CoerceCase{"TextOnText", kText, Op::Eq, Value::text("x"),
                   KeyConstant{Op::Eq, Value::text("x")}},
        CoerceCase{"IntegerOnText", kText, Op::Eq, Value::integer(1), std::nullopt},
        CoerceCase{"IntervalNever", DataType::of(ValueTag::Interval), Op::Eq,
                   Value::interval(Interval{}), std::nullopt},
        CoerceCase{"VectorDimension", DataType::vector(3), Op::Eq,
                   Value::vector(std::vector<float>{1, 2}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The sql text is parsed as a single expression, and constant is the verdict expected for it.
struct ConstantCase {
  const char* name;
  const char* sql;
  bool constant;
};

void PrintTo(const ConstantCase& c, std::ostream* os) {
  *os << c.name;
}

class RowConstantTest : public ::testing::TestWithParam<ConstantCase> {};

// No columns are resolved and no parameters are bound here, so the verdict rests on the shape of
// the tree alone.
TEST_P(RowConstantTest, Judges) {
  auto e = parse_expression(GetParam().sql);
  // A parse error leaves no tree to dereference, so the case stops and reports its SQL.
  ASSERT_TRUE(e.has_value()) << GetParam().sql;
  EXPECT_EQ(is_row_constant(*e), GetParam().constant);
}

// Several cases differ in one respect only: adding $1 passes where adding column a fails, and ANY
// over an array passes where ANY over a subquery fails.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RowConstantTest,
    ::testing::Values(ConstantCase{"ParameterSum", "1 + $1", true},
                      ConstantCase{"ColumnSum", "a + 1", false},
                      ConstantCase{"Random", "random()", false},
                      ConstantCase{"PureCall", "upper('x')", true},
                      ConstantCase{"DateOfLiteral", "date('2024-01-01')", true},
                      ConstantCase{"DateOfParameter", "date($1)", false},
                      ConstantCase{"DateOfNothing", "date()", false},
                      ConstantCase{"CaseWithoutElse", "CASE WHEN 1 = 1 THEN 2 END", true},
                      ConstantCase{"ScalarSubquery", "(SELECT 1)", false},
                      ConstantCase{"AnyOfArray", "1 = ANY (ARRAY[1, 2])", true},
                      ConstantCase{"AnyOfSubquery", "1 = ANY (SELECT 1)", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql

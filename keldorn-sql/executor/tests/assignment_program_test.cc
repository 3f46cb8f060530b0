// The fast SET forms: which shapes map to which program, and that a program computes
// what general evaluation would, falling back whenever an input is not an INTEGER.
#include "keldorn-sql/executor/helpers/assignment_program.h"

#include <gtest/gtest.h>

#include <limits>

#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql::testing {
namespace {

// One SET expression for column x and the program it must map to. Kind 0 means that no fast
// program fits, so general evaluation has to run.
struct KindCase {
  std::string name;
  std::string value;  // SET x = value
  std::uint8_t kind;
  // For kinds 1 to 4 this is the literal itself, for kinds 5 to 8 the one-based parameter number:
  // "x + $3" gives kind 5 with operand 3, not the value bound to $3. It is not compared when kind
  // is 0, so the zeros in those rows are filler.
  std::int64_t operand;
};

class AssignmentKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(AssignmentKinds, MapsShape) {
  auto expr = parse_expression(GetParam().value);
  ASSERT_TRUE(expr.has_value()) << expr.error().message();
  // The target is named "X" while the expressions spell it x, so a row such as "x + 1" passes only
  // if both spellings meet as one column.
  AssignmentProgram program = classify_assignment("X", *expr);
  EXPECT_EQ(program.kind, GetParam().kind);
  if (program.kind != 0) {
    EXPECT_EQ(program.operand, GetParam().operand);
  }
}

// Addition and multiplication map with the column on either side, but subtraction needs it on the
// left: kinds 2 and 6 compute old minus operand, which would give the wrong sign for "1 - x".
INSTANTIATE_TEST_SUITE_P(
    Shapes, AssignmentKinds,
    ::testing::Values(
        KindCase{"PlusLiteral", "x + 1", 1, 1}, KindCase{"LiteralPlus", "3 + x", 1, 3},
        KindCase{"MinusLiteral", "x - 4", 2, 4}, KindCase{"LiteralTimes", "2 * x", 3, 2},
        KindCase{"Literal", "5", 4, 5}, KindCase{"PlusParameter", "x + $3", 5, 3},
        KindCase{"MinusParameter", "x - $2", 6, 2}, KindCase{"ParameterTimes", "$1 * x", 7, 1},
        KindCase{"Parameter", "$1", 8, 1}, KindCase{"LiteralMinusColumn", "1 - x", 0, 0},
        KindCase{"ParameterMinusColumn", "$1 - x", 0, 0}, KindCase{"OtherColumn", "y + 1", 0, 0},
        KindCase{"RealLiteral", "x + 1.5", 0, 0}, KindCase{"TextLiteral", "'a'", 0, 0},
        KindCase{"Division", "x / 2", 0, 0}, KindCase{"Qualified", "t.x + 1", 0, 0}),
    [](const auto& info) { return info.param.name; });

struct RunCase {
  std::string name;
  AssignmentProgram program;
  Value old_value;
  std::vector<Value> params;
  std::optional<Value> expected;  // none: general evaluation runs
  // Overflow is an error, not a fallback. When this is set the test returns early and never reads
  // expected.
  bool overflows = false;
};

class AssignmentRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(AssignmentRuns, ComputesOrFallsBack) {
  const RunCase& c = GetParam();
  // Three outcomes are told apart here: an error, a success holding a value, and a success holding
  // nothing, which hands the assignment to general evaluation.
  auto result = run_fast_assignment(c.program, c.old_value, c.params);
  if (c.overflows) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "integer overflow");
    // The old value is read as an integer with no tag check, so an overflow row must start from an
    // INTEGER.
    auto moved = run_integer_program(c.program, c.old_value.as_integer(), c.params);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(), "integer overflow");
    return;
  }
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->has_value(), c.expected.has_value());
  if (c.expected) {
    EXPECT_TRUE(identical(**result, *c.expected));
  }
  // The cell-level form over an INTEGER cell agrees, without a value.
  if (c.old_value.tag() == ValueTag::Integer) {
    auto moved = run_integer_program(c.program, c.old_value.as_integer(), c.params);
    ASSERT_TRUE(moved.has_value());
    // Where the value form falls back, the cell form must also give nothing, as with a TEXT
    // parameter set into an INTEGER cell.
    const bool integer = c.expected && c.expected->tag() == ValueTag::Integer;
    ASSERT_EQ(moved->has_value(), integer);
    if (integer) {
      EXPECT_EQ(**moved, c.expected->as_integer());
    }
  }
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Programs are written as {kind, operand}. {6, 2} over 10 with parameters 0 and 3 takes the second
// one, so 10 - 3 = 7; {5, 2} with a single parameter bound finds no second one and falls back.
INSTANTIATE_TEST_SUITE_P(
    Values, AssignmentRuns,
    ::testing::Values(
        RunCase{"Counter", {1, 1}, Value::integer(9), {}, Value::integer(10)},
        RunCase{"CounterOverflows", {1, 1}, Value::integer(kMax), {}, std::nullopt, true},
        RunCase{"NullCounterIsGeneral", {1, 1}, Value::null(), {}, std::nullopt},
        RunCase{"RealCounterIsGeneral", {1, 1}, Value::real(1.5), {}, std::nullopt},
        RunCase{"Product", {3, -2}, Value::integer(4), {}, Value::integer(-8)},
        RunCase{"ProductOverflows", {3, 2}, Value::integer(kMax), {}, std::nullopt, true},
        RunCase{"Difference", {2, 5}, Value::integer(1), {}, Value::integer(-4)},
        RunCase{"LiteralIgnoresOld", {4, 7}, Value::text("s"), {}, Value::integer(7)},
        RunCase{"ParameterDifference",
                {6, 2},
                Value::integer(10),
                {Value::integer(0), Value::integer(3)},
                Value::integer(7)},
        RunCase{"MissingParameterIsGeneral",
                {5, 2},
                Value::integer(1),
                {Value::integer(1)},
                std::nullopt},
        RunCase{
            "TextParameterIsGeneral", {8, 1}, Value::integer(1), {Value::text("5")}, std::nullopt},
        RunCase{"ParameterSet", {8, 1}, Value::null(), {Value::integer(42)}, Value::integer(42)},
        RunCase{"General", {0, 0}, Value::integer(1), {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing

/*
 * Checks the per-thread slots that evaluation reads: parameters, clock, time zone, random state,
 * trigger rows and the current context. Scope objects install a value and put the earlier one back
 * when destroyed, so the tests look at the slots inside a scope and again after it, including
 * after errors and exceptions. Further tests use a second thread, with its own slots or with
 * carried ones, and evaluate trees up to 100000 operators deep, where the answers must equal those
 * of a shallow tree.
 */
#include "keldorn-sql/eval/statement_context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "eval_test_support.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/trigger_row_frame.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql {
namespace {

// Joins the integers with no separator, so parameters 1 and 2 would read "12". With no parameters
// installed the loop adds nothing.
std::string params_text() {
  std::string out;
  for (const Value& v : thread_parameters()) out += std::to_string(v.as_integer());
  return out;
}

TEST(StatementContext, NestedScopesRestoreInReverseOrder) {
  const std::vector<Value> outer = {Value::integer(1)};
  const std::vector<Value> inner = {Value::integer(2)};
  {
    StatementParamsScope a(outer);
    StatementClockScope clock(std::int64_t{10});
    {
      // Hides the outer parameters until this block ends. Destructors run in reverse order of
      // construction, so the inner pair is undone before the outer pair.
      StatementParamsScope b(inner);
      StatementClockScope clock2(std::int64_t{20});
      EXPECT_EQ(params_text(), "2");
      EXPECT_EQ(statement_clock(), 20);
    }
    EXPECT_EQ(params_text(), "1");
    EXPECT_EQ(statement_clock(), 10);
  }
  EXPECT_EQ(params_text(), "");
  EXPECT_FALSE(statement_clock().has_value());
}

TEST(StatementContext, SlotsRestoreAfterAnErrorAndAnException) {
  const std::vector<Value> params = {Value::integer(7)};
  // The division fails after $1 has been read, so the error leaves eval_expr with its slots in
  // use.
  auto failing = parse_expression("$1 / 0");
  ASSERT_TRUE(failing.has_value());
  {
    StatementParamsScope scope(params);
    EvalContext context;
    context.session_zone = utc_time_zone();
    EXPECT_EQ(testing::show(eval_expr(*failing, context)), "error: division by zero");
    EXPECT_EQ(params_text(), "7");
  }
  EXPECT_FALSE(datetime_zone());
  EXPECT_FALSE(json_path_zone().has_value());
  // `context` is gone by now, so a pointer left in this slot would dangle.
  EXPECT_EQ(statement_slots().current_eval_context, nullptr);

  // Unwinding destroys the zone scope and then the parameter scope before the exception reaches
  // the macro.
  EXPECT_THROW(
      {
        StatementParamsScope scope(params);
        DatetimeZoneScope zone(utc_time_zone());
        throw std::runtime_error("unwind");
      },
      std::runtime_error);
  EXPECT_EQ(params_text(), "");
  EXPECT_FALSE(datetime_zone());
}

TEST(StatementContext, ZoneIsInstalledForTheEvaluationOnly) {
  auto expr = parse_expression("1");
  ASSERT_TRUE(expr.has_value());
  // 2024-01-31 23:30 UTC is already 2024-02-01 in a zone one hour east.
  StatementClockScope clock(std::int64_t{19753} * kMicrosPerDay + 84600000000);
  auto east = fixed_offset_time_zone(FixedOffsetZone{3600});
  EvalContext context;
  context.session_zone = east;

  // Evaluating an InputRef calls back into this source, which lets the test read the zone slot in
  // the middle of an evaluation. `seen` is mutable because slot_value is const.
  struct Probe final : SlotSource {
    mutable std::optional<JsonPathZone> seen;
    std::optional<SqlResult<Value>> slot_value(std::size_t, const EvalCall&) const override {
      seen = json_path_zone();
      return SqlResult<Value>(Value::integer(1));
    }
  } probe;
  Expr input(Expr::InputRef{0, std::nullopt});
  ASSERT_TRUE(eval_expr(input, EvalCall{context, &probe}).has_value());
  ASSERT_TRUE(probe.seen.has_value());
  // The clock is 84600 seconds into day 19753. One hour east makes 88200, past the 86400 of a day,
  // so the local date is 19754.
  EXPECT_EQ(probe.seen->date, 19754);
  EXPECT_EQ(probe.seen->zone, east);
  EXPECT_FALSE(json_path_zone().has_value());
  EXPECT_FALSE(datetime_zone());
}

// The clock is refused even though the literal 1 never reads it.
TEST(StatementContext, ClockOutsideTheFiniteYearsIsRefused) {
  auto expr = parse_expression("1");
  ASSERT_TRUE(expr.has_value());
  StatementClockScope clock(std::int64_t{253402207200000001});
  EvalContext context;
  context.session_zone = utc_time_zone();
  EXPECT_EQ(testing::show(eval_expr(*expr, context)),
            "error: invalid value: SQL statement clock must be a valid timestamp");
}

TEST(StatementContext, EachThreadSeesItsOwnSlots) {
  const std::vector<Value> mine = {Value::integer(1)};
  StatementParamsScope scope(mine);
  std::string seen_elsewhere = "unset";
  std::thread other([&] {
    const std::vector<Value> theirs = {Value::integer(2)};
    StatementParamsScope their_scope(theirs);
    seen_elsewhere = testing::eval_text("$1");
  });
  // The join must come before seen_elsewhere is read, since the other thread writes it.
  other.join();
  EXPECT_EQ(seen_elsewhere, "INTEGER 2");
  EXPECT_EQ(testing::eval_text("$1"), "INTEGER 1");
}

TEST(StatementContext, CarriedSlotsTravelToAnotherThreadAndBack) {
  const std::vector<Value> params = {Value::integer(4)};
  StatementParamsScope scope(params);
  thread_random_state() = 100;
  // Captured after the random state is set, so the copy holds both the parameters and the 100.
  StatementSlots carried = capture_statement_slots();
  std::thread other([&] {
    CarriedStatementSlots installed(carried);
    EXPECT_EQ(params_text(), "4");
    *thread_random_state() += 1;
  });
  other.join();
  // The helper's step comes back into `carried` when its CarriedStatementSlots is destroyed: 100
  // becomes 101. Reading it is sound only after the join.
  EXPECT_EQ(carried.random_state, 101);
  // Clears the state so that later tests on this thread do not inherit it.
  thread_random_state().reset();
}

// Deep trees continue on helper threads; what they read must not change with depth.
struct DepthCase {
  const char* name;
  int depth;
};

class DeepEvaluation : public ::testing::TestWithParam<DepthCase> {};

// ((((leaf = leaf) OR leaf) OR leaf) ...) with `depth` ORs.
Expr or_chain(const Expr& leaf, int depth) {
  Expr tree(Expr::BinaryOp{Box<Expr>(leaf), BinaryOperator::Eq, Box<Expr>(leaf)});
  for (int i = 0; i < depth; ++i) {
    // The right side of each OR is the literal false, so TRUE can come only from the comparison at
    // the very bottom. Moving the tree avoids copying it again at each level.
    tree = Expr(Expr::BinaryOp{Box<Expr>(std::move(tree)), BinaryOperator::Or,
                               Box<Expr>(Expr(Expr::Literal{Value::boolean(false)}))});
  }
  return tree;
}

TEST_P(DeepEvaluation, ParameterTriggerRowAndCollationReadTheSameAtAnyDepth) {
  const int depth = GetParam().depth;
  const std::vector<Value> params = {Value::text("v")};
  StatementParamsScope scope(params);
  std::vector<ColumnSchema> columns(1);
  columns[0].name = "x";
  const std::vector<Value> new_row = {Value::text("v")};
  // Only a NEW row is given. `columns` and `new_row` are declared earlier, so they outlive the
  // frame that views them.
  TriggerRowFrame frame({}, columns, std::nullopt, std::span<const Value>(new_row));
  TriggerRowFrameScope frame_scope(&frame);

  // $1 = $1, NEW.x = NEW.x and a NOCASE comparison at the bottom of the chain.
  Expr parameter(Expr::Parameter{1});
  Expr new_x(Expr::QualifiedColumn{"new", "x"});
  EXPECT_EQ(testing::show(eval_expr(or_chain(parameter, depth), EvalContext{})), "BOOLEAN TRUE");
  EXPECT_EQ(testing::show(eval_expr(or_chain(new_x, depth), EvalContext{})), "BOOLEAN TRUE");

  // "V" and the parameter "v" are equal only under NOCASE. If the collation or the parameter were
  // lost on the way down, the whole chain would turn out false.
  Expr nocase_pair(
      Expr::BinaryOp{Box<Expr>(Expr(Expr::Literal{Value::text("V")})), BinaryOperator::Eq,
                     Box<Expr>(Expr(Expr::Collate{Box<Expr>(parameter), Collation::NoCase}))});
  Expr tree = nocase_pair;
  for (int i = 0; i < depth; ++i) {
    tree = Expr(Expr::BinaryOp{Box<Expr>(std::move(tree)), BinaryOperator::Or,
                               Box<Expr>(Expr(Expr::Literal{Value::boolean(false)}))});
  }
  EvalContext zoned;
  zoned.session_zone = utc_time_zone();
  EXPECT_EQ(testing::show(eval_expr(tree, zoned)), "BOOLEAN TRUE");
  EXPECT_EQ(statement_slots().current_eval_context, nullptr);
}

// Long chains of operators that never compare texts: evaluation visits each node once
// (no operand tree is walked again per node), so these finish at any length.
TEST_P(DeepEvaluation, ConcatAndNestedCaseChainsEvaluate) {
  const int depth = GetParam().depth;
  Expr concat(Expr::Literal{Value::text("x")});
  for (int i = 0; i < depth; ++i) {
    concat = Expr(Expr::BinaryOp{Box<Expr>(std::move(concat)), BinaryOperator::Concat,
                                 Box<Expr>(Expr(Expr::Literal{Value::text("")}))});
  }
  EXPECT_EQ(testing::show(eval_expr(concat, EvalContext{})), "TEXT x");

  Expr nested(Expr::Literal{Value::integer(7)});
  for (int i = 0; i < depth; ++i) {
    Expr::Case node;
    // A false condition sends each CASE to its ELSE, which holds the tree built so far, so the 7
    // must travel up through every level.
    node.conditions.emplace_back(Expr(Expr::Literal{Value::boolean(false)}),
                                 Expr(Expr::Literal{Value::integer(0)}));
    node.else_result = Box<Expr>(std::move(nested));
    nested = Expr(std::move(node));
  }
  EXPECT_EQ(testing::show(eval_expr(nested, EvalContext{})), "INTEGER 7");
}

// Depth 1 is the plain baseline; 100000 is there to reach the helper threads.
INSTANTIATE_TEST_SUITE_P(Eval, DeepEvaluation,
                         ::testing::Values(DepthCase{"Depth1", 1},
                                           DepthCase{"Depth100000", 100000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql

/*
 * Checks which call the volatile-call search records for an expression. Each table row is parsed,
 * searched with an empty slot and compared with the expected name, while a separate test starts
 * from a filled slot.
 */
#include "keldorn-sql/parser/volatile_calls.h"

#include <gtest/gtest.h>

#include "keldorn-sql/eval/tests/eval_test_support.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/parse_entry.h"

namespace keldorn::sql {
namespace {

struct VolatileCase {
  const char* name;
  const char* sql;
  const char* found;  // empty: none
};

// GoogleTest finds this by argument-dependent lookup and prints the SQL of a failing case instead
// of the struct's raw bytes.
void PrintTo(const VolatileCase& c, std::ostream* os) {
  *os << c.sql;
}

class VolatileCalls : public ::testing::TestWithParam<VolatileCase> {};

TEST_P(VolatileCalls, FirstVolatileCallIsRecorded) {
  auto expr = parse_expression(GetParam().sql);
  ASSERT_TRUE(expr.has_value()) << expr.error().message();
  std::optional<std::string> found;
  find_volatile_call(*expr, found);
  // An unset slot becomes "", which is how a row says that nothing is volatile.
  EXPECT_EQ(found.value_or(""), GetParam().found);
}

// Arguments decide some rows: age is volatile with one argument but not with two, and date with
// none or with 'now' in any case or padding.
std::vector<VolatileCase> volatile_cases() {
  return {
      {"NowLower", "now() + 1", "NOW"},
      {"NowMixed", "Now()", "NOW"},
      {"AgeOneArgument", "age(x)", "AGE"},
      {"AgeTwoArguments", "age(x, y)", ""},
      {"DateNoArguments", "date()", "DATE"},
      {"DateNow", "date('now')", "DATE"},
      {"DatePaddedUpperNow", "DATE(' NOW ')", "DATE"},
      {"DateLiteral", "date('2024-01-01')", ""},
      {"DateColumn", "date(col)", ""},
      {"RandomInsideCaseSubquery", "CASE WHEN x > 1 THEN (SELECT random() FROM t) ELSE 0 END",
       "RANDOM"},
      {"FirstInPreOrder", "abs(random()) + now()", "RANDOM"},
      {"PlainFunction", "upper(x)", ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Eval, VolatileCalls, ::testing::ValuesIn(volatile_cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

// The first find wins across calls too, so one slot can be passed over several expressions.
TEST(VolatileCallsSlot, AnAlreadyFilledSlotIsKept) {
  auto expr = parse_expression("now()");
  ASSERT_TRUE(expr.has_value());
  std::optional<std::string> found = "RANDOM";
  find_volatile_call(*expr, found);
  EXPECT_EQ(found, "RANDOM");
}

}  // namespace
}  // namespace keldorn::sql

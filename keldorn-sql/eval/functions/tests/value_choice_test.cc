/*
 * Runs a table of calls through the scalar choice functions and compares each outcome, value or
 * error, with the listed one. A case's name selects both the entry point and its direction flag,
 * so one test body serves MIN, MAX, LEAST and GREATEST. The table concentrates on NULL handling,
 * argument counts, collation, text against numbers, and which argument survives a tie.
 */
#include "keldorn-sql/eval/functions/value_choice.h"

#include <gtest/gtest.h>

#include "keldorn-sql/eval/functions/tests/function_case.h"

namespace keldorn::sql {
namespace {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::real;
using testing::text;

struct ChoiceCase {
  std::string label;
  std::string name;
  // Order matters: when arguments compare equal, the expected value depends on which came first.
  std::vector<Value> args;
  // Left empty, even two texts are compared by the `<` operator.
  std::optional<Collation> collation;
  Expected want;
};

class ValueChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ValueChoiceTest, PicksTheListedArgument) {
  const ChoiceCase& c = GetParam();
  const FunctionArgs args{c.name, c.args, nullptr};
  // The seed never reaches the check, as both branches below assign got.
  SqlResult<Value> got = std::unexpected(SqlError::plan("no such function"));
  if (c.name == "MIN" || c.name == "MAX") {
    got = eval_scalar_min_max(args, c.name == "MIN", c.collation);
  } else {
    // Any name other than MIN, MAX and GREATEST runs as LEAST, so a misspelled name in the table
    // is not reported as such.
    got = eval_least_greatest_call(args, c.name == "GREATEST", c.collation);
  }
  testing::expect_result(got, c.want);
}

using testing::kNull;
constexpr auto kNoCase = Collation::NoCase;

// Ties use arguments that are equal yet distinguishable: 1 against 1.0, or `a` against `A` without
// case. MIN of 1 and 1.0 expects 1.0 while LEAST expects 1, which pins their opposite tie rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueChoiceTest,
    ::testing::Values(
        ChoiceCase{"min any null", "MIN", {integer(3), kNull, integer(1)}, {}, kNull},
        ChoiceCase{"min two", "MIN", {integer(2), integer(1)}, {}, integer(1)},
        ChoiceCase{"max tie keeps earlier", "MAX", {integer(1), real(1.0)}, {}, integer(1)},
        ChoiceCase{"min tie takes later", "MIN", {integer(1), real(1.0)}, {}, real(1.0)},
        ChoiceCase{"min nocase", "MIN", {text("b"), text("A")}, kNoCase, text("A")},
        ChoiceCase{"min nocase tie takes later", "MIN", {text("a"), text("A")}, kNoCase, text("A")},
        ChoiceCase{
            "max nocase tie keeps earlier", "MAX", {text("a"), text("A")}, kNoCase, text("a")},
        ChoiceCase{"min one argument",
                   "MIN",
                   {integer(1)},
                   {},
                   fails("invalid value: MIN requires at least 2 argument(s), got 1")},
        ChoiceCase{"least skips nulls", "LEAST", {kNull, integer(3), integer(1)}, {}, integer(1)},
        ChoiceCase{"greatest all null", "GREATEST", {kNull, kNull}, {}, kNull},
        ChoiceCase{"least none",
                   "LEAST",
                   {},
                   {},
                   fails("invalid value: LEAST requires at least 1 argument(s), got 0")},
        ChoiceCase{"least tie keeps earlier", "LEAST", {integer(1), real(1.0)}, {}, integer(1)},
        ChoiceCase{
            "greatest tie keeps earlier", "GREATEST", {real(1.0), integer(1)}, {}, real(1.0)},
        ChoiceCase{"least numbers before text", "LEAST", {integer(1), text("a")}, {}, integer(1)},
        ChoiceCase{
            "greatest text after numbers", "GREATEST", {integer(1), text("a")}, {}, text("a")},
        ChoiceCase{"greatest nocase", "GREATEST", {text("a"), text("A")}, kNoCase, text("a")},
        ChoiceCase{"least one", "LEAST", {integer(2)}, {}, integer(2)}),
    testing::case_label<ChoiceCase>);

}  // namespace
}  // namespace keldorn::sql

/*
 * Checks the numeric SQL functions and the random generator behind RANDOM. A table of calls goes
 * through one parameterized body, which maps the function name to an evaluator and compares its
 * value or error. RANDOM has no fixed answer, so the table holds only its argument-count error,
 * and separate tests set the generator state before checking exact draws or compare the draws of
 * two threads.
 */
#include "keldorn-sql/eval/functions/numeric_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "keldorn-sql/eval/functions/random_generator.h"
#include "keldorn-sql/eval/functions/tests/function_case.h"

namespace keldorn::sql {
namespace {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::real;
using testing::text;

using Family = SqlResult<Value> (*)(const FunctionArgs&);

struct NumericCase {
  std::string label;
  std::string name;
  std::vector<Value> args;
  Expected want;
};

// A new function needs its own branch, because a name that matches none of them ends in
// eval_random.
Family family_of(std::string_view name) {
  if (name == "ABS") return eval_abs;
  if (name == "ROUND") return eval_round;
  // The evaluator takes a direction flag that Family has no room for. Only a lambda without
  // captures converts to a plain function pointer, so the flag is written into the body.
  if (name == "FLOOR") return [](const FunctionArgs& a) { return eval_floor_ceil(a, false); };
  // Both spellings share one evaluator, so only the name in FunctionArgs lets their count errors
  // say CEIL or CEILING.
  if (name == "CEIL" || name == "CEILING") {
    return [](const FunctionArgs& a) { return eval_floor_ceil(a, true); };
  }
  if (name == "SIGN") return eval_sign;
  if (name == "SQRT") return eval_sqrt;
  return eval_random;
}

class NumericFunctionTest : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericFunctionTest, GivesTheListedResult) {
  const NumericCase& c = GetParam();
  testing::expect_result(family_of(c.name)(FunctionArgs{c.name, c.args, nullptr}), c.want);
}

using testing::kMinInt;
using testing::kNull;
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
// Used only as an input, since NaN never compares equal to itself. CEIL and SIGN are both expected
// to turn it into integer 0.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ROUND takes halves away from zero, so -2.5 gives -3.0, yet 1.005 to two digits gives 1.0 because
// the nearest double lies just below 1.005. A digit count of 2^32 + 1 acts as 1, its low 32 bits,
// and 1.25 becomes 1.3. FLOOR and CEIL return integers and clamp at the 64-bit limits, while ABS
// of the smallest integer fails, as +2^63 does not fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericFunctionTest,
    ::testing::Values(
        NumericCase{"abs integer", "ABS", {integer(-5)}, integer(5)},
        NumericCase{"abs real", "ABS", {real(-2.5)}, real(2.5)},
        NumericCase{"abs negative zero", "ABS", {real(-0.0)}, real(0.0)},
        NumericCase{"abs smallest integer", "ABS", {integer(kMinInt)}, fails("integer overflow")},
        NumericCase{
            "abs text", "ABS", {text("x")}, fails("type mismatch: expected numeric, got TEXT")},
        NumericCase{"abs null", "ABS", {kNull}, kNull},
        NumericCase{"abs two args",
                    "ABS",
                    {integer(1), integer(2)},
                    fails("invalid value: ABS requires 1 argument(s), got 2")},
        NumericCase{"round half up", "ROUND", {real(2.5)}, real(3.0)},
        NumericCase{"round half away from zero", "ROUND", {real(-2.5)}, real(-3.0)},
        NumericCase{"round binary fraction", "ROUND", {real(1.005), integer(2)}, real(1.0)},
        NumericCase{"round integer gives real", "ROUND", {integer(5)}, real(5.0)},
        NumericCase{"round negative digits", "ROUND", {real(1234.5), integer(-2)}, real(1200.0)},
        NumericCase{"round digits low 32 bits",
                    "ROUND",
                    {real(1.25), integer((std::int64_t{1} << 32) + 1)},
                    real(1.3)},
        NumericCase{"round null digits", "ROUND", {real(1.5), kNull}, kNull},
        NumericCase{"round real digits",
                    "ROUND",
                    {real(1.5), real(1.0)},
                    fails("type mismatch: expected INTEGER, got REAL")},
        NumericCase{
            "round no args", "ROUND", {}, fails("invalid value: ROUND requires 1 or 2 arguments")},
        NumericCase{
            "round text", "ROUND", {text("1")}, fails("type mismatch: expected numeric, got TEXT")},
        NumericCase{"floor negative", "FLOOR", {real(-1.5)}, integer(-2)},
        NumericCase{"ceil negative", "CEIL", {real(-1.5)}, integer(-1)},
        NumericCase{"floor saturates high", "FLOOR", {real(1e300)}, integer(kMaxInt)},
        NumericCase{"floor saturates low", "FLOOR", {real(-1e300)}, integer(kMinInt)},
        NumericCase{"ceil nan", "CEIL", {real(kNaN)}, integer(0)},
        NumericCase{"floor integer", "FLOOR", {integer(7)}, integer(7)},
        NumericCase{"ceiling names itself",
                    "CEILING",
                    {},
                    fails("invalid value: CEILING requires 1 argument(s), got 0")},
        NumericCase{"ceil names itself",
                    "CEIL",
                    {},
                    fails("invalid value: CEIL requires 1 argument(s), got 0")},
        NumericCase{"sign negative zero", "SIGN", {real(-0.0)}, integer(0)},
        NumericCase{"sign nan", "SIGN", {real(kNaN)}, integer(0)},
        NumericCase{"sign negative integer", "SIGN", {integer(-3)}, integer(-1)},
        NumericCase{"sign positive real", "SIGN", {real(0.1)}, integer(1)},
        NumericCase{"sqrt negative", "SQRT", {integer(-1)}, kNull},
        NumericCase{"sqrt integer", "SQRT", {integer(4)}, real(2.0)},
        NumericCase{"sqrt negative zero", "SQRT", {real(-0.0)}, real(-0.0)},
        NumericCase{"sqrt boolean",
                    "SQRT",
                    {Value::boolean(true)},
                    fails("type mismatch: expected numeric, got BOOLEAN")},
        NumericCase{"random with argument",
                    "RANDOM",
                    {integer(1)},
                    fails("invalid value: RANDOM requires 0 argument(s), got 1")}),
    testing::case_label<NumericCase>);

// The order of the draws matters, since each one advances the state. The first is negative because
// the 64-bit output is read as signed and its top bit is set.
TEST(Random, FollowsSplitmix64FromAKnownState) {
  set_random_state_for_testing(0);
  EXPECT_EQ(random_i64(), -2152535657050944081);
  EXPECT_EQ(random_i64(), 7960286522194355700);
  EXPECT_EQ(random_i64(), 487617019471545679);
}

TEST(Random, SqlCallDrawsFromTheThreadSequence) {
  // Starts the sequence again, so the result does not depend on draws made by earlier tests on
  // this thread.
  set_random_state_for_testing(0);
  auto v = eval_random(FunctionArgs{"RANDOM", {}, nullptr});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_integer(), -2152535657050944081);
}

// Neither thread sets a state, so this fails if new threads begin from one common seed.
TEST(Random, ThreadsDrawDifferentSequences) {
  auto draw = [](std::vector<std::int64_t>& out) {
    for (int i = 0; i < 4; ++i) out.push_back(random_i64());
  };
  std::vector<std::int64_t> a;
  std::vector<std::int64_t> b;
  // std::thread copies its arguments, so std::ref is needed for draw to fill the caller's vector.
  std::thread ta(draw, std::ref(a));
  std::thread tb(draw, std::ref(b));
  // Both joins must come before the comparison, which would otherwise read vectors still being
  // written.
  ta.join();
  tb.join();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace keldorn::sql

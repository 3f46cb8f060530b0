/*
 * Checks the argument-count helpers and the reader of an optional precision, both the values they
 * accept and the exact text of their errors. The precision cases run from a table through one
 * parameterized test, and the count helpers are called directly.
 */
#include "keldorn-sql/eval/functions/arity.h"

#include <gtest/gtest.h>

#include "keldorn-sql/eval/functions/tests/function_case.h"

namespace keldorn::sql {
namespace {

using testing::integer;

struct PrecisionCase {
  std::string label;
  std::vector<Value> args;
  // The alternative held decides the expected outcome: an optional means success, with an empty
  // one for an absent precision, and a string is the full error message. An absent precision
  // therefore differs from a precision of 0.
  std::variant<std::optional<std::uint8_t>, std::string> want;
};

class PrecisionArgTest : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(PrecisionArgTest, ReadsOrRefusesThePrecision) {
  const PrecisionCase& c = GetParam();
  auto got = optional_precision_arg("CURRENT_TIMESTAMP", c.args);
  if (const auto* p = std::get_if<std::optional<std::uint8_t>>(&c.want)) {
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *p);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), std::get<std::string>(c.want));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrecisionArgTest,
    ::testing::Values(
        PrecisionCase{"absent", {}, std::optional<std::uint8_t>{}},
        PrecisionCase{"zero", {integer(0)}, std::optional<std::uint8_t>{0}},
        PrecisionCase{"six", {integer(6)}, std::optional<std::uint8_t>{6}},
        PrecisionCase{"seven",
                      {integer(7)},
                      "invalid value: CURRENT_TIMESTAMP precision 7 must be between 0 and 6"},
        PrecisionCase{"minus one",
                      {integer(-1)},
                      "invalid value: CURRENT_TIMESTAMP precision -1 must be between 0 and 6"},
        PrecisionCase{
            "text", {Value::text("3")}, "type mismatch: expected INTEGER precision, got TEXT"},
        PrecisionCase{
            "null", {Value::null()}, "type mismatch: expected INTEGER precision, got NULL"},
        PrecisionCase{"two",
                      {integer(1), integer(2)},
                      "invalid value: CURRENT_TIMESTAMP requires zero or one argument, got 2"}),
    testing::case_label<PrecisionCase>);

// The helpers take the count received before the count required: ("ABS", 2, 1) reads as two given,
// one wanted. Swapped arguments would show up as swapped numbers in the message.
TEST(ArgCount, MessagesNameTheFunctionAndBothCounts) {
  EXPECT_TRUE(expect_arg_count("ABS", 1, 1).has_value());
  EXPECT_EQ(expect_arg_count("ABS", 2, 1).error().message(),
            "invalid value: ABS requires 1 argument(s), got 2");
  EXPECT_TRUE(expect_min_arg_count("MIN", 3, 2).has_value());
  EXPECT_EQ(expect_min_arg_count("MIN", 1, 2).error().message(),
            "invalid value: MIN requires at least 2 argument(s), got 1");
}

}  // namespace
}  // namespace keldorn::sql

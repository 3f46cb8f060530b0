/*
 * Pins down the exact decimal arithmetic by feeding number texts in and comparing texts out.
 * Comparing text matters because trailing zeros carry a number's scale: 0.00 and 0 are equal
 * values but different results. The helpers normalized and calc turn a failure into a word such as
 * none or overflow, so one table can hold accepted and refused inputs side by side. Limits are
 * probed on both sides of the boundary.
 */
#include "sql-json-path/numeric/numeric.h"

#include <gtest/gtest.h>

#include <string>

#include "sql-json-path/numeric/numeric_arith.h"

namespace keldorn::json_path {
namespace {

// The word none cannot be mistaken for a rendered number, so a refused input can sit in the same
// column as the results.
std::string normalized(std::string_view text) {
  auto n = normalize_numeric_text(text);
  return n ? *n : "none";
}

TEST(NumericTest, ParsesAndRendersAtOwnScale) {
  struct Case {
    std::string_view text;
    std::string_view rendered;
  };
  // The exponent shifts the scale: 1.5e-3 has one written decimal plus three, hence 0.0015, while
  // 1.5e3 needs none and gives 1500. An underscore may stand between digits or right after a radix
  // prefix, but not first, last, doubled or beside the point. Zero loses its minus sign but keeps
  // its decimals. A huge exponent is refused even for 0e1073741824, whose value would be zero.
  for (const Case& c : {Case{" 1.50\t", "1.50"},
                        Case{"1.5e3", "1500"},
                        Case{"1.5e-3", "0.0015"},
                        Case{"15e-1", "1.5"},
                        Case{"1_000", "1000"},
                        Case{"0x1F", "31"},
                        Case{"0x_1F", "31"},
                        Case{"-0x10", "-16"},
                        Case{"0b101", "5"},
                        Case{"0o17", "15"},
                        Case{"1.", "1"},
                        Case{".5", "0.5"},
                        Case{"-0", "0"},
                        Case{"-0.00", "0.00"},
                        Case{"1e5", "100000"},
                        Case{"1e-5", "0.00001"},
                        Case{"1e1_0", "10000000000"},
                        Case{"", "none"},
                        Case{"  ", "none"},
                        Case{".", "none"},
                        Case{"_1", "none"},
                        Case{"1_", "none"},
                        Case{"1__0", "none"},
                        Case{"1._5", "none"},
                        Case{"1e", "none"},
                        Case{"1e1073741824", "none"},
                        Case{"0e1073741824", "none"},
                        Case{"1e-16384", "none"},
                        Case{"0x", "none"},
                        Case{"0x1G", "none"},
                        Case{"abc", "none"},
                        Case{"1 2", "none"}}) {
    EXPECT_EQ(normalized(c.text), c.rendered) << c.text;
  }
  // The integer part may have 131072 digits, which 1e131071 just reaches and 1e131072 exceeds by
  // one. The fraction may have 16383 digits, so 16384 ones after the point are refused.
  EXPECT_TRUE(parse_numeric("1e131071").has_value());
  EXPECT_FALSE(parse_numeric("1e131072").has_value());
  EXPECT_TRUE(parse_numeric("1e-16383").has_value());
  EXPECT_TRUE(parse_numeric(std::string(131072, '9')).has_value());
  EXPECT_FALSE(parse_numeric(std::string(131073, '9')).has_value());
  EXPECT_FALSE(parse_numeric("0." + std::string(16384, '1')).has_value());
}

TEST(NumericTest, RoundsHalfAwayFromZero) {
  struct Case {
    std::string_view text;
    std::int64_t digits;
    std::string_view rendered;
  };
  // The digits count places after the point, and a negative count moves left of it: 5 at -1 is
  // half of ten and goes to 10, while 0.5 at -1 goes to 0. Rounding 9.99 to one place carries into
  // a new digit and gives 10.0.
  for (const Case& c : {Case{"0.5", 0, "1"}, Case{"-0.5", 0, "-1"}, Case{"-0.4", 0, "0"},
                        Case{"0.05", 1, "0.1"}, Case{"5", -1, "10"}, Case{"0.5", -1, "0"},
                        Case{"9.99", 1, "10.0"}, Case{"123.456", 2, "123.46"}}) {
    auto n = parse_numeric(c.text);
    ASSERT_TRUE(n.has_value());
    round_numeric(*n, c.digits);
    // round_numeric changes the number in place. A display scale cannot be negative, so a rounding
    // left of the point is rendered with zero decimals.
    EXPECT_EQ(render_numeric(*n, static_cast<std::int32_t>(std::max<std::int64_t>(c.digits, 0))),
              c.rendered)
        << c.text;
  }
}

TEST(NumericTest, ConvertsToDecimalIntegerAndDouble) {
  // Precision counts digits in total, so (5, 2) leaves three before the point and takes 123.46,
  // while (4, 2) leaves two and refuses it.
  EXPECT_EQ(numeric_to_decimal("123.456", 5, 2).value_or("none"), "123.46");
  EXPECT_EQ(numeric_to_decimal("123.456", 4, 2).value_or("none"), "none");
  // A negative scale widens the range: (3, -1) rounds to tens and admits 1230, but (2, -1) stops
  // below 1000.
  EXPECT_EQ(numeric_to_decimal("1234", 3, -1).value_or("none"), "1230");
  EXPECT_EQ(numeric_to_decimal("1234", 2, -1).value_or("none"), "none");
  EXPECT_EQ(numeric_to_decimal("0.001", 1, 2).value_or("none"), "0.00");
  // The fit is judged after rounding: 99.995 becomes 100.00, which needs five digits.
  EXPECT_EQ(numeric_to_decimal("99.995", 4, 2).value_or("none"), "none");
  EXPECT_EQ(numeric_to_i64("2.5"), 3);
  EXPECT_EQ(numeric_to_i64("-2.5"), -3);
  // Rounding also precedes the 64-bit range check, so .4 above the maximum drops back to it and .5
  // goes past it.
  EXPECT_EQ(numeric_to_i64("9223372036854775807.4"), INT64_MAX);
  EXPECT_FALSE(numeric_to_i64("9223372036854775807.5").has_value());
  EXPECT_EQ(numeric_to_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(numeric_text_to_f64("1e400").has_value());
  EXPECT_FALSE(numeric_text_to_f64("-1e400").has_value());
  // A non-zero value too small for a double is refused instead of becoming zero; 0e-400 really is
  // zero and passes.
  EXPECT_FALSE(numeric_text_to_f64("1e-400").has_value());
  EXPECT_EQ(numeric_text_to_f64("0e-400"), 0.0);
  // This is the smallest positive double, and the next line asks for half of it, which no double
  // holds.
  EXPECT_EQ(numeric_text_to_f64("0x1p-1074"), 4.9406564584124654e-324);
  EXPECT_FALSE(numeric_text_to_f64("0x1p-1075").has_value());
  EXPECT_EQ(numeric_text_to_f64("0x1.8p1"), 3.0);
  EXPECT_EQ(numeric_text_to_f64(" +1.25 "), 1.25);
  EXPECT_FALSE(numeric_text_to_f64("nan").has_value());
  EXPECT_FALSE(numeric_text_to_f64("inf").has_value());
}

TEST(NumericTest, ComparesExactly) {
  auto cmp = [](std::string_view a, std::string_view b) {
    // Both texts must parse, since the results are dereferenced unchecked.
    return compare_numeric(*parse_numeric(a), *parse_numeric(b));
  };
  EXPECT_EQ(cmp("0", "0.05"), std::strong_ordering::less);
  EXPECT_EQ(cmp("-0.05", "0"), std::strong_ordering::less);
  EXPECT_EQ(cmp("0.10", "0.1"), std::strong_ordering::equal);
  EXPECT_EQ(cmp("1.0", "1"), std::strong_ordering::equal);
  EXPECT_EQ(cmp("-0", "0.000"), std::strong_ordering::equal);
  EXPECT_EQ(cmp("-2", "-10"), std::strong_ordering::greater);
  EXPECT_EQ(cmp("100", "99.999"), std::strong_ordering::greater);
}

// Maps each error to its own phrase, so a case can tell a refused operand from a result that is
// too large.
std::string calc(NumericOp op, std::string_view a, std::string_view b) {
  auto r = numeric_binary(op, a, b);
  if (r) return *r;
  switch (r.error()) {
    case NumericError::DivisionByZero:
      return "division by zero";
    case NumericError::Overflow:
      return "overflow";
    case NumericError::Invalid:
      return "invalid";
  }
  return "?";
}

TEST(NumericTest, ArithmeticKeepsExactDigitsAndScales) {
  using O = NumericOp;
  struct Case {
    O op;
    std::string_view a, b, result;
  };
  // Sums and differences keep the larger scale and products add the scales, so 1.5 times 2.0 is
  // 3.00. A quotient gets fewer decimals as it grows: twenty for 1 / 3, sixteen for 10 / 4, twelve
  // for 100000000 / 3. A remainder takes the sign of the dividend. The operand 1e131072 already
  // fails to parse and is invalid, whereas 1e100000 is a good operand whose square overflows.
  for (const Case& c : {Case{O::Add, "0.1", "0.2", "0.3"},
                        Case{O::Add, "1.10", "1", "2.10"},
                        Case{O::Add, "1e3", "0", "1000"},
                        Case{O::Add, "1.5", "2.25", "3.75"},
                        Case{O::Sub, "1.50", "1.5", "0.00"},
                        Case{O::Sub, "1", "3", "-2"},
                        Case{O::Mul, "1.5", "2.0", "3.00"},
                        Case{O::Mul, "-1.5", "2", "-3.0"},
                        Case{O::Mul, "-1.5", "0", "0.0"},
                        Case{O::Div, "1", "3", "0.33333333333333333333"},
                        Case{O::Div, "10", "4", "2.5000000000000000"},
                        Case{O::Div, "1", "8", "0.12500000000000000000"},
                        Case{O::Div, "2", "3", "0.66666666666666666667"},
                        Case{O::Div, "0", "5", "0.00000000000000000000"},
                        Case{O::Div, "100000000", "3", "33333333.333333333333"},
                        Case{O::Div, "-1", "3", "-0.33333333333333333333"},
                        Case{O::Div, "1", "0", "division by zero"},
                        Case{O::Mod, "7", "3", "1"},
                        Case{O::Mod, "-7", "3", "-1"},
                        Case{O::Mod, "7", "-3", "1"},
                        Case{O::Mod, "5.5", "2", "1.5"},
                        Case{O::Mod, "1", "0.000", "division by zero"},
                        Case{O::Add, "1e131072", "1", "invalid"},
                        Case{O::Mul, "1e100000", "1e100000", "overflow"}}) {
    EXPECT_EQ(calc(c.op, c.a, c.b), c.result) << c.a << " " << static_cast<int>(c.op) << " " << c.b;
  }
  std::string nines(131072, '9');
  EXPECT_EQ(calc(O::Add, nines, "1"), "overflow");
  EXPECT_EQ(calc(O::Sub, nines, "1"), nines.substr(0, 131071) + "8");
}

TEST(NumericTest, ProductBeyondTheScaleLimitIsRounded) {
  // This is 1e-9000, whose square 1e-18000 would need 18000 decimals. Rounded to 16383 places it
  // is zero but keeps that scale; the extra 2 in the size is the leading 0 and the point.
  std::string a = "0." + std::string(8999, '0') + "1";
  auto r = numeric_binary(NumericOp::Mul, a, a);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 2u + 16383u);
  EXPECT_EQ(*r, "0." + std::string(16383, '0'));
  // The scales add up to 19998 here, so the product is cut back to 16383 places although it is far
  // from zero.
  std::string b = "0." + std::string(9999, '5');
  auto big = numeric_binary(NumericOp::Mul, b, "1." + std::string(9999, '0'));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 2u + 16383u);
}

TEST(NumericTest, UnaryAndRoundingOperations) {
  EXPECT_EQ(numeric_negate("1.50").value(), "-1.50");
  EXPECT_EQ(numeric_negate("1e3").value(), "-1000");
  EXPECT_EQ(numeric_negate("-0").value(), "0");
  EXPECT_EQ(numeric_abs("-0.50").value(), "0.50");
  // The flag true asks for the ceiling and false for the floor. The result has no decimals, and a
  // ceiling that reaches zero from below, as for -0.2, is 0 without a sign.
  EXPECT_EQ(numeric_ceil_floor("-1.5", true).value(), "-1");
  EXPECT_EQ(numeric_ceil_floor("-1.5", false).value(), "-2");
  EXPECT_EQ(numeric_ceil_floor("1.000", true).value(), "1");
  EXPECT_EQ(numeric_ceil_floor("0.2", true).value(), "1");
  EXPECT_EQ(numeric_ceil_floor("-0.2", true).value(), "0");
  EXPECT_EQ(numeric_ceil_floor("-0.2", false).value(), "-1");
  EXPECT_EQ(numeric_ceil_floor("1e3", false).value(), "1000");
}

}  // namespace
}  // namespace keldorn::json_path

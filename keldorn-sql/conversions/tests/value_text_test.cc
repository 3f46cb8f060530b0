/*
 * Checks the two text forms of SQL values and the round trip of floating-point numbers through
 * text. The table runs one value through display_value and value_to_text, which differ for blobs,
 * NULL and damaged full-text data. The round-trip tests write hand-picked and random numbers,
 * parse them back and compare the bits.
 */
#include "keldorn-sql/conversions/value_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "keldorn-sql/eval/real_literal.h"
#include "keldorn-sql/eval/tests/eval_test_support.h"

namespace keldorn::sql {
namespace {

// A value with both of its forms. The display form is a plain string even for damaged bytes,
// whereas the text form can fail, and then text holds the message.
struct TextCase {
  const char* name;
  Value value;
  const char* display;
  const char* text;  // the text form, or the error message
};

// GoogleTest finds this function through the namespace of TextCase and uses it to print the
// parameter, so a failure shows the row's name instead of raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ValueTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueTexts, DisplayAndTextForms) {
  const TextCase& c = GetParam();
  EXPECT_EQ(display_value(c.value), c.display);
  auto text = value_to_text(c.value);
  // Compares the error message when there is no text, so the damaged rows need no test of their
  // own.
  EXPECT_EQ(text ? *text : text.error().message(), c.text);
}

// The display form writes this as the literal X'0AFF', the text form as the bare digits.
const std::uint8_t kBlob[] = {0x0A, 0xFF};
// Whole elements print without a fraction here, 1 and -2, while a real 3.0 prints as 3.0.
const float kVector[] = {1, 0.5, -2};
const std::uint8_t kTsVector[] = {0,    2,    0, 0, 0, 3, 0,   'c', 'a', 't', 2, 0,
                                  0x01, 0xC0, 3, 0, 3, 0, 'd', 'o', 'g', 0,   0};
// Too short for a header: the display form becomes a placeholder, and the text form reports the
// error.
const std::uint8_t kDamagedTsVector[] = {0, 1};
// 'a' & !'b':*
const std::uint8_t kTsQuery[] = {1, 0, 1, 0, 'a', 0, 0, 3, 0, 1, 0, 'b', 0, 1};
// Meant to be refused for bytes left over after the query.
const std::uint8_t kDamagedTsQuery[] = {0, 1, 0, 'a', 0, 0, 9};

std::vector<TextCase> text_cases() {
  // Text inside an array is quoted, with its quotes and backslashes escaped. A null element prints
  // as NULL, although the text form of a lone NULL is empty.
  std::vector<Value> mixed = {Value::text("a\"b\\"), Value::integer(1), Value::null()};
  std::vector<Value> nested = {Value::array({Value::integer(1), Value::integer(2)}),
                               Value::array({})};
  // Reals are written out without an exponent, so 1e23 shows the exact value of its nearest
  // double, 99999999999999991611392. Day -719528 is 1 January of year 1 BC, as there is no year 0.
  // Interval parts keep their own signs, and hours do not carry into days: 360000000000
  // microseconds is 100:00:00. Months do split into years, so -13 gives -1 year -1 mon.
  return {
      {"IntegralReal", Value::real(3.0), "3.0", "3.0"},
      {"FractionReal", Value::real(2.5), "2.5", "2.5"},
      {"LargeIntegralReal", Value::real(1e21), "1000000000000000000000.0",
       "1000000000000000000000.0"},
      {"InexactIntegralReal", Value::real(1e23), "99999999999999991611392.0",
       "99999999999999991611392.0"},
      {"SmallReal", Value::real(1e-7), "0.0000001", "0.0000001"},
      {"NegativeZero", Value::real(-0.0), "-0.0", "-0.0"},
      {"NanReal", Value::real(std::nan("")), "NaN", "NaN"},
      {"Infinity", Value::real(-INFINITY), "-inf", "-inf"},
      {"Blob", Value::blob(kBlob), "X'0AFF'", "0AFF"},
      {"True", Value::boolean(true), "TRUE", "TRUE"},
      {"Null", Value::null(), "NULL", ""},
      {"EndOfDay", Value::time(86400000000), "24:00:00", "24:00:00"},
      {"TimeWithMicros", Value::time(45296000001), "12:34:56.000001", "12:34:56.000001"},
      {"TimeHalfSecond", Value::time(43200500000), "12:00:00.500000", "12:00:00.500000"},
      {"Epoch", Value::date(0), "1970-01-01", "1970-01-01"},
      {"FirstDayOfOneBc", Value::date(-719528), "0001-01-01 BC", "0001-01-01 BC"},
      {"MinusInfinityDate", Value::date(std::numeric_limits<std::int32_t>::min()), "-infinity",
       "-infinity"},
      {"InfinityDate", Value::date(std::numeric_limits<std::int32_t>::max()), "infinity",
       "infinity"},
      {"BeforeEpoch", Value::timestamp(-1), "1969-12-31 23:59:59.999999",
       "1969-12-31 23:59:59.999999"},
      {"TimestampBc", Value::timestamp(std::int64_t{-719528} * kMicrosPerDay + 3600000000),
       "0001-01-01 01:00:00 BC", "0001-01-01 01:00:00 BC"},
      {"TwelveMonths", Value::interval({12, 0, 0}), "1 year", "1 year"},
      {"MinusThirteenMonths", Value::interval({-13, 0, 0}), "-1 year -1 mon", "-1 year -1 mon"},
      {"MinusOneMicro", Value::interval({0, 0, -1}), "-00:00:00.000001", "-00:00:00.000001"},
      {"FullInterval", Value::interval({14, 3, 3723000000}), "1 year 2 mons 3 days 01:02:03",
       "1 year 2 mons 3 days 01:02:03"},
      {"DayAndNegativeTime", Value::interval({0, 1, -5400000000}), "1 day -01:30:00",
       "1 day -01:30:00"},
      {"HundredHours", Value::interval({0, 0, 360000000000}), "100:00:00", "100:00:00"},
      {"ZeroInterval", Value::interval({0, 0, 0}), "00:00:00", "00:00:00"},
      {"ArrayQuotesText", Value::array(mixed), "{\"a\\\"b\\\\\",1,NULL}",
       "{\"a\\\"b\\\\\",1,NULL}"},
      {"NestedArrays", Value::array(nested), "{{1,2},{}}", "{{1,2},{}}"},
      {"Vector", Value::vector(kVector), "[1,0.5,-2]", "[1,0.5,-2]"},
      {"TsVector", Value::ts_vector(kTsVector), "'cat':1A,3 'dog'", "'cat':1A,3 'dog'"},
      {"DamagedTsVector", Value::ts_vector(kDamagedTsVector), "<invalid tsvector>",
       "invalid value: truncated tsvector header"},
      {"TsQuery", Value::ts_query(kTsQuery), "'a' & !'b':*", "'a' & !'b':*"},
      {"DamagedTsQuery", Value::ts_query(kDamagedTsQuery), "<invalid tsquery>",
       "invalid value: trailing tsquery bytes"},
  };
}

INSTANTIATE_TEST_SUITE_P(Eval, ValueTexts, ::testing::ValuesIn(text_cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

// The text of every double and float reads back to the same bits.
TEST(RealTextRoundTrip, DoublesReadBackBitIdentical) {
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Includes the smallest subnormal, the smallest normal and the largest double. 9007199254740993
  // is 2^53 + 1, which the compiler already rounds to a neighbouring double, so the test covers
  // that neighbour.
  std::vector<double> samples = {0.1,
                                 1.0 / 3,
                                 1e23,
                                 1e-7,
                                 5e-324,
                                 2.2250738585072014e-308,
                                 1.7976931348623157e308,
                                 -123.456,
                                 9007199254740993.0};
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach all exponents, very small and very large, which a uniform range of values
    // would hardly do.
    const double x = std::bit_cast<double>(rng());
    // NaN and the infinities are left out; the round trip is checked for finite numbers.
    if (std::isfinite(x)) samples.push_back(x);
  }
  for (double x : samples) {
    std::string text;
    append_real_text(text, x);
    auto back = parse_real_literal(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Compares bits because == would accept 0.0 for -0.0 and so miss a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(x)) << text;
  }
}

TEST(RealTextRoundTrip, FloatsReadBackBitIdentical) {
  std::mt19937 rng(11);
  // The float limits again: 1e-45f rounds to the smallest subnormal, 3.4028235e38f is the largest
  // float, and 16777217 is 2^24 + 1, one past the range where floats hold all integers.
  std::vector<float> samples = {0.1f, 1.0f / 3, 1e-45f, 3.4028235e38f, 16777217.0f};
  for (int i = 0; i < 20000; ++i) {
    // The generator's result type may be wider than 32 bits, and bit_cast needs equal sizes, hence
    // the narrowing first.
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(x)) samples.push_back(x);
  }
  for (float x : samples) {
    std::string text;
    append_float_text(text, x);
    auto back = parse_float_literal(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(x)) << text;
  }
}

}  // namespace
}  // namespace keldorn::sql

/*
 * Pins the text that doubles and floats are printed as, first through a table of chosen values and
 * a second layout, then by reading random doubles back from their text. The JSON number helpers
 * are checked between the two.
 */
#include "keldorn-sql/json/real_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace keldorn::sql {
namespace {

struct RealCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only letters
  // and digits.
  const char* name;
  double value;
  std::string text;
};

class FormatRealShortest : public ::testing::TestWithParam<RealCase> {};

TEST_P(FormatRealShortest, FollowsTheLayoutTable) {
  EXPECT_EQ(format_real_shortest(GetParam().value), GetParam().text);
}

// The pairs around each switch of notation matter most: 1e15 stays plain and 1e16 does not,
// 0.00001 stays plain and 0.000001 does not. Near 1234567890123456.7 doubles lie 0.25 apart, so
// the value held ends in .75 and is printed with .8.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatRealShortest,
    ::testing::Values(RealCase{"Zero", 0.0, "0.0"}, RealCase{"NegativeZero", -0.0, "-0.0"},
                      RealCase{"One", 1.0, "1.0"}, RealCase{"Hundred", 100.0, "100.0"},
                      RealCase{"Integral123", 123.0, "123.0"},
                      RealCase{"LargestPlain", 1e15, "1000000000000000.0"},
                      RealCase{"FirstExponent", 1e16, "1e16"}, RealCase{"Fraction", 12.5, "12.5"},
                      RealCase{"Half", 0.5, "0.5"}, RealCase{"SmallFraction", 0.001234, "0.001234"},
                      RealCase{"SmallestPlain", 0.00001, "0.00001"},
                      RealCase{"FirstNegativeExponent", 0.000001, "1e-6"},
                      RealCase{"ManyDigitsSmall", 1.5e-7, "1.5e-7"},
                      RealCase{"SmallestSubnormal", 5e-324, "5e-324"},
                      RealCase{"TwoToThe64", 18446744073709551616.0, "1.8446744073709552e19"},
                      RealCase{"Largest", 1.7976931348623157e308, "1.7976931348623157e308"},
                      RealCase{"Negative", -2.5, "-2.5"},
                      RealCase{"PlainWithSixteenDigits", 1234567890123456.7, "1234567890123456.8"},
                      RealCase{"Tenth", 0.1, "0.1"},
                      RealCase{"WidenedFloatTenth", static_cast<double>(0.1f),
                               "0.10000000149011612"}),
    [](const ::testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

TEST(RealLayout, IsAParameterOfTheSameDigits) {
  RealLayout server{-6, 12, true, false};
  // The argument is a float, so eight digits identify it; widened to double first, it would need
  // more, as WidenedFloatTenth shows for 0.1f.
  EXPECT_EQ(format_shortest(shortest_digits(3.4028234663852886e38f), server), "3.4028235e+38");
  EXPECT_EQ(format_shortest(shortest_digits(1e-7f), server), "1e-7");
  EXPECT_EQ(format_shortest(shortest_digits(0.5f), server), "0.5");
  EXPECT_EQ(format_shortest(shortest_digits(2.0f), server), "2");
  EXPECT_EQ(format_shortest(shortest_digits(0.0f), server), "0");
}

TEST(JsonNumbers, FromIntegersAndReals) {
  // The magnitude of this minimum does not fit in an int64, so negating it before printing would
  // overflow.
  EXPECT_EQ(json_number_from_i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(json_number_from_i64(0), "0");
  EXPECT_EQ(json_number_from_f64(1e20), "1e20");
  // JSON has no spelling for NaN or infinity, so no number comes back.
  EXPECT_FALSE(json_number_from_f64(std::nan("")).has_value());
  EXPECT_FALSE(json_number_from_f64(-std::numeric_limits<double>::infinity()).has_value());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRoundTrips = 1'000'000;
#else
constexpr int kRoundTrips = 10'000'000;
#endif

TEST(FormatRealShortest, ReadsBackToTheSameBits) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < kRoundTrips; ++i) {
    // Random bits, not random values, reach all exponents, subnormals and both signs.
    double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    std::string text = format_real_shortest(x);
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    // Comparing bits also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << text;
  }
}

}  // namespace
}  // namespace keldorn::sql

/*
 * Feeds ids, as JSON number text, to normalize_number_id and compares the returned key with the
 * row's. Ids of equal value in different notations share a key, so 1, 1.0 and 1e0 give "1", while
 * a fractional or out-of-range id gives nullopt.
 */
#include "keldorn-mcp/protocol/request_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace keldorn::mcp {
namespace {

struct IdCase {
  const char* name;
  const char* text;
  std::optional<std::string> key;

  friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class NumberIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(NumberIdTest, NormalisesOrRefuses) {
  EXPECT_EQ(normalize_number_id(GetParam().text), GetParam().key);
}

// A plain integer may span the signed and unsigned 64-bit ranges, but one written with a point or
// exponent must not exceed 2^53 - 1: 9007199254740992 passes, 9007199254740992.0 does not. A bare
// -0 keeps its sign while -0.0 becomes 0, and 1e-400 is refused, not rounded to 0.
INSTANTIATE_TEST_SUITE_P(
    Ids, NumberIdTest,
    ::testing::Values(IdCase{"Integer", "1", "1"}, IdCase{"IntegralFraction", "1.0", "1"},
                      IdCase{"Exponent", "1e0", "1"}, IdCase{"LargeExponent", "1e3", "1000"},
                      IdCase{"NegativeExponent", "-2.5e1", "-25"},
                      IdCase{"MinusZeroKeptAsSent", "-0", "-0"},
                      IdCase{"MinusZeroFraction", "-0.0", "0"}, IdCase{"ZeroExponent", "0e7", "0"},
                      IdCase{"Fraction", "1.5", std::nullopt},
                      IdCase{"TwoPow53AsFraction", "9007199254740992.0", std::nullopt},
                      IdCase{"TwoPow53AsInteger", "9007199254740992", "9007199254740992"},
                      IdCase{"MaxSafeAsFraction", "9007199254740991.0", "9007199254740991"},
                      IdCase{"UnsignedMax", "18446744073709551615", "18446744073709551615"},
                      IdCase{"BeyondUnsigned", "18446744073709551616", std::nullopt},
                      IdCase{"SignedMin", "-9223372036854775808", "-9223372036854775808"},
                      IdCase{"BelowSignedMin", "-9223372036854775809", std::nullopt},
                      IdCase{"Huge", "1e300", std::nullopt},
                      IdCase{"Underflow", "1e-400", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::mcp

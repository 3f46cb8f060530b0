/*
 * Checks the configuration rules and the texts built around them. A table of single changes to the
 * L2 defaults runs through validate_config, which either accepts or reports its first failure. The
 * other tests pin the display and debug forms of errors, the predicates that tell which form an
 * index takes at a given size, and the shortest-digit number printing used in messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lorix-ann/lorix_config.h"
#include "lorix-ann/number_text.h"

namespace keldorn::lorix_ann {
namespace {

// Each case changes a fresh set of defaults, so cases cannot affect one another. The lambdas
// capture nothing, which is what lets them convert to a plain function pointer. The kind is read
// for refused cases only.
struct ConfigCase {
  const char* name;
  void (*mutate)(LorixConfig&);
  const char* error;  // nullptr: accepted
  LorixErrorKind kind = LorixErrorKind::InvalidInput;
};

// Negative zero compares equal to zero and passes the lower bounds, while NaN fails every ordered
// comparison and has to be refused. Cases with two wrong fields are there to fix the order of the
// checks.
const ConfigCase kConfigCases[] = {
    {"Defaults", [](LorixConfig&) {}, nullptr},
    {"MRandomTwo", [](LorixConfig& c) { c.m_random = 2; },
     "m_random must be 0 or an even value of at least 4"},
    {"MRandomZero", [](LorixConfig& c) { c.m_random = 0; }, nullptr},
    {"MRandomFour", [](LorixConfig& c) { c.m_random = 4; }, nullptr},
    {"MRandomSix", [](LorixConfig& c) { c.m_random = 6; }, nullptr},
    {"MRandomFive", [](LorixConfig& c) { c.m_random = 5; },
     "m_random must be 0 or an even value of at least 4"},
    {"SigmasBothOne",
     [](LorixConfig& c) {
       // Both ends of the range and equality between the two thresholds are allowed.
       c.sigma_low = 1.0f;
       c.sigma_high = 1.0f;
     },
     nullptr},
    {"SigmaLowAboveHigh",
     [](LorixConfig& c) {
       // Each value alone lies within 0 to 1, so only their order can cause the refusal.
       c.sigma_low = 0.5f;
       c.sigma_high = 0.4f;
     },
     "selectivity thresholds must satisfy 0 <= sigma_low <= sigma_high <= 1"},
    {"SigmaLowNegativeZero", [](LorixConfig& c) { c.sigma_low = -0.0f; }, nullptr},
    {"SigmaHighNaN", [](LorixConfig& c) { c.sigma_high = NAN; },
     "selectivity thresholds must satisfy 0 <= sigma_low <= sigma_high <= 1"},
    {"VamanaAlphaBelowOne", [](LorixConfig& c) { c.vamana_alpha = 0.999f; },
     "vamana_alpha must be finite and at least 1"},
    {"AlphaNaN", [](LorixConfig& c) { c.alpha = NAN; }, "alpha must be finite and nonnegative"},
    {"AlphaNegativeZero", [](LorixConfig& c) { c.alpha = -0.0f; }, nullptr},
    {"BetaInfinite", [](LorixConfig& c) { c.beta = INFINITY; },
     "beta must be finite and nonnegative"},
    {"EpsilonNegative", [](LorixConfig& c) { c.epsilon = -0.1f; },
     "epsilon must be finite and nonnegative"},
    {"GraphExpansionZero", [](LorixConfig& c) { c.graph_expansion = 0; },
     "graph_expansion must be greater than zero"},
    {"RankingLimitAtMaximum", [](LorixConfig& c) { c.cross_cell_exact_ranking_limit = 8192; },
     nullptr},
    {"RankingLimitAboveMaximum", [](LorixConfig& c) { c.cross_cell_exact_ranking_limit = 8193; },
     "cross_cell_exact_ranking_limit must be between 0 and 8192"},
    {"MLocalAndBeamWidthZero",
     [](LorixConfig& c) {
       // Both fields are wrong; the message must name m_local, which is checked first.
       c.m_local = 0;
       c.beam_width = 0;
     },
     "m_local must be greater than zero"},
    {"BeamWidthZero", [](LorixConfig& c) { c.beam_width = 0; },
     "beam_width must be greater than zero"},
    {"MGreedyTwoToThe32", [](LorixConfig& c) { c.m_greedy = std::uint64_t{1} << 32; },
     "m_greedy=4294967296 exceeds the maximum representable graph parameter 4294967295",
     LorixErrorKind::Overflow},
    {"MLocalBeforeBeamWidthOverflow",
     [](LorixConfig& c) {
       // Again two failures at once, this time 2^33 and 2^32 against a largest value of 2^32 - 1.
       // The text must carry the m_local value, 8589934592.
       c.m_local = std::uint64_t{1} << 33;
       c.beam_width = std::uint64_t{1} << 32;
     },
     "m_local=8589934592 exceeds the maximum representable graph parameter 4294967295",
     LorixErrorKind::Overflow},
    {"MGreedyAtMaximum", [](LorixConfig& c) { c.m_greedy = 4294967295ULL; }, nullptr},
};

class ValidateConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ValidateConfigTest, AcceptsOrReportsTheFirstFailure) {
  auto config = default_config(LorixMetric::L2);
  // The change is applied after the defaults are complete, so every field the case leaves alone
  // keeps a valid value.
  GetParam().mutate(config);
  const auto result = validate_config(config);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error().display();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), GetParam().kind);
    EXPECT_EQ(result.error().message(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LorixErrorTest, DisplayAndDebugForms) {
  EXPECT_EQ(LorixError::invalid_input("x").display(), "invalid input: x");
  EXPECT_EQ(LorixError::invalid_format("y").display(), "invalid format: y");
  EXPECT_EQ(LorixError::overflow("z").display(), "overflow: z");
  // The debug form quotes the message and escapes quotes inside it; passing true spreads it over
  // lines, indented by four spaces and with a trailing comma.
  EXPECT_EQ(LorixError::invalid_input("say \"hi\"").debug(), "InvalidInput(\"say \\\"hi\\\"\")");
  EXPECT_EQ(LorixError::overflow("z").debug(true), "Overflow(\n    \"z\",\n)");
  // The length of 3 is given because a string made from the bare literal would stop at the zero
  // byte and never test its escape.
  EXPECT_EQ(LorixError::invalid_input(std::string("a\0b", 3)).debug(), "InvalidInput(\"a\\0b\")");
}

TEST(LorixConfigTest, FormsUnderTheDefaults) {
  const auto l2 = default_config(LorixMetric::L2);
  // The change of form lies exactly between 20000 and 20001 points, and SQ8 codes must appear at
  // the same step as the graph. Binary codes and global traversal stay off until configured.
  EXPECT_TRUE(is_scan_only(l2, 20000));
  EXPECT_FALSE(is_scan_only(l2, 20001));
  EXPECT_FALSE(has_sq8_codes(l2, 20000));
  EXPECT_TRUE(has_sq8_codes(l2, 20001));
  EXPECT_FALSE(has_binary_words(l2));
  EXPECT_FALSE(uses_global_traversal(l2, 100000, 10));
  // Inner stays scan-only at a size fifty times the L2 threshold, and so never has SQ8 codes.
  const auto inner = default_config(LorixMetric::Inner);
  EXPECT_TRUE(is_scan_only(inner, 1000000));
  EXPECT_FALSE(has_sq8_codes(inner, 1000000));
}

// The text is already printed when the case is built, so one table can mix float and double
// arguments and both printing functions; the test body only compares.
struct NumberCase {
  const char* name;
  std::string text;
  std::string expected;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, PrintsShortestDigits) {
  EXPECT_EQ(GetParam().text, GetParam().expected);
}

// The float 0.1f must print as 0.1: widened to double first, it would show digits such as
// 0.10000000149011612. In the same way 1e30f prints its one significant digit padded with zeros,
// not the exact stored value. Negative zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTextTest,
    ::testing::Values(
        NumberCase{"BoundOfDim384", exponent_number(std::sqrt(3.4028234663852886e38 / (384 * 8.0))),
                   "3.328197606008335e17"},
        NumberCase{"SmallExponent", exponent_number(0.00025), "2.5e-4"},
        NumberCase{"ExponentZero", exponent_number(1.5), "1.5e0"},
        NumberCase{"PlainFloat", plain_number(0.1f), "0.1"},
        NumberCase{"PlainLargeFloat", plain_number(1e30f), "1000000000000000000000000000000"},
        NumberCase{"PlainNegativeZero", plain_number(-0.0f), "-0"},
        NumberCase{"PlainDouble", plain_number(1.0002), "1.0002"},
        NumberCase{"NaN", plain_number(std::numeric_limits<float>::quiet_NaN()), "NaN"},
        NumberCase{"Infinity", plain_number(INFINITY), "inf"},
        NumberCase{"NegativeInfinity", exponent_number(-INFINITY), "-inf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::lorix_ann

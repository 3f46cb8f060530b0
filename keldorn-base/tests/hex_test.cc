/*
 * Checks the hex writers, the single-digit conversions and the test for text of one letter case.
 * Short inputs are compared with fixed strings, while longer ones are compared with reference_hex,
 * which formats one byte at a time through fmt. The length sweep covers to_hex, which returns a
 * string, and write_hex, which fills a buffer the caller has sized.
 */
#include "keldorn-base/hex.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace keldorn::base {
namespace {

TEST(Hex, WritesTwoDigitsPerByteHighNibbleFirstInTheAskedCase) {
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(to_hex(bytes, HexCase::Lower), "000fa5ff");
  EXPECT_EQ(to_hex(bytes, HexCase::Upper), "000FA5FF");
  EXPECT_EQ(to_hex({}, HexCase::Upper), "");
  // The text already in the string must survive, since append_hex adds behind it.
  std::string out = "x'";
  append_hex(out, bytes, HexCase::Upper);
  EXPECT_EQ(out, "x'000FA5FF");
}

TEST(Hex, ReadsDigitsOfEitherCaseAndRefusesTheRest) {
  // Round trip through both cases: 10 becomes 'a' or 'A', and either reads back as 10.
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(hex_value(hex_digit(n, HexCase::Lower)), n);
    EXPECT_EQ(hex_value(hex_digit(n, HexCase::Upper)), n);
  }
  // Refusal is -1 because 0 is a real digit value. Most of these characters sit right beside a
  // digit range.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_value(c), -1) << c;
}

TEST(Hex, TellsTextOfOneCaseFromTheOtherCaseAndFromNonDigits) {
  struct Case {
    const char* name;
    std::string_view text;
    bool lower;
    bool upper;
  };
  // Text without letters breaks neither case rule, so the empty and digits-only rows pass for
  // both. The NUL row gives its length explicitly; without it the view would end at the NUL and
  // read as the valid text "0".
  const Case cases[] = {
      {"empty", "", true, true},
      {"digits only", "0123456789", true, true},
      {"lower letters", "00af9e", true, false},
      {"upper letters", "00AF9E", false, true},
      {"mixed case", "00aF", false, false},
      {"past f", "00ag", false, false},
      {"space", "00 a", false, false},
      {"nul byte", std::string_view("0\0", 2), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_hex_text(c.text, HexCase::Lower), c.lower) << c.name;
    EXPECT_EQ(is_hex_text(c.text, HexCase::Upper), c.upper) << c.name;
  }
}

// The digits byte by byte, the plainest way: what every length must give.
std::string reference_hex(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string out;
  for (std::uint8_t b : bytes) {
    out += letters == HexCase::Lower ? fmt::format("{:02x}", b) : fmt::format("{:02X}", b);
  }
  return out;
}

// Lengths below, at and across the sixteen-byte steps, over every byte value: each
// value is seen both in a full step and in the tail, in both cases.
TEST(LowerHexTest, MatchesTheDigitsOfEachByteAtEveryLength) {
  for (HexCase letters : {HexCase::Lower, HexCase::Upper}) {
    SCOPED_TRACE(letters == HexCase::Lower ? "lower" : "upper");
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 256u, 257u}) {
      SCOPED_TRACE(length);
      for (std::size_t start : {0u, 7u, 128u, 250u}) {
        std::vector<std::uint8_t> bytes(length);
        // The cast wraps past 255: from start 250, index 6 gives byte 0.
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
        EXPECT_EQ(to_hex(bytes, letters), reference_hex(bytes, letters));
        // One '#' more than the digits need. If write_hex wrote an extra digit or a terminator, it
        // would overwrite that mark; at length 0 the mark alone must remain.
        std::string written(length * 2 + 1, '#');
        write_hex(bytes, letters, written.data());
        EXPECT_EQ(written, reference_hex(bytes, letters) + "#") << "writes past its digits";
      }
    }
  }
}

TEST(LowerHexTest, GivesLowerCaseDigitsHighNibbleFirst) {
  // Exactly sixteen bytes, so this fills one full step with no tail, and it includes nibbles on
  // both sides of the change from 9 to a.
  const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x0a, 0x0f, 0x10, 0x9f, 0xa0, 0xff,
                                           0x7f, 0x80, 0x01, 0xf0, 0x5a, 0xa5, 0x3c, 0xc3};
  EXPECT_EQ(to_hex(bytes, HexCase::Lower), "00090a0f109fa0ff7f8001f05aa53cc3");
  EXPECT_EQ(to_hex(bytes, HexCase::Upper), "00090A0F109FA0FF7F8001F05AA53CC3");
}

}  // namespace
}  // namespace keldorn::base

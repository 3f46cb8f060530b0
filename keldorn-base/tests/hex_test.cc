#include "keldorn-base/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace keldorn::base {
namespace {

TEST(Hex, WritesTwoDigitsPerByteHighNibbleFirstInTheAskedCase) {
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(to_hex(bytes, HexCase::Lower), "000fa5ff");
  EXPECT_EQ(to_hex(bytes, HexCase::Upper), "000FA5FF");
  EXPECT_EQ(to_hex({}, HexCase::Upper), "");
  std::string out = "x'";
  append_hex(out, bytes, HexCase::Upper);
  EXPECT_EQ(out, "x'000FA5FF");
}

TEST(Hex, ReadsDigitsOfEitherCaseAndRefusesTheRest) {
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(hex_value(hex_digit(n, HexCase::Lower)), n);
    EXPECT_EQ(hex_value(hex_digit(n, HexCase::Upper)), n);
  }
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_value(c), -1) << c;
}

}  // namespace
}  // namespace keldorn::base

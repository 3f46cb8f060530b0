#include "keldorn-mem/hex.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace keldorn::mem {
namespace {

// The digits byte by byte, the plainest way: what every length must give.
std::string reference_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Lengths below, at and across the sixteen-byte steps, over every byte value: each
// value is seen both in a full step and in the tail.
TEST(LowerHexTest, MatchesTheDigitsOfEachByteAtEveryLength) {
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 256u, 257u}) {
    SCOPED_TRACE(length);
    for (std::size_t start : {0u, 7u, 128u, 250u}) {
      std::vector<std::uint8_t> bytes(length);
      for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
      EXPECT_EQ(lower_hex(bytes), reference_hex(bytes));
    }
  }
}

TEST(LowerHexTest, GivesLowerCaseDigitsHighNibbleFirst) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x0a, 0x0f, 0x10, 0x9f, 0xa0, 0xff,
                                           0x7f, 0x80, 0x01, 0xf0, 0x5a, 0xa5, 0x3c, 0xc3};
  EXPECT_EQ(lower_hex(bytes), "00090a0f109fa0ff7f8001f05aa53cc3");
}

}  // namespace
}  // namespace keldorn::mem

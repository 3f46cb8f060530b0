#include "keldorn-base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace keldorn::base {
namespace {

TEST(Ascii, CaseMapsTouchOnlyAsciiLettersInEveryPosition) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string upper = ascii_upper(std::string_view(all));
  const std::string lower = ascii_lower(std::string_view(all));
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(upper[b], (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(lower[b], (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(Ascii, EqualityIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(ascii_iequals("Excluded", "excluded"));
  EXPECT_FALSE(ascii_iequals("excluded", "excludes"));
  EXPECT_FALSE(ascii_iequals("new", "news"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace keldorn::base

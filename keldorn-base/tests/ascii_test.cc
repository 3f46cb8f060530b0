/*
 * Checks the ASCII character classes, the three white-space sets, the case mappings and case-blind
 * equality, at the edges of ranges and, for the classes and mappings, over all 256 byte values.
 * Bytes are listed as unsigned char or int and cast to char just before the call, so values from
 * 0x80 up arrive negative where char is signed. Expected results come from tables or plain loops,
 * not from the functions under test. The static_assert checks run at compile time, so the
 * functions they call must stay constexpr.
 */
#include "keldorn-base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace keldorn::base {
namespace {

// Scanners call the classes in constant expressions too.
static_assert(is_ascii_digit('7') && !is_ascii_letter('7') && is_ascii_alnum('q'));

// Pairs the ends of each range with the bytes just outside it: '/' and ':' flank the digits, '@'
// and '[' the capitals, '`' and '{' the small letters.
TEST(Ascii, ClassesStopAtTheBytesBesideEachRange) {
  struct Case {
    // Unsigned, because 0x80 and 0xFF in a braced initialiser would be a narrowing error for a
    // signed char.
    unsigned char byte;
    bool digit;
    bool letter;
  };
  constexpr Case kCases[] = {
      {'/', false, false},  {'0', true, false},   {'9', true, false},   {':', false, false},
      {'@', false, false},  {'A', false, true},   {'Z', false, true},   {'[', false, false},
      {'`', false, false},  {'a', false, true},   {'z', false, true},   {'{', false, false},
      {0x00, false, false}, {0x7F, false, false}, {0x80, false, false}, {0xFF, false, false},
  };
  for (const Case& c : kCases) {
    const char ch = static_cast<char>(c.byte);
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(is_ascii_digit(ch), c.digit);
    EXPECT_EQ(is_ascii_letter(ch), c.letter);
    EXPECT_EQ(is_ascii_alnum(ch), c.digit || c.letter);
  }
}

TEST(Ascii, ClassesHoldExactlyTheirSixtyTwoCharacters) {
  constexpr std::string_view kDigits = "0123456789";
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // A string_view made from a literal leaves out the closing NUL, so byte 0 is not found and
    // counts as no digit.
    const bool digit = kDigits.find(c) != std::string_view::npos;
    const bool letter = kLetters.find(c) != std::string_view::npos;
    EXPECT_EQ(is_ascii_digit(c), digit) << b;
    EXPECT_EQ(is_ascii_letter(c), letter) << b;
    EXPECT_EQ(is_ascii_alnum(c), digit || letter) << b;
  }
}

TEST(Ascii, DigitTextsNeedAtLeastOneDigitAndNothingElse) {
  struct Case {
    std::string_view text;
    bool digits;
  };
  constexpr Case kCases[] = {
      {"", false},   {"0", true},   {"0123456789", true}, {"12a", false}, {"+1", false},
      {"-1", false}, {" 1", false}, {"1 ", false},        {"1.5", false}, {"\xD9\xA1", false},
      {"/", false},  {":", false},  {"007", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_ascii_digits(c.text), c.digits);
  }
  static_assert(is_ascii_digits("42") && !is_ascii_digits(""));
}

TEST(Ascii, EachWhiteSpaceSetHoldsExactlyItsBytes) {
  struct Case {
    unsigned char byte;
    bool c_locale;  // is_ascii_space
    bool no_vtab;   // is_ascii_space_no_vtab
    bool json;      // is_json_space
  };
  // Vertical tab and form feed tell the sets apart: the first set takes both, the second only form
  // feed, JSON neither.
  constexpr Case kCases[] = {
      {' ', true, true, true},     {'\t', true, true, true},    {'\n', true, true, true},
      {'\v', true, false, false},  {'\f', true, true, false},   {'\r', true, true, true},
      {0x00, false, false, false}, {0x1C, false, false, false}, {0x1D, false, false, false},
      {0x1E, false, false, false}, {0x1F, false, false, false}, {'a', false, false, false},
      {0x85, false, false, false}, {0xA0, false, false, false}, {0xFF, false, false, false},
  };
  for (const Case& c : kCases) {
    const char ch = static_cast<char>(c.byte);
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(is_ascii_space(ch), c.c_locale);
    EXPECT_EQ(is_ascii_space_no_vtab(ch), c.no_vtab);
    EXPECT_EQ(is_json_space(ch), c.json);
  }
}

TEST(Ascii, CaseMapsTouchOnlyAsciiLettersInEveryPosition) {
  std::string all;
  // Byte b lands at index b, so the loop below can compare by position. Byte 0 comes first, so a
  // mapping that stopped at a NUL would return nothing.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string upper = ascii_upper(std::string_view(all));
  const std::string lower = ascii_lower(std::string_view(all));
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Small letters lie 32 above their capitals: 'a' is 97 and must become 65, 'A'.
    EXPECT_EQ(upper[b], (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(lower[b], (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(Ascii, EqualityIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(ascii_iequals("Excluded", "excluded"));
  EXPECT_FALSE(ascii_iequals("excluded", "excludes"));
  EXPECT_FALSE(ascii_iequals("new", "news"));
  // The second bytes, 0x89 and 0xA9, differ only in bit 0x20, as ASCII cases do. A comparison that
  // masked that bit without checking for a letter would call them equal.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace keldorn::base

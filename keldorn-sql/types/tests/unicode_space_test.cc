/*
 * Checks white space handling in UTF-8 text: trimming both ends, testing for blank text, and
 * measuring the space character at a byte position. One table serves both trimming and blankness,
 * so the two must agree on each of its rows. Malformed sequences stand in the tables as content,
 * not as space.
 */
#include "keldorn-sql/types/unicode_space.h"

#include <gtest/gtest.h>

#include <string>

namespace keldorn::sql::parser {
namespace {

struct TrimCase {
  // Becomes the suffix of the test's name, so it must be unique in its table and keep to letters,
  // digits and underscores, as gtest requires.
  const char* name;
  std::string_view text;
  std::string_view trimmed;
};

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesOnlyOuterWhiteSpace) {
  EXPECT_EQ(trim_unicode(GetParam().text), GetParam().trimmed);
}

TEST_P(TrimWhiteSpace, HasContentExactlyWhenTrimmingLeavesSomething) {
  EXPECT_EQ(is_blank(GetParam().text), GetParam().trimmed.empty());
}

// U+3000 is E3 80 80, so E3 80 is a space cut short and must stay. C0 A0 and E0 80 A0 are overlong
// forms of U+0020; a decoder that accepted them would trim them away, the second one from the
// back.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"AsciiAround", " a b\t", "a b"},
                      TrimCase{"OnlySpaces", " \u3000\u00a0\n", ""},
                      TrimCase{"WideSpacesAround", "\u2028x\u202f", "x"},
                      TrimCase{"NelIsSpace", "\u0085x", "x"},
                      TrimCase{"OghamAndMathSpacesAround", "\u1680x\u205f", "x"},
                      TrimCase{"ZeroWidthIsNotSpace", "\u200bx", "\u200bx"},
                      TrimCase{"InvalidUtf8Kept", "\xff ", "\xff"},
                      TrimCase{"TruncatedSequenceKept", " \xe3\x80", "\xe3\x80"},
                      TrimCase{"OverlongSpaceIsNotSpace", "\xc0\xa0", "\xc0\xa0"},
                      TrimCase{"TrailingOverlongSpaceKept", "x\xe0\x80\xa0", "x\xe0\x80\xa0"},
                      TrimCase{"ContentAfterManySpaces", "\u3000\u3000\u3000\t\t\t \u2029z", "z"},
                      TrimCase{"TruncatedSequenceAlone", "\xe3\x80", "\xe3\x80"}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

// Every ASCII byte is decided without decoding; the answer must be the property's.
TEST(WhiteSpaceBytes, EveryAsciiByteAgreesWithTheProperty) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    // An ASCII space is one byte long, so the expected length is 1 or 0.
    EXPECT_EQ(unicode_space_at(text, 0), is_unicode_space(static_cast<char32_t>(c)) ? 1u : 0u)
        << "byte " << c;
  }
}

struct WhiteSpaceLengthCase {
  const char* name;
  std::string_view text;
  // A byte offset, which may fall inside a character or at the end of the text; both give length
  // 0.
  std::size_t pos;
  std::size_t length;
};

class WhiteSpaceLength : public ::testing::TestWithParam<WhiteSpaceLengthCase> {};

TEST_P(WhiteSpaceLength, GivesTheSpaceCharactersByteLength) {
  EXPECT_EQ(unicode_space_at(GetParam().text, GetParam().pos), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteSpaceLength,
    ::testing::Values(WhiteSpaceLengthCase{"NelIsTwoBytes", "\u0085", 0, 2},
                      WhiteSpaceLengthCase{"LoneNelByteIsNotSpace", "\x85", 0, 0},
                      WhiteSpaceLengthCase{"IdeographicSpaceAfterAWord", "a\u3000", 1, 3},
                      WhiteSpaceLengthCase{"ContinuationByteIsNotSpace", "\u3000", 1, 0},
                      WhiteSpaceLengthCase{"TruncatedSpaceIsNotSpace", "\xe3\x80", 0, 0},
                      WhiteSpaceLengthCase{"UnitSeparatorIsNotSpace", "\x1f", 0, 0},
                      WhiteSpaceLengthCase{"PastTheEnd", "a", 1, 0},
                      WhiteSpaceLengthCase{"Empty", "", 0, 0}),
    [](const ::testing::TestParamInfo<WhiteSpaceLengthCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::parser

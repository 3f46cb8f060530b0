/*
 * Runs one table of strings through trim_white_space and has_content, so that both are held to the
 * same idea of white space. A row gives the input and exactly what must remain of it.
 */
#include "keldorn-mem/white_space.h"

#include <gtest/gtest.h>

namespace keldorn::mem {
namespace {

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string_view trimmed;
};

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesOnlyOuterWhiteSpace) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
}

// Takes its expected answer from the trimmed column, so a row added for one function tests the
// other too.
TEST_P(TrimWhiteSpace, HasContentExactlyWhenTrimmingLeavesSomething) {
  EXPECT_EQ(has_content(GetParam().text), !GetParam().trimmed.empty());
}

// Malformed bytes count as content: \xe3\x80 is U+3000 without its last byte and must survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"AsciiAround", " a b\t", "a b"},
                      TrimCase{"OnlySpaces", " \u3000\u00a0\n", ""},
                      TrimCase{"WideSpacesAround", "\u2028x\u202f", "x"},
                      TrimCase{"NelIsSpace", "\u0085x", "x"},
                      TrimCase{"ZeroWidthIsNotSpace", "\u200bx", "\u200bx"},
                      TrimCase{"InvalidUtf8Kept", "\xff ", "\xff"},
                      TrimCase{"TruncatedSequenceKept", " \xe3\x80", "\xe3\x80"},
                      TrimCase{"OverlongSpaceIsNotSpace", "\xc0\xa0", "\xc0\xa0"},
                      TrimCase{"ContentAfterManySpaces", "\u3000\u3000\u3000\t\t\t \u2029z", "z"},
                      TrimCase{"TruncatedSequenceAlone", "\xe3\x80", "\xe3\x80"}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mem

/*
 * Runs each text in a table through debug_quoted as its own parameterised test and compares the
 * whole result, outer quotes included.
 */
#include "keldorn-base/debug_quoted.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn::base {
namespace {

struct QuotedCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class DebugQuotedTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(DebugQuotedTest, EscapesWhatCouldBeMisread) {
  EXPECT_EQ(debug_quoted(GetParam().text), GetParam().quoted);
}

// The s suffix keeps all three bytes of the NUL row; a plain literal would end at the NUL and
// leave just "a".
std::vector<QuotedCase> quoted_cases() {
  using namespace std::string_literals;
  return {
      {"Empty", "", R"("")"},
      {"Plain", "memories", R"("memories")"},
      {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"NamedControls", "\n\r\t", R"("\n\r\t")"},
      {"NulByName", "a\0b"s, R"("a\0b")"},
      {"OtherControlsAsHex", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"Utf8PassesThrough", "caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
  };
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, DebugQuotedTest, ::testing::ValuesIn(quoted_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::base

// Strict validation wherever a sequence stands, and the modes of the two readers that
// take malformed text their own way: the shape reading, which decodes any sequence of
// UTF-8's shape, and the replacement of a whole broken sequence by one U+FFFD, set
// against the maximal-subpart replacement on the same bytes.
#include "keldorn-base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::base {
namespace {

// Each sequence at every offset of an ASCII text longer than the sixteen- and
// eight-byte skips, so that a skip never steps over the byte that decides.
TEST(Utf8Validation, JudgesEachSequenceWhereverItStands) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"cut two bytes", "\xC3", false},
      {"cut four bytes", "\xF0\x9F\x98", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past the last code point", "\xF4\x90\x80\x80", false},
      {"invalid lead byte", "\xFF", false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0, 1, 7, 16, 17}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid)
            << c.name << " after " << before << " bytes, before " << after;
      }
    }
  }
  for (std::size_t n = 0; n <= 48; ++n) EXPECT_TRUE(is_valid_utf8(std::string(n, 'x'))) << n;
}

struct ReadingCase {
  const char* name;
  std::string_view bytes;
  // The character each reading takes at offset 0 and the bytes it spans; none when it
  // takes none.
  std::optional<char32_t> strict;
  std::optional<char32_t> shape;
  std::size_t shape_length;
};

TEST(Utf8Reading, StrictTakesValidCharactersAndShapeAnySequenceOfTheirShape) {
  const std::vector<ReadingCase> cases = {
      {"ascii", "a", U'a', U'a', 1},
      {"two bytes", "\xC3\xA9", U'\u00E9', U'\u00E9', 2},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', U'\U0001F600', 4},
      {"overlong slash", "\xC0\xAF", std::nullopt, U'/', 2},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt, U'/', 3},
      {"surrogate", "\xED\xA0\x80", std::nullopt, char32_t{0xD800}, 3},
      {"past the last code point", "\xF4\x90\x80\x80", std::nullopt, char32_t{0x110000}, 4},
      {"lead F7", "\xF7\xBF\xBF\xBF", std::nullopt, char32_t{0x1FFFFF}, 4},
      {"lone continuation", "\x80", std::nullopt, std::nullopt, 0},
      {"lead F8", "\xF8\x88\x80\x80\x80", std::nullopt, std::nullopt, 0},
      {"cut off", "\xE2\x82", std::nullopt, std::nullopt, 0},
      {"continuation missing", "\xE2\x82z", std::nullopt, std::nullopt, 0},
      {"no continuation", "\xE2\x28\xA1", std::nullopt, std::nullopt, 0},
  };
  for (const ReadingCase& c : cases) {
    const std::string text(c.bytes);
    std::size_t pos = 0;
    EXPECT_EQ(decode_utf8(text, pos), c.strict) << c.name;
    EXPECT_EQ(pos, c.strict ? c.bytes.size() : 0) << c.name;
    pos = 0;
    EXPECT_EQ(decode_utf8(text, pos, Utf8Reading::Shape), c.shape) << c.name;
    EXPECT_EQ(pos, c.shape_length) << c.name;
  }
  std::size_t past = 1;
  EXPECT_EQ(decode_utf8("a", past, Utf8Reading::Shape), std::nullopt);
  EXPECT_EQ(past, 1u);
}

struct LossyCase {
  const char* name;
  std::string_view bytes;
  std::string maximal_subpart;
  std::string whole_sequence;
};

TEST(Utf8Lossy, ReplacesEachSubpartOrEachWholeSequence) {
  const std::string_view r = "\xEF\xBF\xBD";
  const auto times = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += r;
    return out;
  };
  const std::vector<LossyCase> cases = {
      {"valid", "a\xC3\xA9", "a\xC3\xA9", "a\xC3\xA9"},
      {"lone continuation", "a\x80" "b", "a" + times(1) + "b", "a" + times(1) + "b"},
      {"two lone continuations", "\x80\x80", times(2), times(2)},
      {"cut off at the end", "a\xE2\x82", "a" + times(1), "a" + times(1)},
      {"broken before ascii", "\xE2\x28\xA1", times(1) + "(" + times(1), times(1) + "(" + times(1)},
      {"overlong", "\xC0\xAFx", times(2) + "x", times(1) + "x"},
      {"surrogate", "\xED\xA0\x80x", times(3) + "x", times(1) + "x"},
      {"past the last code point", "\xF4\x90\x80\x80", times(4), times(1)},
      {"lead F5", "\xF5\x80\x80\x80\x80", times(5), times(2)},
      {"lead F8", "\xF8\x80", times(2), times(2)},
      {"overlong then valid", "\xC1\xBF\xC3\xA9", times(2) + "\xC3\xA9", times(1) + "\xC3\xA9"},
  };
  for (const LossyCase& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.maximal_subpart) << c.name;
    EXPECT_EQ(decode_utf8_lossy(c.bytes, Utf8Replacement::WholeSequence), c.whole_sequence)
        << c.name;
  }
}

}  // namespace
}  // namespace keldorn::base

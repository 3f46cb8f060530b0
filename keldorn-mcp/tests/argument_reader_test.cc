/*
 * Pins how JSON arguments become integers, id lists and 32-bit floats, and the exact wording of
 * each refusal tested here. The integer tests feed JSON text through frame_json to the readers and
 * compare either the value or the message. The description, quoting and unknown-field tests cover
 * the pieces such messages are built from. The float tests work on number texts directly, in both
 * directions. Messages are compared whole, so changing a word in a reader means changing it here
 * as well.
 */
#include "keldorn-mcp/server/tool/argument_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "keldorn-mcp/server/tool/f32_number.h"
#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

using testing::frame_json;

struct IntegerCase {
  const char* json;
  std::optional<std::int64_t> value;  // none: refused with `message`
  const char* message;
  // GoogleTest calls this to print a failing case, which then shows its JSON text instead of the
  // raw bytes of the struct.
  friend void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.json; }
};

class SafeIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(SafeIntegerTest, ReadsByTheSafeIntegerRule) {
  auto read = read_safe_integer(frame_json(GetParam().json));
  if (GetParam().value) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, *GetParam().value);
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), GetParam().message);
  }
}

// What counts is the value, not the notation: 1.0 and 1e3 are integers, and 2.0000000000000001 is
// accepted because the nearest double is exactly 2. The range ends at 2^53 - 1 on both sides, so
// 9007199254740991 passes and 9007199254740992 does not, with or without ".0". A number that fails
// the rule gets the short message; a value that is no number at all is described by its type
// instead.
INSTANTIATE_TEST_SUITE_P(
    Rule, SafeIntegerTest,
    ::testing::Values(
        IntegerCase{"1.0", 1, nullptr}, IntegerCase{"1e3", 1000, nullptr},
        IntegerCase{"-0.0", 0, nullptr}, IntegerCase{"-0", 0, nullptr},
        IntegerCase{"2.0000000000000001", 2, nullptr},
        IntegerCase{"9007199254740991", 9007199254740991, nullptr},
        IntegerCase{"-9007199254740991", -9007199254740991, nullptr},
        IntegerCase{"2.5", std::nullopt, "expected an integer"},
        IntegerCase{"9007199254740992", std::nullopt, "expected an integer"},
        IntegerCase{"-9007199254740992", std::nullopt, "expected an integer"},
        IntegerCase{"9007199254740992.0", std::nullopt, "expected an integer"},
        IntegerCase{"18446744073709551616", std::nullopt, "expected an integer"},
        IntegerCase{"1e400", std::nullopt, "expected an integer"},
        IntegerCase{R"("5")", std::nullopt, R"(invalid type: string "5", expected a JSON number)"},
        IntegerCase{"null", std::nullopt, "invalid type: null, expected a JSON number"},
        IntegerCase{"true", std::nullopt, "invalid type: boolean `true`, expected a JSON number"},
        IntegerCase{"[1]", std::nullopt, "invalid type: sequence, expected a JSON number"},
        IntegerCase{"{}", std::nullopt, "invalid type: map, expected a JSON number"}));

// The u32 reader has two stages with their own messages: 7.5 is no integer, while -1 and
// 4294967296 (2^32) are integers outside the range. The nullable reader accepts null and names it
// in its refusal.
TEST(ArgumentReaderTest, NullableIntegerAndU32) {
  EXPECT_EQ(read_nullable_safe_integer(frame_json("null")).value(), std::nullopt);
  EXPECT_EQ(read_nullable_safe_integer(frame_json("1.5")).error(), "expected an integer or null");
  EXPECT_EQ(read_u32(frame_json("4294967295")).value(), 4294967295u);
  EXPECT_EQ(read_u32(frame_json("4294967296")).error(), "integer is out of u32 range");
  EXPECT_EQ(read_u32(frame_json("-1")).error(), "integer is out of u32 range");
  EXPECT_EQ(read_u32(frame_json("7.5")).error(), "expected an integer");
}

TEST(ArgumentReaderTest, IdListChecksEveryTypeBeforeAnyValue) {
  // The 1.5 stands first and is bad too, yet the string behind it is reported, because a wrong
  // type anywhere outranks a wrong value.
  EXPECT_EQ(read_safe_integer_list(frame_json(R"([1.5, "x"])")).error(),
            R"(invalid type: string "x", expected a JSON number)");
  EXPECT_EQ(read_safe_integer_list(frame_json("[1, 1.5]")).error(), "expected an integer");
  EXPECT_EQ(read_safe_integer_list(frame_json("7")).error(),
            "invalid type: number, expected a sequence");
  // Equal ids survive the reading, here 3 and 3.0 as two entries; refusing duplicates is left to
  // validate_atom_ids.
  EXPECT_EQ(read_safe_integer_list(frame_json("[3, 3.0, 1e0]")).value(),
            (std::vector<std::int64_t>{3, 3, 1}));
}

TEST(ArgumentReaderTest, DescribesValuesPlainOrTyped) {
  auto typed = [](const char* json) {
    return describe_value(frame_json(json), ValueDescription::Typed);
  };
  EXPECT_EQ(describe_value(frame_json("5"), ValueDescription::Plain), "number");
  EXPECT_EQ(typed("-5"), "integer `-5`");
  // This is 2^64 - 1, beyond a signed 64-bit integer, and must still be described as an integer
  // with all its digits.
  EXPECT_EQ(typed("18446744073709551615"), "integer `18446744073709551615`");
  // The text comes from the value, so the trailing zero of 0.50 is lost, while 5.0 keeps its ".0"
  // and cannot be mistaken for an integer.
  EXPECT_EQ(typed("0.50"), "floating point `0.5`");
  EXPECT_EQ(typed("5.0"), "floating point `5.0`");
  EXPECT_EQ(typed("null"), "null");
  EXPECT_EQ(typed("false"), "boolean `false`");
}

TEST(ArgumentReaderTest, QuotesStringsAsLiterals) {
  EXPECT_EQ(quoted_literal("a\"b\\c\td\re\nf"), R"("a\"b\\c\td\re\nf")");
  // The length is passed because a string built from the bare literal would end at the zero
  // character.
  EXPECT_EQ(quoted_literal(std::string("x\0y", 3)), R"("x\0y")");
  // Control characters without a short escape are written by code point, so U+0085, two bytes in
  // UTF-8, gives one escape. The printable é passes through unchanged.
  EXPECT_EQ(quoted_literal("\x01\x7f\u0085é"), "\"\\u{1}\\u{7f}\\u{85}é\"");
}

TEST(ArgumentReaderTest, UnknownFieldListsTheExpectedNames) {
  std::string_view one[] = {"ids"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_field("id", one), "unknown field `id`, expected `ids`");
  EXPECT_EQ(unknown_field("x", two), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_field("x", three), "unknown field `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
}

TEST(F32NumberTest, WritesTheShortestTextWithItsExponentRule) {
  float largest = std::numeric_limits<float>::max();
  EXPECT_EQ(f32_text(largest), "3.4028235e+38");
  EXPECT_EQ(f32_text(-largest), "-3.4028235e+38");
  EXPECT_EQ(f32_text(0.0f), "0.0");
  EXPECT_EQ(f32_text(1.0f), "1.0");
  EXPECT_EQ(f32_text(0.45f), "0.45");
  // These four lines fix where the notation changes: 1e-6 and 1e12 are still written out, 1e-7 and
  // 1e13 take an exponent.
  EXPECT_EQ(f32_text(1e-6f), "0.000001");
  EXPECT_EQ(f32_text(1e-7f), "1e-7");
  EXPECT_EQ(f32_text(1e12f), "1000000000000.0");
  EXPECT_EQ(f32_text(1e13f), "1e+13");
  // JSON has no notation for NaN or infinity, so both become null.
  EXPECT_TRUE(f32_json(NAN).is_null());
  EXPECT_TRUE(f32_json(INFINITY).is_null());
}

TEST(F32NumberTest, ReadsEveryTextThroughTheNearestDouble) {
  // 2^60 + 2^36 + 1: its double drops the last 1 and lands halfway between two floats,
  // where ties go to the even one; the decimal rounded straight to a float goes up.
  EXPECT_EQ(f32_from_number_text("1152921573326323713"), 1152921504606846976.0f);
  EXPECT_EQ(f32_text(f32_from_number_text("1152921573326323713")), "1.1529215e+18");
  EXPECT_EQ(f32_from_number_text("-1152921573326323713"), -1152921504606846976.0f);
  EXPECT_EQ(f32_from_number_text("18446744073709551617"), 18446744073709551616.0f);
  // 2^24 + 1 fits a double exactly but lies halfway between two floats, and the tie goes to the
  // even one, 2^24.
  EXPECT_EQ(f32_from_number_text("16777217"), 16777216.0f);
  // Comparing with 0.0f would not notice a lost sign, since -0.0 equals 0.0.
  EXPECT_TRUE(std::signbit(f32_from_number_text("-0")));
  // Far below the range without an exponent is still zero, not infinite.
  EXPECT_EQ(f32_from_number_text("0." + std::string(400, '0') + "1"), 0.0f);
  EXPECT_TRUE(std::isinf(f32_from_number_text("1" + std::string(400, '0'))));
  EXPECT_EQ(f32_from_number_text("1.50"), 1.5f);
  EXPECT_EQ(f32_from_number_text("1e2"), 100.0f);
  // 1e39 is finite as a double and overflows only on the way to a float, whereas -1e400 already
  // overflows as a double. Both must end up infinite.
  EXPECT_TRUE(std::isinf(f32_from_number_text("1e39")));
  EXPECT_TRUE(std::isinf(f32_from_number_text("-1e400")));
  EXPECT_EQ(f32_from_number_text("1e-400"), 0.0f);
  EXPECT_EQ(f32_from_number_text("3.4028235e+38"), std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace keldorn::mcp

/*
 * Fixes the byte format of index and row keys and how strictly it is read back. Encoding is
 * compared with literal hex, so a change to the layout fails here even if encoder and decoder
 * still agree with each other. Decoding is then fed bytes the encoder would not write: padded
 * integers and oversized dates that must be accepted, and malformed keys that must fail with an
 * exact message. The last test covers collation, where different values are meant to share one
 * key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {
namespace {

using testing::hex;
using testing::to_hex;

constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

ByteBuffer key_of(const Value& v) {
  ByteBuffer out;
  encode_key_value(v, out);
  return out;
}

// Encodes under a collation, unlike key_of, which keeps every difference between values.
ByteBuffer collated_key(const Value& v, Collation c) {
  ByteBuffer out;
  encode_key_value_collated(v, c, out);
  return out;
}

// The expected bytes include the leading type tag.
struct KeyCase {
  Value value;
  const char* bytes;
};

TEST(KeyEncoding, ReproducesTheByteExamples) {
  std::uint8_t zero[] = {0x00};
  // Reals are written so that byte order follows numeric order: a positive one has its sign bit
  // flipped (1.0 is 3F F0 .. and becomes BF F0 ..), a negative one has all bits inverted (-1.0 is
  // BF F0 .. and becomes 40 0F FF ..). Text, blobs and vectors end in 00, and a zero byte inside
  // them is written 00 FF, so the blob {00} is 01 00 FF 00. The vector unescapes to a two-byte
  // count, 01 00, followed by the little-endian float 00 00 80 3F. Dates use the integer form
  // under their own tag.
  const std::vector<KeyCase> cases = {
      {Value::integer(0), "04 80"},
      {Value::integer(1), "04 81 01"},
      {Value::integer(255), "04 81 FF"},
      {Value::integer(256), "04 82 01 00"},
      {Value::integer(-1), "04 7F FE"},
      {Value::integer(-256), "04 7E FE FF"},
      {Value::integer(kI64Max), "04 88 7F FF FF FF FF FF FF FF"},
      {Value::integer(kI64Min), "04 78 7F FF FF FF FF FF FF FF"},
      {Value::real(1.0), "05 BF F0 00 00 00 00 00 00"},
      {Value::real(-1.0), "05 40 0F FF FF FF FF FF FF"},
      {Value::real(-0.0), "05 7F FF FF FF FF FF FF FF"},
      {Value::text("a"), "02 61 00"},
      {Value::text(""), "02 00"},
      {Value::blob(zero), "01 00 FF 00"},
      {Value::boolean(true), "03 01"},
      {Value(), "00"},
      {Value::interval({0, 0, 0}), "09 80 00 00 00 80 00 00 00 80 00 00 00 00 00 00 00"},
      {Value::vector(std::vector<float>{1.0f}), "0F 01 00 FF 00 FF 00 FF 80 3F 00"},
      {Value::array({Value::integer(1)}), "0E 04 81 01 00"},
      {Value::date(-1), "07 7F FE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(key_of(c.value)), to_hex(hex(c.bytes))) << value_debug(c.value);
  }
  // Component keys are joined with no separator, since each one shows where it ends: three bytes
  // for the integer and three for the text make the 6 consumed.
  ByteBuffer composite;
  encode_key_row(std::vector<Value>{Value::integer(1), Value::text("x")}, composite);
  EXPECT_EQ(to_hex(composite), "04 81 01 02 78 00");
  auto decoded = decode_key_values(composite, 2);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->consumed, 6u);
  EXPECT_TRUE(identical(decoded->values[0], Value::integer(1)));
  EXPECT_TRUE(identical(decoded->values[1], Value::text("x")));
}

TEST(KeyEncoding, EncodesChosenColumns) {
  std::vector<Value> row = {Value::text("x"), Value::integer(1)};
  // Positions set the key order, so the integer comes first although it is second in the row.
  std::vector<std::uint16_t> positions = {1, 0};
  ByteBuffer out;
  ASSERT_TRUE(encode_key_columns(row, positions, out).has_value());
  EXPECT_EQ(to_hex(out), "04 81 01 02 78 00");
  // Position 2 lies past the end of a two-column row and must be reported as an error.
  std::vector<std::uint16_t> bad = {2};
  EXPECT_FALSE(encode_key_columns(row, bad, out).has_value());
}

// The consumed count includes the tag byte and any terminator, but nothing that follows the key.
struct DecodeCase {
  const char* bytes;
  Value value;
  std::size_t consumed;
};

TEST(KeyDecoding, AcceptsNonMinimalAndClampsDates) {
  // Padding is dropped: 7E FF FE inverts to 00 01 and reads as -1. The two date bodies hold 2^32
  // and -2^32, outside 32 bits, and are clamped to the nearest limit instead of refused. In the
  // text case 00 FF is an inner zero byte, while the 00 before 04 ends the string, so 6 of the 7
  // bytes are consumed and 04 is left for the next component.
  const std::vector<DecodeCase> cases = {
      {"04 81 00", Value::integer(0), 3},
      {"04 82 00 05", Value::integer(5), 4},
      {"04 7E FF FE", Value::integer(-1), 4},
      {"04 78 7F FF FF FF FF FF FF FF", Value::integer(kI64Min), 10},
      {"07 85 01 00 00 00 00", Value::date(std::numeric_limits<std::int32_t>::max()), 7},
      {"07 7B FE FF FF FF FF", Value::date(std::numeric_limits<std::int32_t>::min()), 7},
      {"03 07", Value::boolean(true), 2},
      {"02 61 00 FF 62 00 04", Value::text(std::string("a\0b", 3)), 6},
      {"0E 00", Value::array({}), 2},
  };
  for (const auto& c : cases) {
    auto decoded = decode_key_value(hex(c.bytes));
    ASSERT_TRUE(decoded.has_value()) << c.bytes << ": " << decoded.error().message();
    EXPECT_TRUE(identical(decoded->value, c.value))
        << c.bytes << " " << value_debug(decoded->value);
    EXPECT_EQ(decoded->consumed, c.consumed) << c.bytes;
  }
}

struct ErrorCase {
  const char* bytes;
  const char* message;
};

TEST(KeyDecoding, ReportsEachMalformedInput) {
  // Some failures depend on how a body is delimited. 0F 01 00 ends after one byte, too short for
  // the vector's count; the longer vector promises one float but leaves a single byte for it. In
  // 0E 04 00 the 00 closes the array, so the element is a bare integer tag and reports truncation,
  // not a bad width.
  const std::vector<ErrorCase> cases = {
      {"", "invalid value: empty key data"},
      {"03", "invalid value: truncated boolean"},
      {"05 00 00 00", "invalid value: truncated real"},
      {"09 00", "invalid value: truncated interval"},
      {"04", "invalid value: truncated integer"},
      {"04 90", "invalid value: invalid integer width"},
      {"04 77 00", "invalid value: invalid integer width"},
      {"04 7E FF", "invalid value: truncated negative integer"},
      {"04 82 01", "invalid value: truncated positive integer"},
      {"04 78 7F FF FF FF FF FF FF FE", "invalid value: negative integer out of range"},
      {"04 88 80 00 00 00 00 00 00 00", "invalid value: positive integer out of range"},
      {"02 61 00 FF", "invalid value: unterminated null-escaped string"},
      {"01", "invalid value: unterminated null-escaped string"},
      {"02 C3 28 00", "invalid value: invalid UTF-8 in key"},
      {"0A C3 28 00", "invalid value: invalid UTF-8 in JSON key"},
      {"0F 01 00", "invalid value: truncated vector key"},
      {"0F 01 00 FF 00 FF 00 00", "invalid value: truncated vector key"},
      {"0E 04 00", "invalid value: truncated integer"},
      {"10", "invalid value: unknown key tag: 0x10"},
      {"FF", "invalid value: unknown key tag: 0xff"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_key_value(hex(c.bytes));
    ASSERT_FALSE(decoded.has_value()) << c.bytes;
    EXPECT_EQ(decoded.error().kind(), SqlErrorKind::InvalidValue);
    EXPECT_EQ(decoded.error().message(), c.message) << c.bytes;
  }
  // A failing component fails the whole composite.
  auto partial = decode_key_values(hex("04 81 01 03"), 2);
  // The integer 04 81 01 is complete, but 03 is a boolean tag with no byte after it.
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().message(), "invalid value: truncated boolean");
}

TEST(KeyDecoding, RefusesArraysNestedTooDeep) {
  Value v = Value::array({});
  // The innermost empty array is a level too, so this many wraps make one level more than the
  // limit.
  for (std::size_t i = 0; i < kMaxArrayNesting; ++i) v = Value::array({v});
  auto decoded = decode_key_value(key_of(v));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "invalid value: array nesting deeper than 128 levels");
}

TEST(KeyEncoding, CollatedKeysMergeEquivalentValues) {
  EXPECT_EQ(collated_key(Value::text("ABC"), Collation::NoCase),
            collated_key(Value::text("abc"), Collation::NoCase));
  EXPECT_EQ(collated_key(Value::text("a  "), Collation::Rtrim),
            collated_key(Value::text("a"), Collation::Rtrim));
  EXPECT_NE(collated_key(Value::text("a\t"), Collation::Rtrim),
            collated_key(Value::text("a"), Collation::Rtrim));
  EXPECT_NE(collated_key(Value::text("A"), Collation::Binary),
            collated_key(Value::text("a"), Collation::Binary));
  // Under IntervalLength one month counts as 30 days, so both intervals share a key; the plain
  // encoding below keeps months and days apart.
  EXPECT_EQ(collated_key(Value::interval({1, 0, 0}), Collation::IntervalLength),
            collated_key(Value::interval({0, 30, 0}), Collation::IntervalLength));
  EXPECT_NE(key_of(Value::interval({1, 0, 0})), key_of(Value::interval({0, 30, 0})));
  // The key holds the folded form, and decodes to it.
  auto decoded =
      decode_key_value(collated_key(Value::text(std::string("A\0B", 3)), Collation::NoCase));
  // Folding must not stop at the embedded zero byte, so the B after it is lowered too. The
  // original case cannot be recovered from a collated key.
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->value.as_text(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace keldorn::sql

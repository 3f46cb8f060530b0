/*
 * Turns values into key bytes that can be compared as unsigned bytes. encode_key_value switches on
 * the value's tag and writes that kind's form. The row, column and collated builders go through
 * encode_key_value_folded, which replaces negative zeros and hands the rest back to
 * encode_key_value. Arrays and vectors are first built in a temporary buffer, because their whole
 * content must be escaped before it joins the key.
 */
#include "keldorn-sql/encoding/key_encoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

namespace {

// One append per value: byte-wise pushes grow a fresh buffer several times per key.
void append_big_endian(std::uint64_t v, std::size_t n, ByteBuffer& out) {
  // Holds one 64-bit value, so n may be at most 8.
  std::uint8_t bytes[8];
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  }
  out.insert(out.end(), bytes, bytes + n);
}

std::size_t magnitude_bytes(std::uint64_t magnitude) {
  // Rounds the bit width up to whole bytes: 255 has 8 bits and gives 1, 256 has 9 and gives 2.
  // Zero gives 0, since countl_zero is then 64.
  return (64 - static_cast<std::size_t>(std::countl_zero(magnitude)) + 7) / 8;
}

// Escaped content of a byte string, then the terminator.
void append_escaped(std::span<const std::uint8_t> bytes, ByteBuffer& out) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // Copies each run up to the next zero in one insert, then writes the escape pair. The bytes 41
    // 00 42 become 41 00 FF 42 00.
    const void* zero = std::memchr(p, 0, left);
    std::size_t run =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) : left;
    out.insert(out.end(), p, p + run);
    if (!zero) break;
    out.push_back(0x00);
    out.push_back(0xFF);
    p += run + 1;
    left -= run + 1;
  }
  // A lone 0x00 ends the body. What follows it is the end of the key or another tag, at most 0x0F
  // and so below the 0xFF of an escaped zero; a string therefore sorts before its own extensions.
  out.push_back(0x00);
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void encode_real(double d, ByteBuffer& out) {
  auto bits = std::bit_cast<std::uint64_t>(d);
  // Positives get the top bit set; negatives are inverted whole, so larger magnitudes sort lower.
  // 1.0 goes from 3FF0... to BFF0..., and -1.0 from BFF0... to 400F.... The two zeros stay
  // distinct here, as 7FFF...FF and 8000...00.
  bits = (bits >> 63) ? ~bits : bits ^ (1ull << 63);
  out.push_back(key_tag::kReal);
  append_big_endian(bits, 8, out);
}

void encode_interval(Interval iv, ByteBuffer& out) {
  out.push_back(key_tag::kInterval);
  // Flipping the sign bit maps signed order onto unsigned order: -1 becomes 7FFFFFFF and 0 becomes
  // 80000000. The widths are fixed, so no terminator is needed.
  append_big_endian(static_cast<std::uint32_t>(iv.months) ^ 0x80000000u, 4, out);
  append_big_endian(static_cast<std::uint32_t>(iv.days) ^ 0x80000000u, 4, out);
  append_big_endian(static_cast<std::uint64_t>(iv.micros) ^ (1ull << 63), 8, out);
}

void encode_vector(std::span<const float> elements, ByteBuffer& out) {
  ByteBuffer content;
  content.reserve(2 + 4 * elements.size());
  std::uint16_t count = elements.size() >= kVectorCountFromLength
                            ? kVectorCountFromLength
                            : static_cast<std::uint16_t>(elements.size());
  // Count and elements are written low byte first, which is why these keys serve equality and not
  // order.
  content.push_back(static_cast<std::uint8_t>(count));
  content.push_back(static_cast<std::uint8_t>(count >> 8));
  for (float f : elements) {
    auto bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) content.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  encode_null_escaped(key_tag::kVector, content, out);
}

void encode_folded_text(Collation collation, std::string_view text, ByteBuffer& out) {
  // Strips trailing spaces only, not tabs or other blanks. A text made only of spaces gets the
  // same key as the empty text.
  if (collation == Collation::Rtrim) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    encode_null_escaped(key_tag::kText, as_bytes(text.substr(0, end)), out);
    return;
  }
  if (collation != Collation::NoCase) {
    encode_null_escaped(key_tag::kText, as_bytes(text), out);
    return;
  }
  // Folds and escapes in one pass, without a lowered copy. The result must keep the format of
  // append_escaped: "Ab" gives 02 61 62 00.
  out.push_back(key_tag::kText);
  for (char ch : text) {
    const auto c = static_cast<std::uint8_t>(base::ascii_lower(ch));
    out.push_back(c);
    if (c == 0) out.push_back(0xFF);
  }
  out.push_back(0x00);
}

bool is_negative_zero(double d) {
  // Both zeros equal 0.0, so only the sign bit tells them apart.
  return d == 0.0 && std::signbit(d);
}

// As encode_key_value, with a Real -0.0 (at any array depth) written as +0.0: the two
// are equal values and must meet in keys.
void encode_key_value_folded(const Value& v, ByteBuffer& out) {
  if (v.tag() == ValueTag::Real && is_negative_zero(v.as_real())) {
    encode_real(0.0, out);
  } else if (v.tag() == ValueTag::Array) {
    ByteBuffer content;
    for (const Value& element : v.as_array()) encode_key_value_folded(element, content);
    // Content is escaped again at each nesting level, so an element's own zero bytes cannot end
    // the outer array. An array holding one NULL is 0E 00 FF 00, an empty one 0E 00.
    encode_null_escaped(key_tag::kArray, content, out);
  } else {
    encode_key_value(v, out);
  }
}

}  // namespace

void encode_key_int(std::uint8_t tag, std::int64_t v, ByteBuffer& out) {
  std::uint8_t bytes[kMaxIntegerKeyBytes];
  const std::size_t size = encode_key_int_to(tag, v, bytes);
  out.insert(out.end(), bytes, bytes + size);
}

std::size_t encode_key_int_to(std::uint8_t tag, std::int64_t v, std::uint8_t* bytes) {
  bytes[0] = tag;
  // Zero keeps n at 0, so the loop below writes nothing and the key is just the tag and 0x80.
  std::size_t n = 0;
  std::uint64_t body = 0;
  if (v == 0) {
    bytes[1] = 0x80;
  } else if (v > 0) {
    body = static_cast<std::uint64_t>(v);
    n = magnitude_bytes(body);
    // More magnitude bytes give a larger length byte, so longer positives sort higher before their
    // magnitudes are compared. 300 is written as 82 01 2C after the tag.
    bytes[1] = static_cast<std::uint8_t>(0x80 + n);
  } else {
    // Two's-complement negation in unsigned arithmetic also covers the smallest i64.
    std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(v);
    n = magnitude_bytes(magnitude);
    // Negatives count down from 0x80, so longer magnitudes sort lower, and the inverted bytes do
    // the same within one length. After the tag, -1 is 7F FE, -2 is 7F FD and -256 is 7E FE FF.
    bytes[1] = static_cast<std::uint8_t>(0x80 - n);
    body = ~magnitude;
  }
  for (std::size_t i = 0; i < n; ++i) {
    bytes[2 + i] = static_cast<std::uint8_t>(body >> (8 * (n - 1 - i)));
  }
  return 2 + n;
}

void encode_null_escaped(std::uint8_t tag, std::span<const std::uint8_t> bytes, ByteBuffer& out) {
  out.push_back(tag);
  append_escaped(bytes, out);
}

void encode_key_value(const Value& v, ByteBuffer& out) {
  switch (v.tag()) {
    case ValueTag::Null:
      out.push_back(key_tag::kNull);
      return;
    case ValueTag::Integer:
      encode_key_int(key_tag::kInteger, v.as_integer(), out);
      return;
    case ValueTag::Real:
      encode_real(v.as_real(), out);
      return;
    case ValueTag::Text:
      encode_null_escaped(key_tag::kText, v.bytes(), out);
      return;
    case ValueTag::Blob:
      encode_null_escaped(key_tag::kBlob, v.bytes(), out);
      return;
    case ValueTag::Boolean:
      out.push_back(key_tag::kBoolean);
      out.push_back(v.as_boolean() ? 0x01 : 0x00);
      return;
    // Times, dates and timestamps share the integer body; only the tag separates them from an
    // integer of the same number.
    case ValueTag::Time:
      encode_key_int(key_tag::kTime, v.as_time(), out);
      return;
    case ValueTag::Date:
      encode_key_int(key_tag::kDate, v.as_date(), out);
      return;
    case ValueTag::Timestamp:
      encode_key_int(key_tag::kTimestamp, v.as_timestamp(), out);
      return;
    case ValueTag::Interval:
      encode_interval(v.as_interval(), out);
      return;
    case ValueTag::Json:
      encode_null_escaped(key_tag::kJson, v.bytes(), out);
      return;
    case ValueTag::Jsonb:
      encode_null_escaped(key_tag::kJsonb, v.bytes(), out);
      return;
    case ValueTag::TsVector:
      encode_null_escaped(key_tag::kTsVector, v.bytes(), out);
      return;
    case ValueTag::TsQuery:
      encode_null_escaped(key_tag::kTsQuery, v.bytes(), out);
      return;
    case ValueTag::Array: {
      ByteBuffer content;
      // Recurses into this function, not the folded one, so a -0.0 element keeps its sign.
      for (const Value& element : v.as_array()) encode_key_value(element, content);
      encode_null_escaped(key_tag::kArray, content, out);
      return;
    }
    case ValueTag::Vector:
      encode_vector(v.as_vector(), out);
      return;
  }
}

void encode_key_value_collated(const Value& v, Collation collation, ByteBuffer& out) {
  if (v.tag() == ValueTag::Text) {
    encode_folded_text(collation, v.as_text(), out);
  } else if (v.tag() == ValueTag::Interval && collation == Collation::IntervalLength) {
    encode_interval(normalize_interval_length(v.as_interval()), out);
  } else {
    // The collation is not passed on, so texts inside an array keep their bytes.
    encode_key_value_folded(v, out);
  }
}

void encode_key_row(std::span<const Value> values, ByteBuffer& out) {
  for (const Value& v : values) encode_key_value_folded(v, out);
}

SqlResult<void> encode_key_columns(std::span<const Value> row,
                                   std::span<const std::uint16_t> positions, ByteBuffer& out) {
  for (std::uint16_t position : positions) {
    // Checked column by column: when a position fails, the components before it have already been
    // appended to out.
    if (position >= row.size()) {
      return std::unexpected(SqlError::invalid_value(fmt::format(
          "key column {} is past the row's {} values (internal error)", position, row.size())));
    }
    encode_key_value_folded(row[position], out);
  }
  return {};
}

}  // namespace keldorn::sql

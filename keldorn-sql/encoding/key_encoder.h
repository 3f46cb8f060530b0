// Order-preserving index-key encoding. Each value is a tag byte and a self-delimiting
// body, so a composite key is the plain concatenation of its components. Within one
// kind the bytewise order of encodings is the value order (Real by the sign-flip
// order, Interval field-wise, Vector equality only); across kinds keys order by tag.
// Every encoder appends to the caller's buffer and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Key tags; Blob, Text, Boolean, Integer and Real differ from the value tags.
namespace key_tag {
inline constexpr std::uint8_t kNull = 0x00;
inline constexpr std::uint8_t kBlob = 0x01;
inline constexpr std::uint8_t kText = 0x02;
inline constexpr std::uint8_t kBoolean = 0x03;
inline constexpr std::uint8_t kInteger = 0x04;
inline constexpr std::uint8_t kReal = 0x05;
inline constexpr std::uint8_t kTime = 0x06;
inline constexpr std::uint8_t kDate = 0x07;
inline constexpr std::uint8_t kTimestamp = 0x08;
inline constexpr std::uint8_t kInterval = 0x09;
inline constexpr std::uint8_t kJson = 0x0A;
inline constexpr std::uint8_t kJsonb = 0x0B;
inline constexpr std::uint8_t kTsVector = 0x0C;
inline constexpr std::uint8_t kTsQuery = 0x0D;
inline constexpr std::uint8_t kArray = 0x0E;
inline constexpr std::uint8_t kVector = 0x0F;
}  // namespace key_tag

// A vector key's u16 count field holds this for vectors of 65535 elements or more;
// the element count then follows from the body length.
inline constexpr std::uint16_t kVectorCountFromLength = 0xFFFF;

using ByteBuffer = std::vector<std::uint8_t>;

void encode_key_value(const Value& v, ByteBuffer& out);

// A tag and the integer body of `v` (a length byte, then the fewest big-endian
// magnitude bytes, inverted for negatives).
void encode_key_int(std::uint8_t tag, std::int64_t v, ByteBuffer& out);

// The widest of those: the tag, the length byte and eight magnitude bytes.
inline constexpr std::size_t kMaxIntegerKeyBytes = 10;

// The same written at `out`, which has room for kMaxIntegerKeyBytes; its length.
std::size_t encode_key_int_to(std::uint8_t tag, std::int64_t v, std::uint8_t* out);

// A tag, the bytes with every 0x00 written as 0x00 0xFF, then a 0x00 terminator.
void encode_null_escaped(std::uint8_t tag, std::span<const std::uint8_t> bytes, ByteBuffer& out);

// The key builders below write a Real -0.0 (array elements too) as +0.0, so that a
// lookup of 0.0 finds it; encode_key_value keeps the sign, and decoders read both.

// Text folded by the collation and intervals normalised by it before encoding, so
// values the collation treats as equal give one key.
void encode_key_value_collated(const Value& v, Collation collation, ByteBuffer& out);

// The composite key of the values, in order.
void encode_key_row(std::span<const Value> values, ByteBuffer& out);

// The composite key of row[positions[0]], row[positions[1]], ...; a position past the
// row's end is an internal error.
SqlResult<void> encode_key_columns(std::span<const Value> row,
                                   std::span<const std::uint16_t> positions, ByteBuffer& out);

}  // namespace keldorn::sql

/*
 * Reads values back out of key bytes whose byte order follows the order of the values. decode_one
 * looks at the tag and either reads a fixed or integer body itself or passes the body to
 * decode_escaped; an array's content goes back through decode_one, element by element. Each result
 * reports how many bytes it used, tag included, and that count is how decode_key_values and
 * decode_array_content find the next value. Truncated or malformed input comes back as an error.
 */
#include "keldorn-sql/encoding/key_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "keldorn-base/utf8.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

std::uint64_t read_big_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// `content` lasts only as long as the input and the storage passed to unescape, which is why
// decode_escaped owns that buffer until its value is built.
struct Unescaped {
  std::span<const std::uint8_t> content;  // into the input or into `storage`
  std::size_t consumed;                   // including the terminator
};

// The escaped body at the front of `body`. The content is a view of the input when
// it holds no escaped zero, else it is unescaped into `storage`.
SqlResult<Unescaped> unescape(std::span<const std::uint8_t> body, ByteBuffer& storage) {
  const std::uint8_t* begin = body.data();
  const std::uint8_t* end = begin + body.size();
  const std::uint8_t* p = begin;
  bool escaped = false;
  while (true) {
    const void* zero = p < end ? std::memchr(p, 0, static_cast<std::size_t>(end - p)) : nullptr;
    if (!zero) return invalid_value_failure("unterminated null-escaped string");
    auto* z = static_cast<const std::uint8_t*>(zero);
    // 00 FF stands for a zero byte in the content; 00 before anything else, or at the end, is the
    // terminator. So 61 00 FF 62 00 gives the content 61 00 62 with 5 bytes consumed. This works
    // only if no byte that can follow a terminator is FF.
    if (z + 1 < end && z[1] == 0xFF) {
      if (!escaped)
        storage.assign(begin, z);
      else
        storage.insert(storage.end(), p, z);
      storage.push_back(0x00);
      escaped = true;
      p = z + 2;
      continue;
    }
    auto consumed = static_cast<std::size_t>(z - begin) + 1;
    if (!escaped) return Unescaped{{begin, z}, consumed};
    storage.insert(storage.end(), p, z);
    return Unescaped{storage, consumed};
  }
}

SqlResult<DecodedKeyValue> decode_one(std::span<const std::uint8_t> bytes, std::size_t depth);

SqlResult<Value> decode_array_content(std::span<const std::uint8_t> content, std::size_t depth) {
  // `depth` counts the arrays already open, 0 for an outermost one, so exactly kMaxArrayNesting
  // levels are accepted. The limit also bounds the recursion through decode_one.
  if (depth >= kMaxArrayNesting) {
    return invalid_value_failure(
        fmt::format("array nesting deeper than {} levels", kMaxArrayNesting));
  }
  std::vector<Value> elements;
  // There is no element count: the elements lie end to end until the content runs out. The loop
  // ends because every decoded element consumes at least its tag byte.
  while (!content.empty()) {
    auto element = decode_one(content, depth + 1);
    if (!element) return std::unexpected(std::move(element.error()));
    elements.push_back(std::move(element->value));
    content = content.subspan(element->consumed);
  }
  return Value::array(std::move(elements));
}

SqlResult<Value> decode_vector_content(std::span<const std::uint8_t> content) {
  if (content.size() < 2) return invalid_value_failure("truncated vector key");
  // The count and the floats are little-endian, unlike the other numbers in a key.
  std::size_t count = content[0] | (static_cast<std::size_t>(content[1]) << 8);
  std::size_t body = content.size() - 2;
  if (count == kVectorCountFromLength) {
    // With this marker the count comes from the length. It is accepted only for vectors with at
    // least that many floats, so a shorter one has to state its count.
    if (body % 4 != 0 || body / 4 < count) return invalid_value_failure("truncated vector key");
    count = body / 4;
  } else if (body != 4 * count) {
    // The length must match exactly, so surplus bytes are refused too: a count of 3 needs 12 bytes
    // after the count.
    return invalid_value_failure("truncated vector key");
  }
  std::vector<float> floats(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = content.data() + 2 + 4 * i;
    std::uint32_t bits = p[0] | (static_cast<std::uint32_t>(p[1]) << 8) |
                         (static_cast<std::uint32_t>(p[2]) << 16) |
                         (static_cast<std::uint32_t>(p[3]) << 24);
    floats[i] = std::bit_cast<float>(bits);
  }
  return Value::vector(floats);
}

SqlResult<DecodedKeyValue> decode_escaped(std::uint8_t tag, std::span<const std::uint8_t> body,
                                          std::size_t depth) {
  ByteBuffer storage;
  auto unescaped = unescape(body, storage);
  if (!unescaped) return std::unexpected(std::move(unescaped.error()));
  auto content = unescaped->content;
  // The extra byte is the tag, which `body` no longer includes.
  std::size_t consumed = 1 + unescaped->consumed;
  auto text = [&] {
    return std::string_view(reinterpret_cast<const char*>(content.data()), content.size());
  };
  switch (tag) {
    case key_tag::kBlob:
      return DecodedKeyValue{Value::blob(content), consumed};
    case key_tag::kJsonb:
      return DecodedKeyValue{Value::jsonb(content), consumed};
    case key_tag::kTsVector:
      return DecodedKeyValue{Value::ts_vector(content), consumed};
    case key_tag::kTsQuery:
      return DecodedKeyValue{Value::ts_query(content), consumed};
    case key_tag::kText:
      // Checked on the unescaped content, because the FF of an escape pair is not valid UTF-8.
      if (!base::is_valid_utf8(content)) return invalid_value_failure("invalid UTF-8 in key");
      return DecodedKeyValue{Value::text(text()), consumed};
    case key_tag::kJson:
      if (!base::is_valid_utf8(content)) return invalid_value_failure("invalid UTF-8 in JSON key");
      return DecodedKeyValue{Value::json(text()), consumed};
    case key_tag::kArray: {
      auto array = decode_array_content(content, depth);
      if (!array) return std::unexpected(std::move(array.error()));
      return DecodedKeyValue{std::move(*array), consumed};
    }
    // decode_one sends only its listed escaped tags here, so what remains is kVector.
    default: {
      auto vector = decode_vector_content(content);
      if (!vector) return std::unexpected(std::move(vector.error()));
      return DecodedKeyValue{std::move(*vector), consumed};
    }
  }
}

SqlResult<DecodedKeyValue> decode_one(std::span<const std::uint8_t> bytes, std::size_t depth) {
  if (bytes.empty()) return invalid_value_failure("empty key data");
  std::uint8_t tag = bytes[0];
  auto body = bytes.subspan(1);
  switch (tag) {
    case key_tag::kNull:
      return DecodedKeyValue{Value(), 1};
    case key_tag::kBlob:
    case key_tag::kText:
    case key_tag::kJson:
    case key_tag::kJsonb:
    case key_tag::kTsVector:
    case key_tag::kTsQuery:
    case key_tag::kArray:
    case key_tag::kVector:
      return decode_escaped(tag, body, depth);
    case key_tag::kBoolean:
      if (body.empty()) return invalid_value_failure("truncated boolean");
      return DecodedKeyValue{Value::boolean(body[0] != 0), 2};
    case key_tag::kInteger:
    case key_tag::kTime:
    case key_tag::kDate:
    case key_tag::kTimestamp: {
      // These four kinds share one integer encoding and differ only in the tag.
      auto decoded = decode_int_key(body);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      std::int64_t v = decoded->value;
      std::size_t consumed = 1 + decoded->consumed;
      if (tag == key_tag::kInteger) return DecodedKeyValue{Value::integer(v), consumed};
      if (tag == key_tag::kTime) return DecodedKeyValue{Value::time(v), consumed};
      if (tag == key_tag::kTimestamp) return DecodedKeyValue{Value::timestamp(v), consumed};
      constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
      constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
      // A number beyond 32 bits is clamped, neither wrapped nor refused: 3000000000 becomes
      // 2147483647.
      auto days = static_cast<std::int32_t>(v < kMin ? kMin : (v > kMax ? kMax : v));
      return DecodedKeyValue{Value::date(days), consumed};
    }
    case key_tag::kReal: {
      if (body.size() < 8) return invalid_value_failure("truncated real");
      std::uint64_t bits = read_big_endian(body.data(), 8);
      // In the key, non-negative numbers have their sign bit set and negative ones have all bits
      // inverted, which makes byte order numeric order. 1.0 is stored as BF F0 followed by zeros
      // and turns back into 3F F0; a clear top bit marks a negative number, whose bits are all
      // flipped back.
      bits = (bits >> 63) ? bits ^ (1ull << 63) : ~bits;
      return DecodedKeyValue{Value::real(std::bit_cast<double>(bits)), 9};
    }
    case key_tag::kInterval: {
      if (body.size() < 16) return invalid_value_failure("truncated interval");
      // Each field is stored with its sign bit flipped so that negatives sort first: -1 month is
      // 7F FF FF FF and 0 is 80 00 00 00.
      auto months = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(read_big_endian(body.data(), 4)) ^ 0x80000000u);
      auto days = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(read_big_endian(body.data() + 4, 4)) ^ 0x80000000u);
      auto micros = static_cast<std::int64_t>(read_big_endian(body.data() + 8, 8) ^ (1ull << 63));
      return DecodedKeyValue{Value::interval(Interval{months, days, micros}), 17};
    }
    default:
      return invalid_value_failure(fmt::format("unknown key tag: {:#x}", tag));
  }
}

}  // namespace

SqlResult<DecodedInt> decode_int_key(std::span<const std::uint8_t> bytes) {
  // Tried first; when it has no answer, the code below decodes the bytes or names the error.
  if (auto decoded = read_int_key(bytes)) return *decoded;
  if (bytes.empty()) return invalid_value_failure("truncated integer");
  // The first byte gives sign and length: 0x80 is zero, and each step above or below adds a
  // magnitude byte, inverted for negatives. 300 is 82 01 2C and -300 is 7E FE D3, so longer
  // positives sort later and longer negatives earlier.
  std::uint8_t length = bytes[0];
  if (length == 0x80) return DecodedInt{0, 1};
  if (length > 0x80 && length <= 0x88) {
    std::size_t n = length - 0x80u;
    if (bytes.size() < 1 + n) return invalid_value_failure("truncated positive integer");
    std::uint64_t magnitude = read_big_endian(bytes.data() + 1, n);
    // Eight magnitude bytes can hold more than a signed 64-bit integer.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value_failure("positive integer out of range");
    }
    return DecodedInt{static_cast<std::int64_t>(magnitude), 1 + n};
  }
  if (length >= 0x78 && length < 0x80) {
    std::size_t n = 0x80u - length;
    if (bytes.size() < 1 + n) return invalid_value_failure("truncated negative integer");
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < n; ++i) {
      magnitude = (magnitude << 8) | static_cast<std::uint8_t>(~bytes[1 + i]);
    }
    // 2^63 itself is allowed, as the magnitude of the smallest 64-bit integer.
    if (magnitude > (1ull << 63)) return invalid_value_failure("negative integer out of range");
    // Negated while still unsigned, since a magnitude of 2^63 has no positive signed form to
    // negate.
    return DecodedInt{static_cast<std::int64_t>(0 - magnitude), 1 + n};
  }
  return invalid_value_failure("invalid integer width");
}

SqlResult<DecodedKeyValue> decode_key_value(std::span<const std::uint8_t> bytes) {
  // A shortcut for INTEGER keys; whatever it does not take goes through the general decoder.
  if (auto integer = read_integer_key_value(bytes)) return std::move(*integer);
  return decode_one(bytes, 0);
}

SqlResult<DecodedKeyValues> decode_key_values(std::span<const std::uint8_t> bytes, std::size_t n) {
  DecodedKeyValues out{{}, 0};
  out.values.reserve(std::min(n, bytes.size()));  // every value takes a byte at least
  for (std::size_t i = 0; i < n; ++i) {
    // Too few values make this an "empty key data" error and drop those already decoded. Bytes
    // left after the n-th value are no error; `consumed` tells the caller where they start.
    auto decoded = decode_one(bytes.subspan(out.consumed), 0);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.values.push_back(std::move(decoded->value));
    out.consumed += decoded->consumed;
  }
  return out;
}

}  // namespace keldorn::sql

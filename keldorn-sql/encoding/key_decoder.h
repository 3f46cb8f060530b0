// Decoding of index keys. Every failure is InvalidValue with a fixed message; nothing
// is partially returned. Decoders never read past the bytes they are given, whatever
// those bytes hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Arrays nest at most this deep in stored keys and rows; deeper input is refused so
// that hostile bytes cannot exhaust the stack.
inline constexpr std::size_t kMaxArrayNesting = 128;

struct DecodedKeyValue {
  Value value;
  std::size_t consumed;
};

struct DecodedInt {
  std::int64_t value;
  std::size_t consumed;
};

struct DecodedKeyValues {
  std::vector<Value> values;
  std::size_t consumed;
};

// One encoded value from the front of `bytes`.
SqlResult<DecodedKeyValue> decode_key_value(std::span<const std::uint8_t> bytes);

// `n` values one after another from the front of `bytes`.
SqlResult<DecodedKeyValues> decode_key_values(std::span<const std::uint8_t> bytes, std::size_t n);

// An integer body (the bytes after the tag). Non-minimal encodings are accepted.
SqlResult<DecodedInt> decode_int_key(std::span<const std::uint8_t> bytes);

// The same without the reason: none wherever decode_int_key fails. Inline, for scans
// that read an integer key per entry.
inline std::optional<DecodedInt> read_int_key(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t length = bytes[0];
  if (length >= 0x80 && length <= 0x88) {
    const std::size_t n = length - 0x80u;
    if (bytes.size() < 1 + n) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < n; ++i) magnitude = (magnitude << 8) | bytes[1 + i];
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return DecodedInt{static_cast<std::int64_t>(magnitude), 1 + n};
  }
  if (length >= 0x78 && length < 0x80) {
    const std::size_t n = 0x80u - length;
    if (bytes.size() < 1 + n) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < n; ++i) {
      magnitude = (magnitude << 8) | static_cast<std::uint8_t>(~bytes[1 + i]);
    }
    if (magnitude > (1ull << 63)) return std::nullopt;
    return DecodedInt{static_cast<std::int64_t>(0 - magnitude), 1 + n};
  }
  return std::nullopt;
}

// The value of a stored key whose first component is an INTEGER, decoded without
// the general decoder; none for any other first component or a malformed one.
inline std::optional<DecodedKeyValue> read_integer_key_value(
    std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty() || bytes[0] != key_tag::kInteger) return std::nullopt;
  auto decoded = read_int_key(bytes.subspan(1));
  if (!decoded) return std::nullopt;
  return DecodedKeyValue{Value::integer(decoded->value), 1 + decoded->consumed};
}

}  // namespace keldorn::sql

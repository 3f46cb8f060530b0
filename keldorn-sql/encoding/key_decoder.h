// Decoding of index keys. Every failure is InvalidValue with a fixed message; nothing
// is partially returned. Decoders never read past the bytes they are given, whatever
// those bytes hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

}  // namespace keldorn::sql

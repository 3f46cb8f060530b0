// The bytes a kept value or row is charged by the caches of compiled statements: a
// fixed 32 a value and 24 a row for the value and the row themselves, plus the heap
// bytes of a text, binary or vector payload too long to sit inline and, for an array,
// its elements' charges. An estimate of what keeping them costs, not an exact count.
#pragma once

#include <cstddef>
#include <span>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

std::size_t array_heap_size(const Value& value);

// Inline for the scalar kinds every result is made of; only an array walks.
inline std::size_t charge_value_bytes(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Text:
    case ValueTag::Json:
    case ValueTag::Blob:
    case ValueTag::Jsonb:
    case ValueTag::TsVector:
    case ValueTag::TsQuery:
    case ValueTag::Vector: {
      std::size_t size = value.bytes().size();
      return size > Value::kInlineCapacity ? size : 0;
    }
    case ValueTag::Array:
      return array_heap_size(value);
    default:
      return 0;
  }
}

// A row with its values.
inline std::size_t charge_row_bytes(std::span<const Value> row) {
  std::size_t total = 24;
  for (const Value& value : row) total += 32 + charge_value_bytes(value);
  return total;
}

}  // namespace keldorn::sql

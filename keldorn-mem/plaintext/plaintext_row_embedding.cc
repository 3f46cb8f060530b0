/*
 * Copies the first column's vector into a vector the caller owns, or fails when that column holds
 * another type; the row must have at least one column.
 */
#include "keldorn-mem/plaintext/plaintext_row_embedding.h"

#include <fmt/format.h>

#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

MemoryResult<std::vector<float>> plaintext_row_embedding(std::span<const sql::Value> columns) {
  if (columns[0].tag() != sql::ValueTag::Vector) {
    return std::unexpected(MemoryError::text(
        fmt::format("atom embedding not a vector: {}", sql::value_excerpt(columns[0]))));
  }
  const std::span<const float> stored = columns[0].as_vector();
  return std::vector<float>(stored.begin(), stored.end());
}

}  // namespace keldorn::mem

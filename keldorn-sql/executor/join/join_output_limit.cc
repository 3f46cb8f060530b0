/*
 * Turns a byte budget into a row count once, at construction, so that each admission check is a
 * plain integer comparison.
 */
#include "keldorn-sql/executor/join/join_output_limit.h"

#include <fmt/format.h>

namespace keldorn::sql {

// Division rounds down: at 56 bytes a row, a limit of 1000 admits 17 rows (952 bytes). The row's
// own size keeps the divisor above zero even when no column is picked.
JoinOutputLimit::JoinOutputLimit(std::size_t row_width, std::uint64_t byte_limit)
    : byte_limit_(byte_limit),
      max_rows_(byte_limit / (sizeof(Row) + std::uint64_t{row_width} * sizeof(Value))) {}

JoinOutputLimit::JoinOutputLimit(const JoinProjection* projection, std::size_t left_width,
                                 std::size_t right_width, std::uint64_t byte_limit)
    : JoinOutputLimit(projection != nullptr ? projection->picks.size() : left_width + right_width,
                      byte_limit) {}

SqlError JoinOutputLimit::exceeded() const {
  return SqlError::unsupported(
      fmt::format("{} exceeds the work limit of {}", "join output bytes", byte_limit_));
}

SqlError join_memory_exhausted() {
  return SqlError::unsupported("join output exceeds the memory available");
}

}  // namespace keldorn::sql

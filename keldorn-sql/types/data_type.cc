/*
 * Turns value kinds and column types into text, using the tag's number as an index into two name
 * tables.
 */
#include "keldorn-sql/types/data_type.h"

#include <array>

namespace keldorn::sql {

namespace {

// The order must follow the ValueTag numbers; a swapped pair would still compile and mislabel both
// kinds.
constexpr std::array<std::string_view, kValueTagCount> kTagNames = {
    "Null",      "Integer",  "Real", "Text",  "Blob",     "Boolean", "Time",  "Date",
    "Timestamp", "Interval", "Json", "Jsonb", "TsVector", "TsQuery", "Array", "Vector",
};

constexpr std::array<std::string_view, kValueTagCount> kDisplayNames = {
    "NULL",      "INTEGER",  "REAL", "TEXT",  "BLOB",     "BOOLEAN", "TIME",  "DATE",
    "TIMESTAMP", "INTERVAL", "JSON", "JSONB", "TSVECTOR", "TSQUERY", "ARRAY", "VECTOR",
};

}  // namespace

std::string_view value_tag_name(ValueTag tag) {
  auto index = static_cast<std::size_t>(tag);
  return index < kTagNames.size() ? kTagNames[index] : std::string_view("Unknown");
}

std::string fmt_data_type(DataType type) {
  // Handled before the table because only a vector shows its dimension: dim 384 gives VECTOR(384).
  if (type.tag == ValueTag::Vector) return fmt::format("VECTOR({})", type.dim);
  auto index = static_cast<std::size_t>(type.tag);
  if (index < kDisplayNames.size()) return std::string(kDisplayNames[index]);
  // Only reachable through a corrupt tag; show the number rather than guess a name.
  return fmt::format("TYPE({})", index);
}

}  // namespace keldorn::sql

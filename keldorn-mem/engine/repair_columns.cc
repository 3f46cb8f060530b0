/*
 * Turns single stored SQL values into typed results, checking the value's tag before reading it,
 * so a wrong kind comes back as an error and is never converted.
 */
#include "keldorn-mem/engine/repair_columns.h"

#include <fmt/format.h>

#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

MemoryResult<std::int64_t> integer_column(const sql::Value& value) {
  if (value.tag() != sql::ValueTag::Integer) {
    return std::unexpected(
        MemoryError::text(fmt::format("expected integer, got {}", sql::value_debug(value))));
  }
  return value.as_integer();
}

// The result is a view that owns no text, so the value passed in must outlive it.
MemoryResult<std::string_view> text_column(const sql::Value& value) {
  if (value.tag() != sql::ValueTag::Text) {
    return std::unexpected(
        MemoryError::text(fmt::format("expected text, got {}", sql::value_debug(value))));
  }
  return value.as_text();
}

MemoryResult<bool> encrypted_column(const sql::Value& value) {
  // The tag test comes first, so as_integer is read only from an integer; 2, -1 and the text "1"
  // all end in the same error.
  if (value.tag() == sql::ValueTag::Integer &&
      (value.as_integer() == 0 || value.as_integer() == 1)) {
    return value.as_integer() == 1;
  }
  return std::unexpected(MemoryError::text(
      fmt::format("stored encrypted must be INTEGER 0 or 1, got {}", sql::value_debug(value))));
}

MemoryResult<std::optional<std::string>> reembed_target_table(std::int64_t region_id,
                                                              const sql::Value& metadata, bool) {
  // NULL succeeds with an empty optional, which lets a caller tell a region without a mark from a
  // failed read.
  if (metadata.is_null()) return std::nullopt;
  if (metadata.tag() != sql::ValueTag::Text) {
    return std::unexpected(
        MemoryError::text(fmt::format("memory region {} has unreadable metadata", region_id)));
  }
  return std::unexpected(
      not_available_yet("reading a region's re-embed mark", "memory store, regions and keys"));
}

}  // namespace keldorn::mem

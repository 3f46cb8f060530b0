// Column readers of the open-time repairs, which decode the region and atom columns
// they need themselves rather than whole rows: strict kinds with the engine's
// "expected {kind}, got {value}" texts, and the atoms table that a region's re-embed
// mark names. Pure functions on one row's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-mem/engine/memory_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

MemoryResult<std::int64_t> integer_column(const sql::Value& value);
MemoryResult<std::string_view> text_column(const sql::Value& value);
// Integer 0 or 1 of the region row's encrypted column.
MemoryResult<bool> encrypted_column(const sql::Value& value);

// The atoms table named by the re-embed mark in a region row's metadata column (NULL:
// no mark); a value of another kind than text is "memory region {} has unreadable
// metadata".
MemoryResult<std::optional<std::string>> reembed_target_table(std::int64_t region_id,
                                                              const sql::Value& metadata,
                                                              bool encrypted);

}  // namespace keldorn::mem

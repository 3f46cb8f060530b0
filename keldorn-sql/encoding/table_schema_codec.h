// The stored form of a TableSchema in the catalog table _schema. The writer writes
// version 14; the reader accepts versions 1 to 14, giving what an older version lacks
// its default, and parses every stored SQL text again. Every failure is InvalidValue
// (or the parser's Unsupported); nothing partial is returned.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

inline constexpr std::uint8_t kTableSchemaVersion = 14;

SqlResult<std::vector<std::uint8_t>> encode_table_schema(const TableSchema& schema);
SqlResult<TableSchema> decode_table_schema(std::span<const std::uint8_t> bytes);

}  // namespace keldorn::sql

/*
 * Guards column counts before they are narrowed or laid out; both functions only compare and
 * return.
 */
#include "keldorn-sql/executor/ddl/schema_limits.h"

#include <fmt/format.h>

#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

SqlResult<void> check_schema_width(std::size_t logical_columns) {
  if (logical_columns > kMaxLogicalColumns) {
    return std::unexpected(SqlError::invalid_value("schema exceeds 65535 logical columns"));
  }
  return {};
}

SqlResult<void> check_row_width(std::size_t logical_columns, std::size_t key_columns) {
  // The first comparison keeps the unsigned subtraction from wrapping. With 3 key columns, 32770
  // columns leave 32767 and pass, while 32771 are refused.
  if (logical_columns > key_columns && logical_columns - key_columns > kMaxRowPhysicalColumns) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("encoded row exceeds {} physical columns", kMaxRowPhysicalColumns)));
  }
  return {};
}

}  // namespace keldorn::sql

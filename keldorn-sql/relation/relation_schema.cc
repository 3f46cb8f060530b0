/*
 * Builds the schema of a relation that has only column names and collations. It fills a TableParts
 * with no key and no dropped positions, so build_physical_layout gives column i slot i.
 */
#include "keldorn-sql/relation/relation_schema.h"

namespace keldorn::sql {

SqlResult<TableSchema> build_relation_schema(std::string name, std::span<const std::string> columns,
                                             std::span<const Collation> collations) {
  // Checked before the loop so that every index fits the 16-bit position: the largest accepted is
  // 65534.
  if (columns.size() > kMaxLogicalColumns) {
    return std::unexpected(SqlError::invalid_value("schema exceeds 65535 logical columns"));
  }
  TableParts parts;
  parts.name = std::move(name);
  parts.columns.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ColumnSchema& column = parts.columns[i];
    column.name = columns[i];
    column.position = static_cast<std::uint16_t>(i);
    column.collation = i < collations.size() ? collations[i] : Collation::Binary;
  }
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) {
    return std::unexpected(
        SqlError::invalid_value("unrepresentable schema column layout (internal error)"));
  }
  return schema;
}

}  // namespace keldorn::sql

/*
 * Derives an INSERT's column work from the target schema. insert_target_positions comes first,
 * because default_column_plan leaves out the positions it returns. The steps hold raw pointers
 * into the schema, so the table must outlive them.
 */
#include "keldorn-sql/executor/write/insert_columns.h"

#include <algorithm>

#include "keldorn-sql/parser/convert_support.h"

namespace keldorn::sql {

SqlResult<std::vector<std::size_t>> insert_target_positions(const TableSchema& table,
                                                            std::span<const std::string> columns) {
  std::vector<std::size_t> positions;
  if (columns.empty()) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) positions.push_back(i);
  } else {
    for (const std::string& name : columns) {
      auto it = std::ranges::find_if(table.columns, [&](const ColumnSchema& column) {
        return ascii_iequals(column.name, name);
      });
      if (it == table.columns.end()) return std::unexpected(SqlError::column_not_found(name));
      positions.push_back(it->position);
    }
  }
  // The check waits until every name is resolved, so an unknown name is reported ahead of a
  // generated column listed before it. It also runs without a column list, where any generated
  // column in the table makes the call fail.
  for (std::size_t position : positions) {
    const ColumnSchema& column = table.columns[position];
    if (column.generated_kind) {
      return std::unexpected(SqlError::cannot_insert_into_generated_column(column.name));
    }
  }
  return positions;
}

std::vector<DefaultColumnStep> default_column_plan(const TableSchema& table,
                                                   std::span<const std::size_t> targets) {
  std::vector<DefaultColumnStep> steps;
  for (const ColumnSchema& column : table.columns) {
    if (column.default_expr && std::ranges::find(targets, column.position) == targets.end()) {
      steps.push_back({column.position, &column, column.default_expr.get()});
    }
  }
  return steps;
}

std::vector<GeneratedColumnStep> generated_column_plan(const TableSchema& table,
                                                       std::span<const std::size_t> before_write) {
  std::vector<GeneratedColumnStep> steps;
  for (const ColumnSchema& column : table.columns) {
    // A column needs both the kind and the expression to get a step.
    if (!column.generated_kind || !column.generated_expr) continue;
    if (column.is_virtual() &&
        std::ranges::find(before_write, column.position) == before_write.end()) {
      continue;
    }
    steps.push_back({column.generated_expr.get(), column.position});
  }
  return steps;
}

bool has_single_integer_key(const TableSchema& table) {
  // The size test guards the index: an empty key answers false before primary_key[0] is read, and
  // so does a key of two INTEGER columns.
  return table.primary_key.size() == 1 &&
         table.columns[table.primary_key[0]].data_type.tag == ValueTag::Integer;
}

}  // namespace keldorn::sql

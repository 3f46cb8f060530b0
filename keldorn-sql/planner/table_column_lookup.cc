/*
 * Resolves a reference in two steps, from node to name and from name to index by a linear scan;
 * either step may yield nothing.
 */
#include "keldorn-sql/planner/table_column_lookup.h"

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

std::optional<std::string_view> referenced_column_name(const Expr& expr) {
  if (const auto* c = expr.get_if<Expr::Column>()) return c->name;
  if (const auto* q = expr.get_if<Expr::QualifiedColumn>()) return q->column;
  return std::nullopt;
}

std::optional<std::uint64_t> find_table_column(const TableSchema& table, std::string_view name) {
  // The first match wins, and its index is the table position.
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (base::ascii_iequals(table.columns[i].name, name)) return i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> table_column_position(const TableSchema& table, const Expr& expr) {
  auto name = referenced_column_name(expr);
  if (!name) return std::nullopt;
  return find_table_column(table, *name);
}

}  // namespace keldorn::sql

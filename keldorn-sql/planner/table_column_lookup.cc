#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> referenced_column_name(const Expr& expr) {
  if (const auto* c = expr.get_if<Expr::Column>()) return c->name;
  if (const auto* q = expr.get_if<Expr::QualifiedColumn>()) return q->column;
  return std::nullopt;
}

std::optional<std::uint64_t> find_table_column(const TableSchema& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (ascii_iequal(table.columns[i].name, name)) return i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> table_column_position(const TableSchema& table, const Expr& expr) {
  auto name = referenced_column_name(expr);
  if (!name) return std::nullopt;
  return find_table_column(table, *name);
}

}  // namespace keldorn::sql

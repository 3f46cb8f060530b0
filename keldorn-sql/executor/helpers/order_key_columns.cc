/*
 * Decides whether an ORDER BY of exactly one term can skip evaluated key rows. Both entry points
 * resolve the term to a column position and then split on its declared collation, so a named
 * column suits at most one of them. An empty result means the shortcut does not apply; it is not
 * an error.
 */
#include "keldorn-sql/executor/helpers/order_key_columns.h"

#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {

namespace {

using base::ascii_lower;

// The column a term names directly: its ordinal, its output name, or a bare column.
std::optional<std::size_t> named_column(const OrderByItem& term, const ColumnMap& columns) {
  // The ordinal is a zero-based position and wins over the name, which wins over the expression.
  // An output name that does not resolve ends the search without trying the expression.
  if (term.output_ordinal) return *term.output_ordinal;
  if (term.output_name) {
    auto position = columns.resolve_column(ascii_lower(*term.output_name));
    if (!position) return std::nullopt;
    return *position;
  }
  if (const auto* column = term.expr.get_if<Expr::Column>()) {
    auto position = columns.resolve_column(ascii_lower(column->name));
    if (!position) return std::nullopt;
    return *position;
  }
  return std::nullopt;
}

// A position with no recorded collation counts as 0, BINARY.
std::uint8_t declared_collation(const ColumnMap& columns, std::size_t position) {
  return position < columns.collations().size() ? columns.collations()[position] : 0;
}

}  // namespace

std::optional<std::size_t> single_key_column(std::span<const OrderByItem> terms,
                                             const ColumnMap& columns) {
  if (terms.size() != 1) return std::nullopt;
  auto column = named_column(terms[0], columns);
  if (!column) return std::nullopt;
  std::uint8_t collation = declared_collation(columns, *column);
  if (collation == 1 || collation == 2) return std::nullopt;
  return column;
}

std::optional<CollatedKeyColumn> collated_key_column(std::span<const OrderByItem> terms,
                                                     const ColumnMap& columns) {
  if (terms.size() != 1) return std::nullopt;
  const OrderByItem& term = terms[0];
  if (auto column = named_column(term, columns)) {
    std::uint8_t collation = declared_collation(columns, *column);
    if (collation == 1 || collation == 2) return CollatedKeyColumn{*column, collation};
    return std::nullopt;
  }
  // An explicit COLLATE overrides the declared collation: name COLLATE NOCASE yields the position
  // of `name` with NOCASE, even if the column is declared RTRIM. Only a bare column directly
  // beneath qualifies.
  const auto* collate = term.expr.get_if<Expr::Collate>();
  if (collate == nullptr || !collate->expr) return std::nullopt;
  const auto* column = collate->expr->get_if<Expr::Column>();
  if (column == nullptr) return std::nullopt;
  auto position = columns.resolve_column(ascii_lower(column->name));
  if (!position) return std::nullopt;
  return CollatedKeyColumn{*position, static_cast<std::uint8_t>(collate->collation)};
}

}  // namespace keldorn::sql

/*
 * Turns a parsed CREATE INDEX statement into an index definition, resolving column names to
 * positions in the table. Key parts are built first, because the ANN filter columns are then
 * checked against them. The predicate, kind and uniqueness are carried over without checks. The
 * first error ends the work, and neither the statement nor the table is changed.
 */
#include "keldorn-sql/executor/ddl/index_definition.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> refuse(std::string message) {
  return std::unexpected(SqlError::unsupported(std::move(message)));
}

// The pointer returned points into table.columns, so it holds only while that vector is unchanged.
SqlResult<const ColumnSchema*> column_named(const TableSchema& table, std::string_view name) {
  const std::string lowered = base::ascii_lower(name);
  for (const ColumnSchema& column : table.columns) {
    if (base::ascii_lower(column.name) == lowered) return &column;
  }
  return std::unexpected(SqlError::column_not_found(std::string(name)));
}

SqlResult<IndexKeyPart> key_part(const CreateIndexStmt& create, const TableSchema& table,
                                 std::size_t i) {
  // The collation list may be shorter than the column list; a part past its end counts as having
  // no COLLATE.
  const std::uint8_t collation =
      i < create.collations.size() ? create.collations[i] : kNoCollationByte;
  // An expression part returns before any name lookup, so the entry at the same place in
  // create.columns is not resolved. An explicit BINARY is accepted, as it asks for what the key
  // uses anyway.
  if (i < create.key_exprs.size() && create.key_exprs[i]) {
    if (collation != kNoCollationByte &&
        collation != static_cast<std::uint8_t>(Collation::Binary)) {
      return refuse("expression index keys require BINARY collation");
    }
    const IndexKeyExpr& key = *create.key_exprs[i];
    return ExpressionKey{std::make_shared<const Expr>(key.expr), key.sql};
  }
  auto column = column_named(table, create.columns[i]);
  if (!column) return std::unexpected(std::move(column.error()));
  const ColumnSchema& found = **column;
  if (found.is_virtual()) {
    return refuse(fmt::format("cannot CREATE INDEX on VIRTUAL generated column '{}'", found.name));
  }
  // Without COLLATE the column's own collation is taken, and this comes before the interval check:
  // a plain interval key is accepted, while one with any COLLATE is refused.
  if (collation == kNoCollationByte) return ColumnKey{found.position, found.collation};
  // An interval key is always compared by length; no COLLATE may say otherwise, BINARY
  // included.
  if (found.data_type.tag == ValueTag::Interval) {
    return refuse(fmt::format("collations are not supported by type {}", found.data_type));
  }
  return ColumnKey{found.position, static_cast<Collation>(collation)};
}

// Only plain column keys can match. An expression key that reads the column does not count.
bool is_key_column(const std::vector<IndexKeyPart>& keys, std::uint16_t position) {
  return std::any_of(keys.begin(), keys.end(), [&](const IndexKeyPart& part) {
    const auto* key = std::get_if<ColumnKey>(&part);
    return key != nullptr && key->position == position;
  });
}

SqlResult<std::vector<std::uint16_t>> filter_columns(const CreateIndexStmt& create,
                                                     const TableSchema& table,
                                                     const std::vector<IndexKeyPart>& keys) {
  std::vector<std::uint16_t> positions;
  if (create.ann_filter_cols.empty()) return positions;
  const auto* inverted = std::get_if<IndexKind::Inverted>(&create.kind.node);
  // Both levels must match: the kind has to be inverted, and within that it has to be ANN. An
  // empty filter list has already returned, so other kinds pass when they name no filters.
  if (inverted == nullptr || !std::holds_alternative<InvertedKind::Ann>(inverted->kind.node)) {
    return refuse("WITH (filters = ...) is only valid for USING ann indexes");
  }
  for (const std::string& name : create.ann_filter_cols) {
    auto column = column_named(table, name);
    if (!column) return std::unexpected(std::move(column.error()));
    const std::uint16_t position = (*column)->position;
    if (is_key_column(keys, position)) {
      return refuse(
          fmt::format("ANN filter column '{}' cannot also be the indexed vector column", name));
    }
    if ((*column)->is_virtual()) {
      return refuse(
          fmt::format("ANN filter column '{}' cannot be a VIRTUAL generated column", name));
    }
    // Repeats are dropped by position, not by spelling, and the first mention sets the order:
    // filters b, a, B give the positions of b and a.
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) {
      positions.push_back(position);
    }
  }
  return positions;
}

}  // namespace

SqlResult<IndexDef> validate_create_index(const CreateIndexStmt& create, const TableSchema& table,
                                          std::string_view index_name) {
  IndexDef index;
  index.name = std::string(index_name);
  // create.columns sets the number of key parts; the collation and expression lists are read by
  // the same index.
  for (std::size_t i = 0; i < create.columns.size(); ++i) {
    auto part = key_part(create, table, i);
    if (!part) return std::unexpected(std::move(part.error()));
    index.key_parts.push_back(std::move(*part));
  }
  auto filters = filter_columns(create, table, index.key_parts);
  if (!filters) return std::unexpected(std::move(filters.error()));
  index.ann_filter_cols = std::move(*filters);
  if (create.predicate_expr) {
    // The definition gets an Expr object of its own, so it does not point into the statement.
    // Without a predicate the pointer stays null.
    index.predicate_expr = std::make_shared<const Expr>(*create.predicate_expr);
  }
  index.predicate_sql = create.predicate_sql;
  index.kind = create.kind;
  index.unique = create.unique;
  return index;
}

}  // namespace keldorn::sql

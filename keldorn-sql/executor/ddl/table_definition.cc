/*
 * Validates a parsed column list and resolves names to positions. table_definition drives the
 * work: it checks the declarations, converts each into a ColumnSchema, resolves primary-key and
 * foreign-key names against those converted columns, and hands everything to assemble_table_schema
 * for the layout. Column names are folded to lower case on conversion, and the later lookups rely
 * on that. Nothing here touches storage or the catalog, so a failure at any step just returns its
 * error.
 */
#include "keldorn-sql/executor/ddl/table_definition.h"

#include <memory>
#include <set>

#include "keldorn-sql/executor/ddl/column_names.h"
#include "keldorn-sql/executor/ddl/schema_limits.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

namespace {

// Copies the parsed expression into shared const ownership, so the schema does not depend on the
// statement staying alive; an absent expression becomes a null pointer.
ExprPtr shared_expr(const std::optional<Expr>& expr) {
  return expr ? std::make_shared<const Expr>(*expr) : nullptr;
}

SqlResult<void> check_unique_column_names(std::span<const ColumnSpec> columns) {
  std::set<std::string> seen;
  for (const ColumnSpec& column : columns) {
    // Names are compared folded, so `Id` after `id` is a duplicate; the error carries the second
    // spelling as written.
    if (!seen.insert(ascii_lower(column.name)).second) {
      return std::unexpected(SqlError::duplicate_column(column.name));
    }
  }
  return {};
}

std::optional<std::uint16_t> position_of(std::span<const ColumnSchema> columns,
                                         std::string_view name) {
  // Only the wanted name is folded, because the columns come from column_from_spec with their
  // names already in lower case.
  const std::string wanted = ascii_lower(name);
  for (const ColumnSchema& column : columns) {
    if (column.name == wanted) return column.position;
  }
  return std::nullopt;
}

SqlResult<std::vector<std::uint16_t>> primary_key_positions(std::span<const ColumnSchema> columns,
                                                            std::span<const std::string> names) {
  std::vector<std::uint16_t> positions;
  for (const std::string& name : names) {
    auto position = position_of(columns, name);
    if (!position) return std::unexpected(SqlError::column_not_found(name));
    // Compares positions and not spellings, so PRIMARY KEY (id, ID) is caught too. The result
    // keeps the order of the key clause: for columns a, b, c the key (c, a) gives {2, 0}.
    if (std::find(positions.begin(), positions.end(), *position) != positions.end()) {
      return std::unexpected(SqlError::duplicate_column(name));
    }
    positions.push_back(*position);
  }
  return positions;
}

SqlResult<std::vector<ForeignKeySchema>> foreign_key_schemas(
    std::span<const ColumnSchema> columns, std::span<const ForeignKeyDef> definitions) {
  std::vector<ForeignKeySchema> keys;
  for (const ForeignKeyDef& definition : definitions) {
    ForeignKeySchema key;
    key.name = definition.name;
    for (const std::string& name : definition.columns) {
      auto position = position_of(columns, name);
      // A key's own columns must exist in this table, so they can be stored as positions.
      if (!position) return std::unexpected(SqlError::column_not_found(name));
      key.columns.push_back(*position);
    }
    key.foreign_table = definition.foreign_table;
    // The parent's columns stay names, as the parent's schema is not at hand here. They are
    // folded, while `foreign_table` is copied as the definition holds it.
    for (const std::string& name : definition.referred_columns) {
      key.referred_columns.push_back(ascii_lower(name));
    }
    key.on_delete = definition.on_delete;
    key.on_update = definition.on_update;
    key.deferrable = definition.deferrable;
    key.initially_deferred = definition.initially_deferred;
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

ColumnSchema column_from_spec(const ColumnSpec& spec, std::uint16_t position) {
  ColumnSchema column;
  column.name = ascii_lower(spec.name);
  column.data_type = spec.data_type;
  column.position = position;
  column.nullable = spec.nullable;
  column.default_expr = shared_expr(spec.default_expr);
  column.default_sql = spec.default_sql;
  column.check_expr = shared_expr(spec.check_expr);
  column.check_sql = spec.check_sql;
  column.check_name = spec.check_name;
  column.generated_expr = shared_expr(spec.generated_expr);
  column.generated_sql = spec.generated_sql;
  column.generated_kind = spec.generated_kind;
  column.collation = spec.collation;
  return column;
}

SqlResult<void> check_generated_column_references(std::span<const ColumnSpec> columns) {
  // All generated names are gathered first, so a reference to a column declared further down is
  // found as well. If `a` is generated from `b`, and `b` is a later generated column, the error
  // names `a`.
  std::set<std::string> generated;
  for (const ColumnSpec& column : columns) {
    if (column.generated_kind) generated.insert(ascii_lower(column.name));
  }
  std::vector<std::string> referenced;
  for (const ColumnSpec& column : columns) {
    if (!column.generated_expr) continue;
    const std::string self = ascii_lower(column.name);
    referenced.clear();
    collect_column_names(*column.generated_expr, referenced);
    for (const std::string& name : referenced) {
      // Collected names are compared as they come, against a set in lower case.
      if (name != self && generated.contains(name)) {
        return std::unexpected(SqlError::generated_column_reference(column.name));
      }
    }
  }
  return {};
}

SqlResult<TableSchema> assemble_table_schema(std::string name, std::vector<ColumnSchema> columns,
                                             std::vector<std::uint16_t> primary_key,
                                             std::vector<TableCheckConstraint> checks,
                                             std::vector<ForeignKeySchema> foreign_keys) {
  TableParts parts;
  parts.name = std::move(name);
  parts.columns = std::move(columns);
  parts.primary_key = std::move(primary_key);
  parts.check_constraints = std::move(checks);
  parts.foreign_keys = std::move(foreign_keys);
  // The layout's own error is dropped; the caller sees only the internal error below.
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) {
    return std::unexpected(
        SqlError::invalid_value("unrepresentable schema column layout (internal error)"));
  }
  return schema;
}

SqlResult<TableSchema> table_definition(const CreateTableStmt& create) {
  if (create.primary_key.empty()) return std::unexpected(SqlError::primary_key_required());
  if (auto unique = check_unique_column_names(create.columns); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  // Must precede the loop below, which narrows each index to 16 bits. At the limit of 65535
  // columns the last position is 65534, so no cast loses bits.
  if (auto width = check_schema_width(create.columns.size()); !width) {
    return std::unexpected(std::move(width.error()));
  }
  std::vector<ColumnSchema> columns;
  columns.reserve(create.columns.size());
  for (std::size_t i = 0; i < create.columns.size(); ++i) {
    columns.push_back(column_from_spec(create.columns[i], static_cast<std::uint16_t>(i)));
  }
  if (auto generated = check_generated_column_references(create.columns); !generated) {
    return std::unexpected(std::move(generated.error()));
  }
  auto primary_key = primary_key_positions(columns, create.primary_key);
  if (!primary_key) return std::unexpected(std::move(primary_key.error()));
  // Needs the resolved key: duplicates are already refused there, so its size is the exact number
  // of columns that leave the row.
  if (auto width = check_row_width(columns.size(), primary_key->size()); !width) {
    return std::unexpected(std::move(width.error()));
  }
  // Has to run before `columns` is moved into the schema below.
  auto foreign_keys = foreign_key_schemas(columns, create.foreign_keys);
  if (!foreign_keys) return std::unexpected(std::move(foreign_keys.error()));
  auto schema =
      assemble_table_schema(ascii_lower(create.name), std::move(columns), std::move(*primary_key),
                            create.check_constraints, std::move(*foreign_keys));
  if (!schema) return schema;
  // Set afterwards because assemble_table_schema takes no such argument.
  schema->strict = create.strict;
  return schema;
}

}  // namespace keldorn::sql

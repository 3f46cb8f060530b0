/*
 * Adds a column by building a changed copy of the table's schema and replacing the old one at the
 * end. alter_add_column first refuses what the schema or stored rows cannot take, then lays out
 * the copy and tests it on the rows. Index and foreign key work follows on that copy, and saving
 * it to the transaction and then to the catalog comes last. Whether the table holds rows decides
 * many of the checks, as existing rows are not rewritten.
 */
#include <fmt/format.h>

#include "keldorn-base/try.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/ddl/added_column_rows.h"
#include "keldorn-sql/executor/ddl/alter_table_operations.h"
#include "keldorn-sql/executor/ddl/build_constraint_index.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/constraint_indexes.h"
#include "keldorn-sql/executor/ddl/foreign_key_indexes.h"
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/ddl/schema_limits.h"
#include "keldorn-sql/executor/ddl/table_definition.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/stored_rows_check.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/relation/column_values.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"

namespace keldorn::sql {
namespace {

// Placed inside error messages as the name of the context, so it has to read as a noun phrase.
constexpr std::string_view kDefaultOnStoredRows = "DEFAULT of a column added to a table with rows";

// Whether the table holds a row; a table whose count cannot be read counts as empty.
bool holds_rows(txn::WriteTxn& txn, std::string_view table) {
  auto count = table_entry_count_if_exists(txn, table);
  return count && count->value_or(0) > 0;
}

// Fills only the name and the generated parts, for use in the generated column reference check; it
// is not a full column definition.
ColumnSpec stored_spec(const ColumnSchema& column) {
  ColumnSpec spec;
  spec.name = column.name;
  if (column.generated_expr) spec.generated_expr = *column.generated_expr;
  spec.generated_kind = column.generated_kind;
  return spec;
}

// A key declared on a column has just that column on the referencing side, given by position.
// Referred names are lowercased here, so the later steps get them in one form.
ForeignKeySchema foreign_key_on(const ForeignKeyDef& def, std::uint16_t position) {
  ForeignKeySchema key;
  key.name = def.name;
  key.columns = {position};
  key.foreign_table = def.foreign_table;
  for (const std::string& column : def.referred_columns) {
    key.referred_columns.push_back(ascii_lower(column));
  }
  key.on_delete = def.on_delete;
  key.on_update = def.on_update;
  key.deferrable = def.deferrable;
  key.initially_deferred = def.initially_deferred;
  return key;
}

// The index of the new column's UNIQUE, named as the same constraint declared after the
// table's others, filled from the stored rows, so a DEFAULT they would all share fails
// as their duplicate entries.
SqlResult<void> add_unique_index(txn::WriteTxn& txn, const Catalog& catalog, TableSchema& schema,
                                 const UniqueIndexDef& unique, bool has_rows) {
  const std::size_t before = schema.indexes.size();
  TRY(build_constraint_indexes(txn, catalog, schema, std::span(&unique, 1),
                               next_unique_position(schema)));
  // No new index means there is nothing to fill. Otherwise the new one is last in the list, which
  // is why back() finds it.
  if (schema.indexes.size() == before) return {};
  const IndexDef& index = schema.indexes.back();
  // Stored rows must enter the index now, which is also when their duplicates show; an empty table
  // needs just an empty tree.
  if (has_rows) return build_constraint_index(txn, schema, index);
  return create_index_tree(txn, schema.name, index);
}

}  // namespace

SqlResult<void> alter_add_column(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                 const AlterTableOp::AddColumn& add) {
  const TableSchema* found = get_table_ci(catalog, table);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(std::string(table)));
  const ColumnSpec& spec = add.column;
  const std::string name = ascii_lower(spec.name);
  for (const ColumnSchema& column : found->columns) {
    // Only the new name is lowercased, so this relies on schema names being stored in lower case.
    if (column.name != name) continue;
    // IF NOT EXISTS succeeds on the name alone: the definition is not compared with the existing
    // column, and the checks below do not run.
    if (add.if_not_exists) return {};
    return std::unexpected(SqlError::duplicate_column(spec.name));
  }
  if (spec.is_primary_key) {
    return std::unexpected(SqlError::unsupported("cannot add PRIMARY KEY column via ALTER TABLE"));
  }
  if (auto width = check_schema_width(found->columns.size() + 1); !width) return width;
  // Dropped columns still count, so a table can reach this limit with fewer visible columns. Being
  // at the limit already leaves no room for one more.
  if (found->value_columns.size() + found->dropped_positions.size() >= kMaxRowPhysicalColumns) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("encoded row exceeds {} physical columns", kMaxRowPhysicalColumns)));
  }
  const bool has_rows = holds_rows(txn, found->name);
  // Such a column has no value to offer for existing rows, though on an empty table it is
  // accepted.
  if (!spec.nullable && !spec.default_expr && !spec.generated_kind) {
    if (has_rows) {
      return std::unexpected(
          SqlError::unsupported("cannot add NOT NULL column without DEFAULT to non-empty table"));
    }
  } else if (spec.generated_kind == GeneratedKind::Stored && has_rows) {
    return std::unexpected(SqlError::unsupported(
        "cannot add STORED generated column to non-empty table; use VIRTUAL or recreate the "
        "table"));
  }
  if (spec.check_expr && contains_subquery(*spec.check_expr)) {
    return std::unexpected(SqlError::unsupported("subquery in CHECK constraint"));
  }

  // The column goes at the end, so its position is the old column count: the fourth column of a
  // table gets position 3.
  const auto position = static_cast<std::uint16_t>(found->columns.size());
  ColumnSchema added = column_from_spec(spec, position);
  // Stored rows are not rewritten: each reads the DEFAULT whenever it is read, so one
  // that gives another value at each read (a volatile call; a subquery, whose tables
  // change under it and which a read outside a statement cannot run), or cannot be
  // stored in the column, would leave every stored row changing or unreadable.
  if (added.default_expr && has_rows) {
    TRY(check_expr_deterministic(*added.default_expr, kDefaultOnStoredRows));
    if (contains_subquery(*added.default_expr)) {
      return std::unexpected(
          SqlError::unsupported(fmt::format("subquery not allowed in {}", kDefaultOnStoredRows)));
    }
    // A trial run whose value is thrown away. It shows whether the DEFAULT evaluates and fits the
    // column's type, nullability and the table's strictness before anything is written.
    auto value = eval_column_default(
        *added.default_expr,
        ColumnTarget{added.data_type, added.nullable, added.name, found->strict},
        RowContext{&row_expression_evaluator(), txn.cancel.get()});
    if (!value) return std::unexpected(std::move(value.error()));
  }
  // The parts are copies, so the schema in the catalog stays as it was while later steps can still
  // fail.
  TableParts parts;
  parts.name = found->name;
  parts.columns = found->columns;
  parts.columns.push_back(std::move(added));
  parts.primary_key = found->primary_key;
  parts.indexes = found->indexes;
  parts.check_constraints = found->check_constraints;
  parts.foreign_keys = found->foreign_keys;
  parts.dropped_positions = found->dropped_positions;
  std::vector<ColumnSpec> generated;
  for (const ColumnSchema& column : parts.columns) generated.push_back(stored_spec(column));
  // The new column's entry is replaced by its spec as parsed, which is the definition being
  // checked.
  generated.back() = spec;
  if (auto refs = check_generated_column_references(generated); !refs) return refs;
  if (add.foreign_key) parts.foreign_keys.push_back(foreign_key_on(*add.foreign_key, position));
  auto copy = build_physical_layout(std::move(parts));
  if (!copy) {
    return std::unexpected(
        SqlError::invalid_value("unrepresentable schema column layout (internal error)"));
  }
  // Strictness is not among the parts filled above, so without this line the altered table would
  // not carry it over.
  copy->strict = found->strict;
  // A VIRTUAL value and a CHECK depend on the row, so each stored row is read.
  if (has_rows && (copy->columns[position].is_virtual() || copy->columns[position].check_expr)) {
    TRY(check_stored_rows_carry_column(txn, *copy, position));
  }

  if (auto dropped = drop_ann_segment(txn, found->name); !dropped) return dropped;
  if (add.unique) TRY(add_unique_index(txn, catalog, *copy, *add.unique, has_rows));
  if (add.foreign_key) {
    // Needs the new key already in the copy, and comes before index building so that a bad parent
    // is reported first.
    if (auto parents = check_foreign_key_parents(catalog, *copy, copy->foreign_keys); !parents) {
      return parents;
    }
    auto indexed = build_foreign_key_indexes(txn, catalog, std::move(*copy));
    if (!indexed) return std::unexpected(std::move(indexed.error()));
    copy = std::move(*indexed);
    // Taken after copy is reassigned, since an earlier span would point into the schema that was
    // moved from. The new key was pushed last, so just that one is checked against the stored
    // rows.
    std::span<const ForeignKeySchema> added(&copy->foreign_keys.back(), 1);
    if (auto checked = check_stored_rows_against_foreign_keys(txn, catalog, *copy, added);
        !checked) {
      return checked;
    }
  }
  // The stored record is saved first, so if saving fails this function does not go on to replace
  // the catalog's schema.
  if (auto saved = save_table_schema(txn, *copy); !saved) return saved;
  return put_table_schema(catalog, std::move(*copy));
}

}  // namespace keldorn::sql

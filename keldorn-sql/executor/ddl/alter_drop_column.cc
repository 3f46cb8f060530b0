/*
 * Drops a column by building a new schema without it; the column's physical slot is recorded as
 * dropped and no stored row is touched. Control runs from the lookup through a dependency check to
 * the rebuilt schema, which is saved to storage and then put in the catalog. The check must come
 * before the rebuild, because the rebuild renumbers positions on the assumption that no key, index
 * key or foreign key still holds the dropped one. The column name is lowered once at the entry
 * point, and the helpers rely on receiving it that way.
 */
#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/ddl/alter_table_operations.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"

namespace keldorn::sql {
namespace {

// Whether the expression reads the column anywhere in its tree, qualified or not.
bool reads_column(const Expr* expr, std::string_view column) {
  // An absent expression reads nothing, so callers can pass an optional predicate, generated value
  // or CHECK without testing it first.
  if (expr == nullptr) return false;
  bool found = false;
  visit_expr_tree(*expr, [&](const Expr& e) {
    if (const auto* plain = e.get_if<Expr::Column>()) found = ascii_lower(plain->name) == column;
    // The qualifier is not compared: a reference counts by its column part alone.
    if (const auto* qualified = e.get_if<Expr::QualifiedColumn>()) {
      found = ascii_lower(qualified->column) == column;
    }
    return !found;
  });
  return found;
}

SqlError refused(std::string text) {
  return SqlError::unsupported(std::move(text));
}

// The first thing of the table, or of a table referencing it, that still needs the
// column: a key, an index, a foreign key, a CHECK, a generated column.
SqlResult<void> check_nothing_depends(const Catalog& catalog, const TableSchema& table,
                                      std::uint16_t index, const std::string& column) {
  if (std::find(table.primary_key.begin(), table.primary_key.end(), index) !=
      table.primary_key.end()) {
    return std::unexpected(refused("cannot drop primary key column"));
  }
  for (const IndexDef& def : table.indexes) {
    bool uses = false;
    for (const IndexKeyPart& part : def.key_parts) {
      if (const auto* key = std::get_if<ColumnKey>(&part)) uses = uses || key->position == index;
      if (const auto* key = std::get_if<ExpressionKey>(&part)) {
        uses = uses || reads_column(key->expr.get(), column);
      }
    }
    // A column that appears only in a partial index's predicate blocks the drop just as a key
    // column does.
    uses = uses || reads_column(def.predicate_expr.get(), column);
    if (uses) {
      return std::unexpected(refused(
          fmt::format("column '{}' is indexed by '{}'; drop the index first", column, def.name)));
    }
  }
  for (const ForeignKeySchema& fk : table.foreign_keys) {
    if (std::find(fk.columns.begin(), fk.columns.end(), index) != fk.columns.end()) {
      return std::unexpected(refused(fmt::format("column '{}' is part of a foreign key", column)));
    }
  }
  for (const auto& [name, child] : catalog.tables) {
    if (child.name == table.name) continue;
    for (const ForeignKeySchema& fk : child.foreign_keys) {
      if (!base::ascii_iequals(fk.foreign_table, table.name)) continue;
      // referred_columns holds names while fk.columns holds positions, so this searches for the
      // name and the loop above for the index.
      if (std::find(fk.referred_columns.begin(), fk.referred_columns.end(), column) !=
          fk.referred_columns.end()) {
        return std::unexpected(refused(
            fmt::format("column '{}' is referenced by a foreign key in '{}'", column, child.name)));
      }
    }
  }
  for (const TableCheckConstraint& check : table.check_constraints) {
    // This constraint is matched on its lower-cased text, not its tree, so CHECK (Qty > 0) is
    // found for column qty.
    if (ascii_lower(check.sql).find(column) != std::string::npos) {
      return std::unexpected(refused(fmt::format("column '{}' is used in CHECK constraint '{}'",
                                                 column, check.name.value_or("<unnamed>"))));
    }
  }
  for (const ColumnSchema& other : table.columns) {
    // The column's own CHECK and generated expression disappear with it, so they do not count as
    // dependents.
    if (other.position == index) continue;
    if (reads_column(other.generated_expr.get(), column)) {
      return std::unexpected(refused(
          fmt::format("column '{}' is referenced by generated column '{}'", column, other.name)));
    }
    if (reads_column(other.check_expr.get(), column)) {
      return std::unexpected(refused(fmt::format("column '{}' is used in CHECK constraint '{}'",
                                                 column, other.check_name.value_or("<unnamed>"))));
    }
  }
  return {};
}

// With index 2, position 1 stays 1 and position 3 becomes 2. Position 2 itself comes back
// unchanged and would then name the next column, so callers must rule it out beforehand.
std::uint16_t moved_down(std::uint16_t position, std::uint16_t index) {
  return position > index ? static_cast<std::uint16_t>(position - 1) : position;
}

// The schema without the column at `index` (never a key column): later positions move
// down by one and the column's physical slot joins the dropped slots.
SqlResult<TableSchema> without_column(const TableSchema& schema, std::uint16_t index) {
  TableParts parts;
  parts.name = schema.name;
  parts.dropped_positions = schema.dropped_positions;
  for (std::size_t i = 0; i < schema.value_columns.size(); ++i) {
    // value_columns and physical_positions run in parallel: with {1, 2, 3} and {0, 1, 2}, dropping
    // column 2 retires slot 1.
    if (schema.value_columns[i] == index) {
      parts.dropped_positions.push_back(schema.physical_positions[i]);
    }
  }
  // The new slot was appended last, so {4} plus slot 1 is {4, 1} until sorted.
  std::sort(parts.dropped_positions.begin(), parts.dropped_positions.end());
  for (const ColumnSchema& column : schema.columns) {
    if (column.position == index) continue;
    ColumnSchema kept = column;
    // Numbering by the count kept so far leaves each position equal to its offset in the vector,
    // which alter_drop_column relies on when it turns an iterator into a position.
    kept.position = static_cast<std::uint16_t>(parts.columns.size());
    parts.columns.push_back(std::move(kept));
  }
  for (std::uint16_t key : schema.primary_key) parts.primary_key.push_back(moved_down(key, index));
  for (IndexDef def : schema.indexes) {
    for (IndexKeyPart& part : def.key_parts) {
      // Only ColumnKey stores a position. Expression keys refer to columns by name and need no
      // shift.
      if (auto* key = std::get_if<ColumnKey>(&part))
        key->position = moved_down(key->position, index);
    }
    std::vector<std::uint16_t> filters;
    for (std::uint16_t filter : def.ann_filter_cols) {
      // The dependency check does not look at filter columns, so one that is dropped is simply
      // left out here and the index survives with the others.
      if (filter != index) filters.push_back(moved_down(filter, index));
    }
    def.ann_filter_cols = std::move(filters);
    parts.indexes.push_back(std::move(def));
  }
  for (ForeignKeySchema fk : schema.foreign_keys) {
    for (std::uint16_t& column : fk.columns) column = moved_down(column, index);
    parts.foreign_keys.push_back(std::move(fk));
  }
  parts.check_constraints = schema.check_constraints;
  auto rebuilt = build_physical_layout(std::move(parts));
  if (!rebuilt) {
    return std::unexpected(
        SqlError::invalid_value("unrepresentable schema column layout (internal error)"));
  }
  // The parts were given no strict flag, so it is carried over by hand; another table-wide setting
  // would need the same treatment to survive the rebuild.
  rebuilt->strict = schema.strict;
  return rebuilt;
}

}  // namespace

SqlResult<void> alter_drop_column(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                  const AlterTableOp::DropColumn& drop) {
  const TableSchema* found = get_table_ci(catalog, table);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(std::string(table)));
  const std::string column = ascii_lower(drop.name);
  auto target = std::find_if(found->columns.begin(), found->columns.end(),
                             [&](const ColumnSchema& c) { return c.name == column; });
  if (target == found->columns.end()) {
    // IF EXISTS excuses a missing column only; a missing table has already failed above.
    if (drop.if_exists) return {};
    return std::unexpected(SqlError::column_not_found(drop.name));
  }
  const auto index = static_cast<std::uint16_t>(target - found->columns.begin());
  if (auto free = check_nothing_depends(catalog, *found, index, column); !free) return free;
  auto copy = without_column(*found, index);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (auto saved = save_table_schema(txn, *copy); !saved) return saved;
  return put_table_schema(catalog, std::move(*copy));
}

}  // namespace keldorn::sql

/*
 * Finds stored expressions that call volatile functions, and primary or foreign keys that lack
 * their indexes. The per-table checks at the top serve two routes. refresh_catalog_markers walks a
 * finished catalog once per marker, while CatalogMarkerScan is fed during a load: add() for each
 * table, then finish() once the maps are full. Both routes keep the first finding per marker and
 * write the same three catalog fields.
 */
#include "keldorn-sql/schema/catalog_markers.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-sql/schema/volatile_calls.h"

namespace keldorn::sql {

namespace {

// Gives the first finding as a ready message, nothing if there is none, and an error if the test
// itself fails. Generated columns come first, then, index by index, the expression keys before the
// predicate. A table with several findings reports one at a time: once that one is dropped, the
// next run names the next.
SqlResult<std::optional<std::string>> table_volatile_expression(const TableSchema& table) {
  for (const ColumnSchema& column : table.columns) {
    if (!column.generated_expr) continue;
    auto call = stored_expression_volatile_call(*column.generated_expr);
    if (!call) return std::unexpected(std::move(call.error()));
    if (*call) {
      return fmt::format("generated column \"{}.{}\" calls volatile function {}()", table.name,
                         column.name, **call);
    }
  }
  for (const IndexDef& index : table.indexes) {
    for (const IndexKeyPart& part : index.key_parts) {
      const auto* key = std::get_if<ExpressionKey>(&part);
      // A key part that is a plain column holds no expression to test.
      if (key == nullptr || !key->expr) continue;
      auto call = stored_expression_volatile_call(*key->expr);
      if (!call) return std::unexpected(std::move(call.error()));
      if (*call) {
        return fmt::format(
            "expression key of index \"{}\" on table \"{}\" calls volatile function {}()",
            index.name, table.name, **call);
      }
    }
    if (index.predicate_expr) {
      auto call = stored_expression_volatile_call(*index.predicate_expr);
      if (!call) return std::unexpected(std::move(call.error()));
      if (*call) {
        return fmt::format(
            "predicate of partial index \"{}\" on table \"{}\" calls volatile function {}()",
            index.name, table.name, **call);
      }
    }
  }
  return std::nullopt;
}

// A table whose key needs no equality index is not reported; otherwise one matching index is
// enough.
bool primary_key_unbacked(const TableSchema& table) {
  if (!primary_key_needs_equality_index(table)) return false;
  for (const IndexDef& index : table.indexes) {
    if (index_backs_primary_key(table, index)) return false;
  }
  return true;
}

// Backing takes four things: a parent that resolves, referenced columns that resolve in it, an
// index for them on the parent, and one on the child. The first that is missing gives true, so a
// foreign key to a table that does not exist also sets the marker.
bool foreign_key_unbacked(const Catalog& catalog, const TableSchema& table,
                          const ForeignKeySchema& fk) {
  // A self-reference takes the table at hand: resolving its name could end at an alias or a
  // transition table instead, or at nothing.
  const TableSchema* parent = base::ascii_iequals(fk.foreign_table, table.name)
                                  ? &table
                                  : get_table_ci(catalog, fk.foreign_table);
  if (parent == nullptr) return true;
  auto referenced = resolve_fk_referenced_columns(*parent, fk);
  if (!referenced) return true;
  if (!find_fk_backing_index(*parent, *referenced)) return true;
  return !has_fk_child_index(table, fk, *referenced);
}

bool table_has_unbacked_foreign_key(const Catalog& catalog, const TableSchema& table) {
  for (const ForeignKeySchema& fk : table.foreign_keys) {
    if (foreign_key_unbacked(catalog, table, fk)) return true;
  }
  return false;
}

}  // namespace

SqlResult<std::optional<std::string>> first_volatile_expression(const Catalog& catalog) {
  for (const auto& [name, table] : catalog.tables) {
    auto found = table_volatile_expression(table);
    // One exit for two cases, an error or a first finding; an empty result goes on to the next
    // table.
    if (!found || *found) return found;
  }
  return std::nullopt;
}

std::optional<std::string> find_table_missing_pk_index(const Catalog& catalog) {
  for (const auto& [name, table] : catalog.tables) {
    if (primary_key_unbacked(table)) return table.name;
  }
  return std::nullopt;
}

std::optional<std::string> find_table_missing_fk_index(const Catalog& catalog) {
  for (const auto& [name, table] : catalog.tables) {
    if (table_has_unbacked_foreign_key(catalog, table)) return table.name;
  }
  return std::nullopt;
}

SqlResult<void> refresh_catalog_markers(Catalog& catalog) {
  catalog.pending_pk_index_table = find_table_missing_pk_index(catalog);
  catalog.pending_fk_index_table = find_table_missing_fk_index(catalog);
  auto reason = first_volatile_expression(catalog);
  if (!reason) return std::unexpected(std::move(reason.error()));
  // Assigned even when empty, which clears an earlier reason once the last volatile expression is
  // gone.
  catalog.legacy_recovery_reason = std::move(*reason);
  return {};
}

SqlResult<void> CatalogMarkerScan::add(std::string_view key, const TableSchema& table) {
  // Once a reason is held, later tables are not tested, so a test that would fail on one of them
  // does not fail the load.
  if (!volatile_reason_) {
    auto found = table_volatile_expression(table);
    if (!found) return std::unexpected(std::move(found.error()));
    volatile_reason_ = std::move(*found);
  }
  // First means first in the order of the add() calls. The marker keeps the name's stored
  // spelling, not the lower-cased key.
  if (!pk_index_table_ && primary_key_unbacked(table)) pk_index_table_ = table.name;
  // Just the key is noted, since the parent may not be loaded yet. finish() finds the table again
  // by it, so no pointer into the growing map is held.
  if (!table.foreign_keys.empty()) tables_with_foreign_keys_.emplace_back(key);
  return {};
}

void CatalogMarkerScan::finish(Catalog& catalog) const {
  catalog.legacy_recovery_reason = volatile_reason_;
  catalog.pending_pk_index_table = pk_index_table_;
  // Cleared up front because the loop assigns the marker only on a finding.
  catalog.pending_fk_index_table.reset();
  for (const std::string& key : tables_with_foreign_keys_) {
    auto found = catalog.tables.find(key);
    if (found == catalog.tables.end()) continue;
    if (table_has_unbacked_foreign_key(catalog, found->second)) {
      catalog.pending_fk_index_table = found->second.name;
      return;
    }
  }
}

// The reason is a message from table_volatile_expression, such as: generated column "t.c" calls
// volatile function f().
SqlError legacy_recovery_error(std::string_view reason) {
  return SqlError::unsupported(fmt::format(
      "legacy catalog recovery required: {}; only DROP INDEX, DROP TABLE, or ALTER TABLE DROP "
      "COLUMN is allowed until every volatile persisted expression is removed",
      reason));
}

}  // namespace keldorn::sql

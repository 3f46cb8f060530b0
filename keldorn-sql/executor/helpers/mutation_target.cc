/*
 * Settles, before a row changes, which table a statement targets and what else that change
 * involves. Resolution yields a schema pointer plus the foreign key flag; the ANN helpers work
 * from such a schema, and the WHERE test judges one already evaluated verdict at a time.
 */
#include "keldorn-sql/executor/helpers/mutation_target.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

// Looks through the foreign keys of all tables, the named one included, so a table that references
// itself counts as referenced. Names match without regard to ASCII case.
bool referenced_by_foreign_key(const Catalog& catalog, const std::string& table) {
  for (const auto& [name, schema] : catalog.tables) {
    for (const ForeignKeySchema& fk : schema.foreign_keys) {
      if (ascii_iequals(fk.foreign_table, table)) return true;
    }
  }
  return false;
}

SqlResult<MutationTarget> resolve_mutation_target(const Catalog& catalog,
                                                  std::string_view written) {
  std::string name = ascii_lower(written);
  if (get_view(catalog, name) != nullptr) {
    return std::unexpected(SqlError::cannot_modify_view(std::string(written)));
  }
  if (get_matview(catalog, name) != nullptr) {
    return std::unexpected(SqlError::cannot_modify_view(fmt::format(
        "materialized view '{}' is read-only — use REFRESH MATERIALIZED VIEW", written)));
  }
  const TableSchema* table = get_table_ci(catalog, name);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(std::string(written)));
  // The flag is looked up by the schema's own name, not by the spelling in the statement.
  MutationTarget target{table, referenced_by_foreign_key(catalog, table->name)};
  return target;
}

bool has_ann_index(const TableSchema& table) {
  return std::ranges::any_of(table.indexes, [](const IndexDef& index) {
    return index_kind_bytes(index.kind).first == kAnnKindTag;
  });
}

SqlResult<bool> drop_stale_ann_segments(txn::WriteTxn& txn, const TableSchema& table) {
  if (!has_ann_index(table)) return false;
  if (auto dropped = drop_ann_segment(txn, table.name); !dropped) {
    return std::unexpected(dropped.error());
  }
  return true;
}

// NULL is ruled out before check_passes because a CHECK constraint accepts NULL in SQL, while a
// WHERE clause must drop the row.
bool where_keeps(const Value& verdict) {
  return !verdict.is_null() && check_passes(verdict);
}

}  // namespace keldorn::sql

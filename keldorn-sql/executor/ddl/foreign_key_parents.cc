/*
 * Finds the parent of each foreign key and checks that it can back the referenced columns. The
 * check walks the keys in order, looks each parent up, resolves its columns together with a
 * backing index, and stops at the first error. It only reads the catalog and the table.
 */
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"

#include <fmt/format.h>

#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

SqlResult<ResolvedFkColumns> resolve_fk_parent_index(const TableSchema& parent,
                                                     const ForeignKeySchema& fk) {
  auto resolved = resolve_fk_referenced_columns(parent, fk);
  if (!resolved) return resolved;
  // The index found is dropped: only its existence matters, and the caller gets the resolved
  // columns.
  if (auto backing = find_fk_backing_index(parent, *resolved); !backing) {
    return std::unexpected(std::move(backing.error()));
  }
  return resolved;
}

const TableSchema* foreign_key_parent(const Catalog& catalog, const TableSchema& table,
                                      const ForeignKeySchema& fk) {
  // Tried before the catalog, so a table the catalog lacks, or holds in another form, still serves
  // as its own parent. Only the key's spelling is lowered, so table.name must already be lower
  // case.
  if (ascii_lower(fk.foreign_table) == table.name) return &table;
  return get_table_ci(catalog, fk.foreign_table);
}

SqlResult<void> check_foreign_key_parents(const Catalog& catalog, const TableSchema& table,
                                          std::span<const ForeignKeySchema> foreign_keys) {
  for (const ForeignKeySchema& fk : foreign_keys) {
    const TableSchema* parent = foreign_key_parent(catalog, table, fk);
    if (parent == nullptr) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "FOREIGN KEY references non-existent table '{}'", ascii_lower(fk.foreign_table))));
    }
    auto resolved = resolve_fk_parent_index(*parent, fk);
    if (!resolved) {
      if (resolved.error().kind() == SqlErrorKind::ForeignKeyViolation) {
        return std::unexpected(SqlError::unsupported(resolved.error().text()));
      }
      return std::unexpected(std::move(resolved.error()));
    }
  }
  return {};
}

}  // namespace keldorn::sql

/*
 * Removes an index once the primary key and the foreign keys are found to manage without it. The
 * owning table is found by searching the catalog, its schema is copied and the index is erased
 * from the copy. Three checks then question that copy about the table's primary key, its own
 * foreign keys and the foreign keys that refer to it. After them the index tree is dropped, the
 * copy is saved as the table's record, and it replaces the schema in the catalog.
 */
#include "keldorn-sql/executor/ddl/drop_index.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/executor/ddl/foreign_key_children.h"
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-sql/schema/table_change_marks.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

// Shared by the three checks, so their refusals all carry the Unsupported kind.
std::unexpected<SqlError> refuse(std::string message) {
  return std::unexpected(SqlError::unsupported(std::move(message)));
}

// Compares the stored name exactly, so the name must be passed lower-cased.
void remove_index(TableSchema& schema, std::string_view name) {
  std::erase_if(schema.indexes, [&](const IndexDef& index) { return index.name == name; });
}

// Only the foreign key's spelling is folded; the table name must come in lower-case.
bool refers_to(const ForeignKeySchema& fk, std::string_view table) {
  return ascii_lower(fk.foreign_table) == table;
}

// An index that does not back the key passes at once. Otherwise another index backing it must be
// left in the copy: of two such indexes either may go, but not the last one.
SqlResult<void> check_primary_key(const TableSchema& table, const TableSchema& without,
                                  const IndexDef& dropped) {
  if (!index_backs_primary_key(table, dropped)) return {};
  for (const IndexDef& other : without.indexes) {
    if (index_backs_primary_key(without, other)) return {};
  }
  return refuse(fmt::format("cannot drop index '{}': required to enforce the primary key of '{}'",
                            dropped.name, table.name));
}

// A foreign key of the table to itself is resolved against the copy, because the catalog's schema
// still holds the index being dropped and would hide its loss.
SqlResult<void> check_own_foreign_keys(const Catalog& catalog, const TableSchema& without,
                                       std::string_view index_name) {
  for (const ForeignKeySchema& fk : without.foreign_keys) {
    const TableSchema* parent =
        refers_to(fk, without.name) ? &without : get_table_ci(catalog, fk.foreign_table);
    if (parent == nullptr) return std::unexpected(SqlError::table_not_found(fk.foreign_table));
    auto referenced = resolve_fk_referenced_columns(*parent, fk);
    if (!referenced) return std::unexpected(std::move(referenced.error()));
    // The counts are compared first, so a key with two columns that resolves to one referenced
    // position is refused without asking for a child index.
    if (referenced->positions.size() != fk.columns.size() ||
        !has_fk_child_index(without, fk, *referenced)) {
      return refuse(fmt::format("cannot drop index '{}': required to enforce a foreign key on '{}'",
                                index_name, without.name));
    }
  }
  return {};
}

// Looks from the parent's side: the foreign keys that point at this table must still find a parent
// index in the copy. A table that refers to itself is read from the copy as well.
SqlResult<void> check_references(const Catalog& catalog, const TableSchema& without,
                                 std::string_view index_name) {
  for (const std::string& child_name : foreign_key_children(catalog, without.name)) {
    const TableSchema* child =
        child_name == without.name ? &without : get_table(catalog, child_name);
    if (child == nullptr) continue;
    for (const ForeignKeySchema& fk : child->foreign_keys) {
      // A child may also have foreign keys to other tables, which losing this index does not
      // touch.
      if (!refers_to(fk, without.name)) continue;
      if (!resolve_fk_parent_index(without, fk)) {
        return refuse(fmt::format("cannot drop index '{}': required by a reference to '{}'",
                                  index_name, without.name));
      }
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> find_index_owner(const Catalog& catalog, std::string_view index_name) {
  const std::string wanted = ascii_lower(index_name);
  // The table map has no order of its own; the first by name is the one every run picks.
  // Another connection's TEMP tables are not this connection's to change.
  std::optional<std::string> owner;
  for (const auto& [name, table] : catalog.tables) {
    // With owner "b" so far, table "c" is skipped without searching its indexes, while "a" is
    // still searched and can take over.
    if (owner && *owner <= table.name) continue;
    if (!table_visible(catalog, name)) continue;
    const bool has = std::any_of(table.indexes.begin(), table.indexes.end(),
                                 [&](const IndexDef& index) { return index.name == wanted; });
    if (has) owner = table.name;
  }
  return owner;
}

SqlResult<ExecutionResult> execute_drop_index(txn::WriteTxn& txn, Catalog& catalog,
                                              const DropIndexStmt& drop) {
  const std::string index_name = ascii_lower(drop.index_name);
  const std::optional<std::string> owner = find_index_owner(catalog, index_name);
  if (!owner) {
    if (drop.if_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::index_not_found(drop.index_name));
  }
  const TableSchema* table = get_table_ci(catalog, *owner);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(*owner));
  // The definition is taken from the catalog's schema because the copy below loses it, and its
  // kind is needed again after the tree is dropped.
  const IndexDef dropped = *find_index(*table, index_name);
  // The checks compare this copy with the original, and the catalog's schema stays as it is until
  // the copy is published.
  TableSchema without = *table;
  remove_index(without, index_name);

  if (auto ok = check_primary_key(*table, without, dropped); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_own_foreign_keys(catalog, without, index_name); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = check_references(catalog, without, index_name); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // The refusals all lie above this point, so a refused statement has dropped nothing from
  // storage.
  if (auto removed = txn::drop_table(txn, index_tree_name(without.name, index_name)); !removed) {
    return std::unexpected(SqlError::storage(std::move(removed.error())));
  }
  // An ANN index has a segment besides its tree, and that segment is dropped by table name alone.
  // The table is then marked as changed, which the other kinds skip.
  if (index_kind_bytes(dropped.kind).first == kAnnKindTag) {
    if (auto removed = drop_ann_segment(txn, without.name); !removed)
      return std::unexpected(removed.error());
    if (auto marked = mark_table_changed(catalog, without.name); !marked) {
      return std::unexpected(std::move(marked.error()));
    }
  }
  // The record is written before the copy is moved into the catalog, so a failed save returns with
  // the old schema still published.
  if (auto saved = save_table_schema(txn, without); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto published = put_table_schema(catalog, std::move(without)); !published) {
    return std::unexpected(std::move(published.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql

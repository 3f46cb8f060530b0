/*
 * Supplies the indexes that primary and foreign keys need and lack, then checks that no constraint
 * is left without one. ensure_constraint_indexes does the work but undoes nothing when it fails.
 * rebuild_constraint_indexes puts a catalog copy and a savepoint around it, so that memory and
 * storage go back together. refresh_catalog_for_write runs a refresh ahead of that.
 */
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"

#include <algorithm>
#include <vector>

#include "keldorn-sql/executor/ddl/build_constraint_index.h"
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/constraint_index_plan.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/savepoint.h"

namespace keldorn::sql {

namespace {

// Gives run_constraint_index_plan its access to storage. It holds a reference to the transaction
// and must not outlive it; ensure_constraint_indexes makes one for a single run.
class CatalogIndexBuilder final : public ConstraintIndexBuilder {
 public:
  explicit CatalogIndexBuilder(txn::WriteTxn& txn) : txn_(txn) {}

  SqlResult<void> build(const TableSchema& changed, const IndexDef& index) override {
    return build_constraint_index(txn_, changed, index);
  }

  // Writes the stored record alone. The catalog in memory learns of the change later, through
  // put_table_schema, once the whole run has succeeded.
  SqlResult<void> save(const TableSchema& changed) override {
    return save_table_schema(txn_, changed);
  }

 private:
  txn::WriteTxn& txn_;
};

// Handed to plan_constraint_indexes as its means of learning the collations of the parent columns
// a foreign key refers to. A reference that does not resolve comes back as an error, not as an
// empty list.
SqlResult<std::vector<std::optional<Collation>>> referenced_collations(const TableSchema& parent,
                                                                       const ForeignKeySchema& fk) {
  auto resolved = resolve_fk_referenced_columns(parent, fk);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return std::vector<std::optional<Collation>>(resolved->collations.begin(),
                                               resolved->collations.end());
}

// Every foreign key of the catalog, tables in name order: its parent exists and has an
// index that backs the referenced columns.
SqlResult<void> check_every_parent_index(const Catalog& catalog) {
  // Pointers are sorted instead of schemas, which avoids copying them. The name order makes the
  // first error reported independent of how the container iterates.
  std::vector<const TableSchema*> tables;
  tables.reserve(catalog.tables.size());
  for (const auto& [name, table] : catalog.tables) tables.push_back(&table);
  std::sort(tables.begin(), tables.end(),
            [](const TableSchema* a, const TableSchema* b) { return a->name < b->name; });
  for (const TableSchema* table : tables) {
    for (const ForeignKeySchema& fk : table->foreign_keys) {
      const TableSchema* parent = foreign_key_parent(catalog, *table, fk);
      if (parent == nullptr) return std::unexpected(SqlError::table_not_found(fk.foreign_table));
      if (auto resolved = resolve_fk_parent_index(*parent, fk); !resolved) {
        return std::unexpected(std::move(resolved.error()));
      }
    }
  }
  return {};
}

}  // namespace

SqlResult<void> ensure_constraint_indexes(Catalog& catalog, txn::WriteTxn& txn) {
  // The plan and its run work on these copies, so a run that fails midway has not touched the
  // catalog's schemas.
  std::vector<TableSchema> tables;
  tables.reserve(catalog.tables.size());
  for (const auto& [name, table] : catalog.tables) tables.push_back(table);
  auto plan = plan_constraint_indexes(tables, referenced_collations);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // An empty plan skips the building, but the checks and the handle refresh below still run.
  if (!plan->empty()) {
    CatalogIndexBuilder builder(txn);
    auto changed = run_constraint_index_plan(tables, *plan, &builder);
    if (!changed) return std::unexpected(std::move(changed.error()));
    for (TableSchema& schema : *changed) {
      // A failure here can come after earlier schemas were already put in the catalog; the copy
      // held by rebuild_constraint_indexes is what takes them out again.
      if (auto put = put_table_schema(catalog, std::move(schema)); !put) return put;
    }
  }
  // What the run could not build leaves a parent side unresolved or a marker set: the
  // catalog is refused rather than used with a constraint no index enforces.
  if (auto parents = check_every_parent_index(catalog); !parents) return parents;
  if (auto marked = missing_constraint_index_error(catalog); !marked) return marked;
  return refresh_catalog_handles(catalog, txn);
}

SqlResult<std::optional<SavedCatalog>> rebuild_constraint_indexes(Catalog& catalog,
                                                                  txn::WriteTxn& txn) {
  // Leaves before the copy and the savepoint are made, so a catalog with neither marker set pays
  // for neither.
  if (!catalog.pending_pk_index_table && !catalog.pending_fk_index_table) return std::nullopt;
  auto saved = save_catalog(catalog);
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto savepoint = txn::create_savepoint(txn);
  if (!savepoint) return std::unexpected(SqlError::storage(std::move(savepoint.error())));
  auto built = ensure_constraint_indexes(catalog, txn);
  if (built) return std::optional<SavedCatalog>(std::move(*saved));
  // The result of the rollback is held back until the catalog has been restored, so the catalog
  // gets its copy back even when the rollback fails. A failed rollback is then reported in place
  // of the build error.
  auto rolled_back = txn::rollback_to_savepoint(txn, std::move(*savepoint));
  (void)restore_catalog(catalog, std::move(*saved));
  if (!rolled_back) return std::unexpected(SqlError::storage(std::move(rolled_back.error())));
  return std::unexpected(std::move(built.error()));
}

SqlResult<std::optional<SavedCatalog>> refresh_catalog_for_write(Catalog& catalog,
                                                                 Database& database,
                                                                 txn::WriteTxn& txn) {
  // The refresh has to come first: the markers that rebuild_constraint_indexes tests must be those
  // of the refreshed catalog.
  if (auto refreshed = refresh_catalog_in_write(catalog, database, txn); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  return rebuild_constraint_indexes(catalog, txn);
}

}  // namespace keldorn::sql

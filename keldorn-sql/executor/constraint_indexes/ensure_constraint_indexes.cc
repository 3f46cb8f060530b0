/*
 * Plans the missing indexes over copies of the catalog's tables, runs the plan through a builder
 * bound to the write transaction, then puts the changed schemas into the catalog. The catalog is
 * not touched until the whole plan has run.
 */
#include "keldorn-sql/executor/constraint_indexes/ensure_constraint_indexes.h"

#include <vector>

#include "keldorn-sql/executor/constraint_indexes/build_constraint_index.h"
#include "keldorn-sql/executor/fk/fk_backing.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/types/constraint_index_plan.h"

namespace keldorn::sql {

namespace {

// Lets the plan runner work without knowing the transaction. It holds a reference, so the
// transaction must outlive it.
class CatalogIndexBuilder final : public ConstraintIndexBuilder {
 public:
  explicit CatalogIndexBuilder(txn::WriteTxn& txn) : txn_(txn) {}

  SqlResult<void> build(const TableSchema& changed, const IndexDef& index) override {
    return build_constraint_index(txn_, changed, index);
  }

  SqlResult<void> save(const TableSchema& changed) override {
    return save_table_schema(txn_, changed);
  }

 private:
  txn::WriteTxn& txn_;
};

// Passed to the planner as a callback, so that it learns the collations of a foreign key's parent
// columns without resolving them itself.
SqlResult<std::vector<std::optional<Collation>>> referenced_collations(const TableSchema& parent,
                                                                       const ForeignKeySchema& fk) {
  auto resolved = resolve_fk_referenced_columns(parent, fk);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return std::vector<std::optional<Collation>>(resolved->collations.begin(),
                                               resolved->collations.end());
}

}  // namespace

SqlResult<void> ensure_constraint_indexes(Catalog& catalog, txn::WriteTxn& txn) {
  std::vector<TableSchema> tables;
  tables.reserve(catalog.tables.size());
  for (const auto& [name, table] : catalog.tables) tables.push_back(table);
  auto plan = plan_constraint_indexes(tables, referenced_collations);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // With nothing missing, the run ends before any write or handle refresh.
  if (plan->empty()) return {};
  CatalogIndexBuilder builder(txn);
  auto changed = run_constraint_index_plan(tables, *plan, &builder);
  if (!changed) return std::unexpected(std::move(changed.error()));
  for (TableSchema& schema : *changed) {
    if (auto put = put_table_schema(catalog, std::move(schema)); !put) return put;
  }
  // The refresh comes last, so that it covers the schemas just put into the catalog.
  return refresh_catalog_handles(catalog, txn);
}

}  // namespace keldorn::sql

// A copy of what a failing statement, savepoint or constraint-index build may have to
// undo in a catalog, and its putting back. The markers are not copied (a restore
// recomputes them); the system tables, transition tables and referencing cache stay as
// they are.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

struct SavedCatalog {
  std::optional<std::uint64_t> manager_id;
  std::optional<CatalogRoots> roots;
  std::optional<CatalogValidation> validation;
  NameMap<TableSchema> tables;
  NameMap<ViewDef> views;
  NameMap<std::vector<TriggerDef>> triggers;
  NameMap<MatviewDef> matviews;
  NameMap<std::string> relation_aliases;
  std::set<std::string> ann_marked_tables;
  std::map<std::string, std::int64_t> ann_write_counts;
  SharedExtensions extensions;
  std::uint64_t generation = 0;
};

// The two per-transaction ANN collections of a catalog.
struct AnnBookkeeping {
  std::set<std::string> marked_tables;
  std::map<std::string, std::int64_t> write_counts;
};

// Fails only when the ANN collections are in exclusive use (internal error).
SqlResult<SavedCatalog> save_catalog(const Catalog& catalog);

// Puts the copy back; the generation moves past both values when they differ. Fails
// only when the ANN collections are in use (internal error) or the markers cannot be
// recomputed; everything else has been put back by then.
SqlResult<void> restore_catalog(Catalog& catalog, SavedCatalog saved);

SqlResult<AnnBookkeeping> clone_ann_bookkeeping(const Catalog& catalog);
SqlResult<void> install_ann_bookkeeping(Catalog& catalog, AnnBookkeeping bookkeeping);

}  // namespace keldorn::sql

/*
 * Copies a catalog's undoable state into a value and later moves it back. Saving clones the two
 * ANN collections through shared access and copies the other fields directly. Restoring settles
 * the generation, moves the maps back, installs the ANN collections and then recomputes the
 * markers from the result.
 */
#include "keldorn-sql/schema/saved_catalog.h"

#include <algorithm>

#include "keldorn-sql/schema/catalog_markers.h"

namespace keldorn::sql {

SqlResult<AnnBookkeeping> clone_ann_bookkeeping(const Catalog& catalog) {
  auto marked = catalog.ann_marked_tables.shared();
  if (!marked) return std::unexpected(std::move(marked.error()));
  auto counts = catalog.ann_write_counts.shared();
  if (!counts) return std::unexpected(std::move(counts.error()));
  return AnnBookkeeping{**marked, **counts};
}

// Both exclusive holds are taken before either collection is written, so a failure leaves the pair
// as it was.
SqlResult<void> install_ann_bookkeeping(Catalog& catalog, AnnBookkeeping bookkeeping) {
  auto marked = catalog.ann_marked_tables.exclusive();
  if (!marked) return std::unexpected(std::move(marked.error()));
  auto counts = catalog.ann_write_counts.exclusive();
  if (!counts) return std::unexpected(std::move(counts.error()));
  **marked = std::move(bookkeeping.marked_tables);
  **counts = std::move(bookkeeping.write_counts);
  return {};
}

SqlResult<SavedCatalog> save_catalog(const Catalog& catalog) {
  auto ann = clone_ann_bookkeeping(catalog);
  if (!ann) return std::unexpected(std::move(ann.error()));
  // Values match the fields of SavedCatalog by position, so both lists must keep the same order.
  return SavedCatalog{catalog.manager_id,
                      catalog.roots,
                      catalog.validation,
                      catalog.tables,
                      catalog.views,
                      catalog.triggers,
                      catalog.matviews,
                      catalog.relation_aliases,
                      std::move(ann->marked_tables),
                      std::move(ann->write_counts),
                      catalog.extensions,
                      catalog.generation};
}

SqlResult<void> restore_catalog(Catalog& catalog, SavedCatalog saved) {
  // With 7 in the catalog and 5 saved, the result is 8, so neither number comes to stand for other
  // contents. Equal generations stay as they are.
  if (catalog.generation != saved.generation) {
    catalog.generation = std::max(catalog.generation, saved.generation) + 1;
  }
  catalog.extensions = std::move(saved.extensions);
  catalog.manager_id = saved.manager_id;
  catalog.roots = saved.roots;
  catalog.validation = saved.validation;
  catalog.tables = std::move(saved.tables);
  catalog.views = std::move(saved.views);
  catalog.triggers = std::move(saved.triggers);
  catalog.matviews = std::move(saved.matviews);
  catalog.relation_aliases = std::move(saved.relation_aliases);
  // The result is kept, not returned at once, so the markers are recomputed even when this step
  // fails.
  auto installed = install_ann_bookkeeping(
      catalog,
      AnnBookkeeping{std::move(saved.ann_marked_tables), std::move(saved.ann_write_counts)});
  // After every map is back, so a parent reached through an alias resolves as it will.
  auto marked = refresh_catalog_markers(catalog);
  // When both steps failed, the ANN error is the one reported.
  if (!installed) return installed;
  return marked;
}

}  // namespace keldorn::sql

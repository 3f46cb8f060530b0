/*
 * Brings a connection's catalog in line with storage, trying the cheapest way first. If neither
 * the commit generation nor the catalog in memory has moved since the last validation, nothing is
 * read; if the table roots are unchanged, the validation is stamped anew; otherwise a catalog is
 * loaded and install_reloaded swaps it in. Both refresh functions take this path, one through a
 * snapshot and one through a write transaction, after checking that it belongs to the given
 * database. refresh_catalog_handles instead accepts the catalog as it stands and records the new
 * roots.
 */
#include "keldorn-sql/schema/catalog_refresh.h"

#include <algorithm>

#include "keldorn-sql/schema/catalog_loader.h"
#include "keldorn-sql/schema/catalog_roots.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> other_manager() {
  return std::unexpected(
      SqlError::invalid_value("transaction belongs to a different database manager"));
}

// Equal roots show that storage has not changed, and the generation test that memory has not
// changed since the last validation. Without the second test, in-memory changes that storage does
// not hold would be kept as valid.
bool shortcut_applies(const Catalog& catalog, std::uint64_t manager_id, const CatalogRoots& fresh) {
  return catalog.manager_id == manager_id && catalog.roots == fresh && catalog.validation &&
         catalog.validation->validated_generation == catalog.generation;
}

// Steps 6 to 8 of a reload: the new catalog takes over from the old one.
SqlResult<void> install_reloaded(Catalog& catalog, Catalog fresh, std::uint64_t manager_id,
                                 const CatalogRoots& roots, std::uint64_t commit_generation) {
  // A loaded catalog starts at 0, so with the old one at 7 this gives 8, and work cached under
  // generation 7 does not match the new catalog.
  fresh.generation = std::max(fresh.generation, catalog.generation + 1);
  if (catalog.manager_id == manager_id) {
    carry_relation_aliases(catalog, fresh);
    // This step and the next can fail, and both come before `catalog` is assigned, so on an error
    // the connection keeps its old catalog.
    auto ann = clone_ann_bookkeeping(catalog);
    if (!ann) return std::unexpected(std::move(ann.error()));
    if (auto installed = install_ann_bookkeeping(fresh, std::move(*ann)); !installed) {
      return installed;
    }
  }
  // An unset manager id is accepted too, so system tables registered before the first load survive
  // it; those held under another manager are dropped.
  if (!catalog.manager_id || catalog.manager_id == manager_id) {
    for (const auto& [name, table] : catalog.system_tables) {
      fresh.system_tables.insert_or_assign(name, table);
    }
  }
  fresh.roots = roots;
  // Must come after the generation is raised. The loader stamped 0, and with that left in place
  // both quick tests would fail and the next refresh would load everything again.
  fresh.validation = CatalogValidation{commit_generation, fresh.generation};
  // Pointers that lookups gave out from the old catalog must not be used after this.
  catalog = std::move(fresh);
  return {};
}

}  // namespace

bool catalog_is_current(const Catalog& catalog, std::uint64_t manager_id,
                        std::uint64_t commit_generation) {
  return catalog.manager_id == manager_id && catalog.validation &&
         catalog.validation->validated_generation == catalog.generation &&
         catalog.validation->validated_commit == commit_generation;
}

// Drops an alias whose storage table is not in the fresh catalog. If kept, it would still win in
// get_table and yield null, hiding a plain table of the same name.
void carry_relation_aliases(const Catalog& old, Catalog& fresh) {
  for (const auto& [alias, storage] : old.relation_aliases) {
    if (fresh.tables.contains(ascii_lower(storage))) {
      fresh.relation_aliases.insert_or_assign(alias, storage);
    }
  }
}

SqlResult<void> refresh_catalog_for_read(Catalog& catalog, Database& database,
                                         txn::ReadTxn& snapshot) {
  const std::uint64_t manager_id = snapshot.manager().manager_id;
  if (manager_id != database.manager().manager_id) return other_manager();
  // Taken from the snapshot, not from the manager, whose generation may already be ahead: the
  // catalog must match what this snapshot sees.
  const std::uint64_t commit_generation = snapshot.generation();
  if (catalog_is_current(catalog, manager_id, commit_generation)) return {};
  auto roots = read_catalog_roots(snapshot);
  if (!roots) return std::unexpected(std::move(roots.error()));
  // A commit that left the catalog tables alone ends here: validated at 41 and read at 42, the
  // catalog keeps its maps and its generation and is stamped 42.
  if (shortcut_applies(catalog, manager_id, *roots)) {
    catalog.roots = *roots;
    catalog.validation = CatalogValidation{commit_generation, catalog.generation};
    return {};
  }
  auto fresh = load_catalog(catalog.extensions, snapshot, commit_generation);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  return install_reloaded(catalog, std::move(*fresh), manager_id, *roots, commit_generation);
}

SqlResult<void> refresh_catalog_in_write(Catalog& catalog, Database& database, txn::WriteTxn& txn) {
  const std::uint64_t manager_id = txn.manager->manager_id;
  if (manager_id != database.manager().manager_id) return other_manager();
  const std::uint64_t commit_generation = database.manager().generation.load();
  if (!catalog_is_current(catalog, manager_id, commit_generation)) {
    auto roots = open_catalog_tables(txn);
    if (!roots) return std::unexpected(std::move(roots.error()));
    if (shortcut_applies(catalog, manager_id, *roots)) {
      catalog.roots = *roots;
      catalog.validation = CatalogValidation{commit_generation, catalog.generation};
    } else {
      auto fresh = load_catalog_in_write(catalog.extensions, txn, commit_generation);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      // The loader opened the catalog tables again, and its roots belong to the entries just read.
      // They must be copied out before `fresh` is moved from in the call below.
      const CatalogRoots reread = fresh->roots.value_or(*roots);
      if (auto installed =
              install_reloaded(catalog, std::move(*fresh), manager_id, reread, commit_generation);
          !installed) {
        return std::unexpected(std::move(installed.error()));
      }
    }
  }
  return {};
}

// Meant for a catalog that already holds the transaction's changes in memory: nothing is compared
// or loaded, and the current generation is stamped as validated. Were memory behind storage, a
// later refresh could find equal roots and keep the stale entries.
SqlResult<void> refresh_catalog_handles(Catalog& catalog, txn::WriteTxn& txn) {
  auto roots = open_catalog_tables(txn);
  if (!roots) return std::unexpected(std::move(roots.error()));
  catalog.roots = *roots;
  catalog.validation = CatalogValidation{std::nullopt, catalog.generation};
  return {};
}

}  // namespace keldorn::sql

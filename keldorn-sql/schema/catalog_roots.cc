/*
 * Collects the catalog tables' root identities by two routes, a read snapshot or a write
 * transaction. Both walk kCatalogTableNames in index order, so slot i stands for the same table in
 * either result and the two can be compared slot by slot.
 */
#include "keldorn-sql/schema/catalog_roots.h"

#include "keldorn-page/page.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> storage_failure(StorageError error) {
  return std::unexpected(SqlError::storage(std::move(error)));
}

}  // namespace

SqlResult<CatalogRoots> read_catalog_roots(txn::ReadTxn& snapshot) {
  CatalogRoots roots;
  for (std::size_t i = 0; i < kCatalogTableCount; ++i) {
    if (buffer::is_cancelled(snapshot.cancel()))
      return storage_failure(StorageError::interrupted());
    auto entry = snapshot.open_read_table(kCatalogTableNames[i]);
    if (!entry) {
      // The slot keeps its default value, and the loop goes on to the next table.
      if (entry.error().kind() == StorageErrorKind::TableNotFound) continue;
      return storage_failure(std::move(entry.error()));
    }
    auto page = snapshot.read_txn_page(entry->root_page);
    if (!page) return storage_failure(std::move(page.error()));
    // The transaction id is read from the root page itself, so two identities can differ even
    // where the page number is the same.
    roots[i] = CatalogTableRoot{true, entry->root_page, page::txn_id(**page)};
  }
  return roots;
}

SqlResult<CatalogRoots> open_catalog_tables(txn::WriteTxn& txn) {
  CatalogRoots roots;
  for (std::size_t i = 0; i < kCatalogTableCount; ++i) {
    auto root = txn::ensure_table(txn, kCatalogTableNames[i]);
    if (!root) return storage_failure(std::move(root.error()));
    if (*root) roots[i] = CatalogTableRoot{true, (*root)->first, (*root)->second};
  }
  return roots;
}

}  // namespace keldorn::sql

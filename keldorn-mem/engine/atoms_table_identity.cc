/*
 * Resolves a table name to its root page and that page's transaction id inside one read
 * transaction, so both halves of the identity describe the same snapshot. Cancellation is polled
 * before the snapshot opens and again after the page read.
 */
#include "keldorn-mem/engine/atoms_table_identity.h"

#include <fmt/format.h>

#include "keldorn-page/page.h"

namespace keldorn::mem {

MemoryResult<AtomsTableIdentity> require_atoms_table(Database& db, std::string_view atoms_table) {
  const SharedCancelFlag flag = db.current_cancellation();
  if (buffer::is_cancelled(flag.get())) return std::unexpected(interrupted_error());
  txn::ReadTxn snapshot = db.begin_read();
  auto entry = snapshot.open_read_table(atoms_table);
  if (!entry) {
    // Only an absent table gets a message naming it; other storage errors keep their own content.
    if (entry.error().kind() == StorageErrorKind::TableNotFound) {
      return std::unexpected(
          MemoryError::text(fmt::format("atom table '{}' is missing", atoms_table)));
    }
    return std::unexpected(MemoryError::database(std::move(entry.error())));
  }
  auto root = snapshot.read_txn_page(entry->root_page);
  if (!root) return std::unexpected(MemoryError::database(std::move(root.error())));
  if (buffer::is_cancelled(flag.get())) return std::unexpected(interrupted_error());
  // Pages are copy-on-write, so every committed change gives the root a new transaction id.
  return AtomsTableIdentity{entry->root_page, page::txn_id(**root)};
}

}  // namespace keldorn::mem

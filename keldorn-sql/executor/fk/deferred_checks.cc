/*
 * Drains the transaction's queue of postponed foreign key checks: each one names a child row by
 * its encoded key, the row is read and decoded again, and check_parent_exists probes its parent.
 * The first error ends the run.
 */
#include "keldorn-sql/executor/fk/deferred_checks.h"

#include <vector>

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/parent_probe.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

SqlResult<void> check_deferred_foreign_keys(txn::WriteTxn& txn, const Catalog& catalog) {
  // A moved-from vector is only promised to be valid, not empty, so the clear is what guarantees
  // an empty queue.
  std::vector<txn::PendingFkCheck> checks = std::move(txn.deferred_fk_checks);
  txn.deferred_fk_checks.clear();
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  // One scratch buffer serves all the probes, which saves an allocation for each check.
  std::vector<std::uint8_t> key;
  for (const txn::PendingFkCheck& check : checks) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    const TableSchema* child = get_table_ci(catalog, check.child_table);
    if (child == nullptr || check.key_values.empty()) continue;
    // The place was taken when the row was written, so it is bounded against the key list as it
    // stands now before it is used as an index.
    if (check.foreign_key >= child->foreign_keys.size()) continue;
    const ForeignKeySchema& fk = child->foreign_keys[check.foreign_key];
    auto stored = txn::table_get(txn, child->name, check.key_values.front());
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) continue;
    auto row = decode_row(*child, check.key_values.front(), **stored, context);
    if (!row) return std::unexpected(std::move(row.error()));
    if (auto checked = check_parent_exists(txn, catalog, fk, *row, key); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace keldorn::sql

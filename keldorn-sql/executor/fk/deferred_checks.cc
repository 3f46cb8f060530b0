#include "keldorn-sql/executor/fk/deferred_checks.h"

#include <algorithm>
#include <vector>

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/parent_probe.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// The key the check was queued for, as the child's schema holds it now.
const ForeignKeySchema* queued_key(const TableSchema& child, const txn::PendingFkCheck& check) {
  for (const ForeignKeySchema& fk : child.foreign_keys) {
    const std::string text = fk.name ? *fk.name : fk.foreign_table;
    if (text == check.constraint &&
        std::ranges::equal(fk.columns, check.columns,
                           [](std::uint16_t a, std::uint32_t b) { return a == b; })) {
      return &fk;
    }
  }
  return nullptr;
}

}  // namespace

SqlResult<void> check_deferred_foreign_keys(txn::WriteTxn& txn, const Catalog& catalog) {
  std::vector<txn::PendingFkCheck> checks = std::move(txn.deferred_fk_checks);
  txn.deferred_fk_checks.clear();
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  std::vector<std::uint8_t> key;
  for (const txn::PendingFkCheck& check : checks) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    const TableSchema* child = get_table_ci(catalog, check.child_table);
    if (child == nullptr || check.key_values.empty()) continue;
    const ForeignKeySchema* fk = queued_key(*child, check);
    if (fk == nullptr) continue;
    auto stored = txn::table_get(txn, child->name, check.key_values.front());
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) continue;
    auto row = decode_row(*child, check.key_values.front(), **stored, context);
    if (!row) return std::unexpected(std::move(row.error()));
    if (auto checked = check_parent_exists(txn, catalog, *fk, *row, key); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace keldorn::sql

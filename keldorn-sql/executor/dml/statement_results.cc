#include "keldorn-sql/executor/dml/statement_results.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/dml/execute_delete.h"
#include "keldorn-sql/executor/dml/execute_update.h"
#include "keldorn-sql/executor/dml/returning_rows.h"
#include "keldorn-sql/executor/write/run_insert.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

namespace {

SqlResult<void> check_returning_target(const Catalog& catalog, std::string_view table) {
  if (get_view(catalog, base::ascii_lower(table)) == nullptr) return {};
  return std::unexpected(SqlError::unsupported("RETURNING of a write through a view"));
}

SqlResult<ExecutionResult> returning_result(const Catalog& catalog, std::string_view written,
                                            std::span<const SelectItem> items,
                                            const ChangedRows& changed, const txn::WriteTxn& txn) {
  const TableSchema* table = get_table_ci(catalog, base::ascii_lower(written));
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(std::string(written)));
  auto rows = build_returning(*table, items, changed, txn.cancel.get());
  if (!rows) return std::unexpected(std::move(rows.error()));
  return ExecutionResult::query(std::move(*rows));
}

}  // namespace

SqlResult<ExecutionResult> insert_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const InsertStmt& insert,
                                              std::span<const Value> params, InsertScratch& scratch,
                                              const CteScope* ctes) {
  if (!insert.returning) {
    auto inserted = run_insert(txn, catalog, insert, params, scratch, nullptr, ctes);
    if (!inserted) return std::unexpected(inserted.error());
    return ExecutionResult::rows_affected(*inserted);
  }
  if (auto refused = check_returning_target(catalog, insert.table); !refused) {
    return std::unexpected(refused.error());
  }
  ChangedRows rows;
  if (auto inserted = run_insert(txn, catalog, insert, params, scratch, &rows, ctes); !inserted) {
    return std::unexpected(inserted.error());
  }
  return returning_result(catalog, insert.table, *insert.returning, rows, txn);
}

SqlResult<ExecutionResult> update_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const UpdateStmt& update) {
  if (!update.returning) {
    auto changed = execute_update(txn, catalog, update);
    if (!changed) return std::unexpected(changed.error());
    return ExecutionResult::rows_affected(*changed);
  }
  if (auto refused = check_returning_target(catalog, update.table); !refused) {
    return std::unexpected(refused.error());
  }
  ChangedRows rows;
  if (auto changed = execute_update(txn, catalog, update, &rows); !changed) {
    return std::unexpected(changed.error());
  }
  return returning_result(catalog, update.table, *update.returning, rows, txn);
}

SqlResult<ExecutionResult> delete_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const DeleteStmt& del) {
  if (!del.returning) {
    auto removed = execute_delete(txn, catalog, del);
    if (!removed) return std::unexpected(removed.error());
    return ExecutionResult::rows_affected(*removed);
  }
  if (auto refused = check_returning_target(catalog, del.table); !refused) {
    return std::unexpected(refused.error());
  }
  ChangedRows rows;
  if (auto removed = execute_delete(txn, catalog, del, &rows); !removed) {
    return std::unexpected(removed.error());
  }
  return returning_result(catalog, del.table, *del.returning, rows, txn);
}

}  // namespace keldorn::sql

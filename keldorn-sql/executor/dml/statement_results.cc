#include "keldorn-sql/executor/dml/statement_results.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/dml/execute_delete.h"
#include "keldorn-sql/executor/dml/execute_update.h"
#include "keldorn-sql/executor/helpers/returning_rows.h"
#include "keldorn-sql/executor/helpers/run_insert.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

namespace {

SqlResult<ExecutionResult> returning_result(const Catalog& catalog, std::string_view written,
                                            std::span<const SelectItem> items,
                                            const ChangedRows& changed, const txn::WriteTxn& txn) {
  const TableSchema* table = get_table_ci(catalog, base::ascii_lower(written));
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(std::string(written)));
  auto rows = build_returning(*table, items, changed, txn.cancel.get());
  if (!rows) return std::unexpected(std::move(rows.error()));
  return ExecutionResult::query(std::move(*rows));
}

// A write without RETURNING answers its row count; with it, the rows it changed are
// gathered and projected through the list. A write through a view answers its count
// whatever the list: its triggers change the rows, and it keeps none of a table to read.
// `write` runs the statement, gathering into the rows it is given (none when there is no
// RETURNING).
template <typename Write>
SqlResult<ExecutionResult> counted_or_returned(
    const Catalog& catalog, std::string_view table,
    const std::optional<std::vector<SelectItem>>& returning, const txn::WriteTxn& txn,
    Write write) {
  if (!returning || get_view(catalog, base::ascii_lower(table)) != nullptr) {
    auto count = write(nullptr);
    if (!count) return std::unexpected(count.error());
    return ExecutionResult::rows_affected(*count);
  }
  ChangedRows rows;
  if (auto count = write(&rows); !count) return std::unexpected(count.error());
  return returning_result(catalog, table, *returning, rows, txn);
}

}  // namespace

SqlResult<ExecutionResult> insert_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const InsertStmt& insert,
                                              std::span<const Value> params, InsertScratch& scratch,
                                              const CteScope* ctes) {
  return counted_or_returned(catalog, insert.table, insert.returning, txn, [&](ChangedRows* rows) {
    return run_insert(txn, catalog, insert, params, scratch, rows, ctes);
  });
}

SqlResult<ExecutionResult> update_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const UpdateStmt& update) {
  return counted_or_returned(catalog, update.table, update.returning, txn, [&](ChangedRows* rows) {
    return execute_update(txn, catalog, update, rows);
  });
}

SqlResult<ExecutionResult> delete_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const DeleteStmt& del) {
  return counted_or_returned(catalog, del.table, del.returning, txn, [&](ChangedRows* rows) {
    return execute_delete(txn, catalog, del, rows);
  });
}

}  // namespace keldorn::sql

// REFRESH MATERIALIZED VIEW. Inside a write transaction the body runs there and its
// rows replace the stored ones: in full (the storage table and every index tree emptied
// and refilled) or CONCURRENTLY by a diff against the stored rows that writes only
// what changed, which needs a populated view and a UNIQUE index on the storage table.
// Both are all or nothing through a savepoint and a catalog copy of their own.
//
// CONCURRENTLY outside an explicit transaction runs the body on a read snapshot
// first, so no writer waits for it: prepare_concurrent_refresh makes the checks and
// keeps the encoded definition and storage schema, and refresh_matview_concurrently,
// in the write transaction that follows, refuses when either changed meanwhile and
// then applies the diff. Rows other writers committed after the snapshot are not in
// the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_refresh_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                             const RefreshMatviewStmt& refresh);

// A concurrent refresh between its snapshot and its write transaction.
struct ConcurrentRefresh {
  std::string name;  // as written
  std::vector<std::uint8_t> matview_before;
  std::vector<std::uint8_t> storage_before;
  // The stored body, parsed: a SELECT.
  Statement body;
  std::vector<Row> rows;
};

// The view found, populated and with a UNIQUE index on its storage table, the images
// encoded and the stored body parsed and checked; the rows are still to come.
SqlResult<ConcurrentRefresh> prepare_concurrent_refresh(const Catalog& catalog,
                                                        const RefreshMatviewStmt& refresh);

// The body's outcome as the refresh's rows, its width checked; an outcome that is not
// a result set gives no rows.
SqlResult<void> take_refresh_rows(ConcurrentRefresh& refresh, ExecutionResult outcome);

// InvalidValue "materialized view definition changed during concurrent refresh" when
// the view's definition or its storage table's schema is no longer the one encoded
// before the body ran; otherwise the diff, all or nothing.
SqlResult<ExecutionResult> refresh_matview_concurrently(txn::WriteTxn& txn, Catalog& catalog,
                                                        const ConcurrentRefresh& refresh);

}  // namespace keldorn::sql

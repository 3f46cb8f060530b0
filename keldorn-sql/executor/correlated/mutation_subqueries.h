// The subqueries of an UPDATE's WHERE and SET values and of a DELETE's WHERE, run once
// through the write transaction before the first change (so they see the rows as they
// were before the statement) and replaced by their results. The answer is the
// rewritten statement (for a DELETE its WHERE, or the keys it names), or none when it
// holds no subquery. A WHERE whose subqueries read the row being changed, or sit under
// CASE or COALESCE, is answered per candidate before this (row_filter_subqueries.h); a
// SET value of either kind keeps those subqueries, to be answered per target row
// (set_row_values.h).
#pragma once

#include <optional>

#include "keldorn-sql/executor/helpers/in_set_keys.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// A DELETE's WHERE bound: the keys it names alone when it is `key IN (subquery)` on a
// table whose key is one INTEGER column, without index entries to keep, and every
// member is an integer or NULL; else the rewritten WHERE; neither when it holds no
// subquery.
struct BoundDelete {
  std::optional<InSetKeys> keys;
  std::optional<Expr> where;
};
SqlResult<BoundDelete> bind_delete_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                              const TableSchema& table, const DeleteStmt& del);

// The WHERE (tested first) or some SET value holds a subquery.
bool update_has_subquery(const UpdateStmt& update);

// A SET value that still holds a subquery reads the row it is computed for.
SqlResult<std::optional<UpdateStmt>> bind_update_subqueries(txn::WriteTxn& txn,
                                                            const Catalog& catalog,
                                                            const TableSchema& table,
                                                            const UpdateStmt& update);

// Some SET value of a statement bound above still holds a subquery.
bool sets_read_rows(const UpdateStmt& bound);

}  // namespace keldorn::sql

// INSERT, UPDATE and DELETE as statements with a result: the count of rows they changed,
// or, with a RETURNING list, that list evaluated over the changed rows in the order they
// changed. The same whether the statement stands alone or is the body of a query. A
// write through a view answers its count whatever its RETURNING list: its INSTEAD OF
// triggers do the writing, and it keeps no rows of a table for the list to read.
#pragma once

#include <span>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/write/insert_scratch.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// `ctes` is the WITH scope the INSERT's source query reads, when it has one.
SqlResult<ExecutionResult> insert_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const InsertStmt& insert,
                                              std::span<const Value> params, InsertScratch& scratch,
                                              const CteScope* ctes = nullptr);

SqlResult<ExecutionResult> update_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const UpdateStmt& update);

SqlResult<ExecutionResult> delete_with_result(txn::WriteTxn& txn, Catalog& catalog,
                                              const DeleteStmt& del);

}  // namespace keldorn::sql

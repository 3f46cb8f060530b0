// An expression the schema stores (a column's DEFAULT) made ready for a row write that
// evaluates it with no access to the tables: each subquery in it runs once, now,
// through the write transaction, and its result takes its place, as the subqueries of
// an INSERT's VALUES rows do. One under CASE or COALESCE makes the whole expression
// evaluated now, so that a branch not taken never runs. The names it reads are the
// catalog's: a statement's WITH names never reach it.
// Several operators call this entry point, implemented in correlated/insert_source.cc.
#pragma once

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<Expr> bind_stored_expr_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                            const Expr& stored);

}  // namespace keldorn::sql

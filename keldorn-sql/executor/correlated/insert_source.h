// The source of an INSERT, made into constant VALUES rows before anything is written:
// a query source runs whole through the write transaction (so an INSERT ... SELECT
// from its own target sees exactly the rows that were there before the statement) and
// must give one column per target; each VALUES expression holding a subquery has it
// run once and replaced by its result, one under CASE or COALESCE is evaluated now so
// that a branch not taken never runs.
#pragma once

#include <cstddef>
#include <span>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

bool insert_source_needs_binding(const InsertStmt& insert);

// `width` is the number of target columns; `ctes`, when given, is the WITH scope the
// source reads.
SqlResult<InsertStmt> bind_insert_source(txn::WriteTxn& txn, const Catalog& catalog,
                                         const InsertStmt& insert, std::size_t width,
                                         std::span<const Value> params,
                                         const CteScope* ctes = nullptr);

}  // namespace keldorn::sql

// One INSERT statement in the connection's write transaction: the target resolved,
// the column work fixed once, then every VALUES row built, checked, encoded and
// written in source order with its index entries, or handed to the ON CONFLICT
// handler. The first failure ends the statement; what it already wrote stays in the
// transaction, whose owner decides (an autocommit statement is not committed, an
// explicit transaction is poisoned by the change counter). A plain copy of one table
// into another of the same layout moves the stored entries in bounded batches instead
// (write/insert_copy).
//
// Refused before anything is written: tables with foreign keys on either side, and
// index kinds the row writes cannot keep.
// Several operators call this entry point, implemented in write/run_insert.cc.
#pragma once

#include <span>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/returning_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

struct InsertScratch;

// The rows inserted or updated; with `changed`, each inserted row and each version pair
// of a row DO UPDATE changed is kept there in statement order. `ctes` is the WITH scope
// a query source reads (the enclosing statement's, for an INSERT that is a query body).
SqlResult<std::uint64_t> run_insert(txn::WriteTxn& txn, Catalog& catalog, const InsertStmt& insert,
                                    std::span<const Value> params, InsertScratch& scratch,
                                    ChangedRows* changed = nullptr, const CteScope* ctes = nullptr);

// run_insert without parameters on buffers of its own, for an INSERT run inside another
// statement (a trigger body) while the thread's scratch may be in use.
SqlResult<std::uint64_t> run_insert_with_own_scratch(txn::WriteTxn& txn, Catalog& catalog,
                                                     const InsertStmt& insert);

}  // namespace keldorn::sql

// The target rows of an UPDATE or DELETE whose WHERE must be answered per candidate: a
// subquery under CASE or COALESCE (its branch may never be taken), or one reading the
// row being changed. Every row of the table is a candidate, read through the write
// transaction, and every kept one is decided before the first change, so the statement
// never sees its own changes. The subqueries that read no row run once and are replaced
// by their results (unless some subquery is lazy). When every conjunct holding a
// subquery is a keyed EXISTS, those conjuncts filter the candidates first, in order,
// from one key set each, and the rest is evaluated on the survivors; otherwise the
// whole WHERE is evaluated on every candidate, a correlated subquery through slots,
// run once per distinct vector of the values it reads.
#pragma once

#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// None when the WHERE needs no per-candidate evaluation (absent, without subqueries, or
// with subqueries that run once): the statement then takes its ordinary path. Otherwise
// the kept candidates, in the order they were read.
SqlResult<std::optional<std::vector<KeyedRow>>> target_rows_with_subqueries(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table, const Expr* where);

// Every row the WHERE keeps, chosen before the first change: per candidate where the
// WHERE needs it, else with its subqueries run once, then read and filtered
// (kept_target_rows).
SqlResult<std::vector<KeyedRow>> chosen_target_rows(txn::WriteTxn& txn, const Catalog& catalog,
                                                    const TableSchema& table, const Expr* where);

}  // namespace keldorn::sql

// A WHERE judged on every row of one source, for the statements that read all of a
// source's rows before deciding any: an UPDATE's or DELETE's target rows whose WHERE
// must be answered per candidate (a subquery under CASE or COALESCE, whose branch may
// never be taken, or one reading the row being changed), and a SELECT of one source
// inside a write transaction. Every row is a candidate, and every kept one is decided
// before the first change, so a statement never sees its own changes. The subqueries
// that read no row run once and are replaced by their results (unless some subquery is
// lazy). When every conjunct holding a subquery is a keyed EXISTS, those conjuncts
// filter the candidates first, in order, from one key set each, and the rest is
// evaluated on the survivors; otherwise the whole WHERE is evaluated on every
// candidate (AND evaluates both operands, so a subquery failing for a row fails the
// statement whatever the other conjuncts say of it), a correlated subquery through
// slots: a scalar one, an EXISTS or an IN tied to the row by key equalities over an
// unindexed inner table is answered from one keyed read of that table where that
// answers as the run per row would (keyed_slot_lookup.h), any other runs once per
// distinct vector of the values it reads.
#pragma once

#include <optional>
#include <vector>

#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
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

// A SELECT's rows of its one source kept, in order, by its WHERE; `source` names the
// source as the statement's subqueries see it and `scope` is its scope. Keyed EXISTS
// conjuncts answered ahead leave the other conjuncts, which come back for the caller
// to apply; a WHERE evaluated whole on every row leaves nothing.
SqlResult<std::optional<Expr>> filter_rows_with_subqueries(
    const TableReader& from, const Catalog& catalog, const CteScope& ctes, const Expr& where,
    const OuterSource& source, const CorrelationScope& scope, std::vector<Row>& rows);

}  // namespace keldorn::sql

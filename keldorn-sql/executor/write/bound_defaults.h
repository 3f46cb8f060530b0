// The DEFAULTs one INSERT statement fills, with the subqueries they hold already run:
// a row is built with no access to the tables, so each such subquery runs once, before
// the first row is written, as those of the VALUES rows do. A row that omits a column
// therefore holds what the DEFAULT written out in its VALUES row would give.
#pragma once

#include <span>
#include <vector>

#include "keldorn-sql/executor/write/insert_columns.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Whether a DEFAULT of `defaults` holds a subquery.
bool defaults_hold_subquery(std::span<const DefaultColumnStep> defaults);

// `steps` are the statement's steps, each DEFAULT holding a subquery pointing at its
// bound copy in `exprs`; moving the whole keeps those copies in place.
struct BoundDefaults {
  std::vector<Expr> exprs;
  std::vector<DefaultColumnStep> steps;
};

// The first subquery that fails ends the binding, before anything is written.
SqlResult<BoundDefaults> bind_default_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                                 std::span<const DefaultColumnStep> defaults);

}  // namespace keldorn::sql

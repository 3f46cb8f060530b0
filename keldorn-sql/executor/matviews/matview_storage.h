// The pieces CREATE and REFRESH MATERIALIZED VIEW share. A materialized view keeps its
// body's result in an ordinary table of the same name whose primary key is the first
// column: every row needs a first value that is not NULL and unique. The body may hold
// no call whose value changes between runs (RANDOM, NOW, ...), searched in its select
// list, WHERE, GROUP BY, HAVING and ORDER BY.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

inline constexpr std::string_view kMatviewsTable = "_matviews";

// Unsupported "matview body must be a SELECT statement" or "non-deterministic function
// '{}' in matview definition".
SqlResult<void> check_matview_body(const SelectQuery& query);

// Runs `step` under a savepoint and a copy of the catalog, both put back when it (or
// a cancellation meanwhile) fails.
SqlResult<void> all_or_nothing(txn::WriteTxn& txn, Catalog& catalog,
                               txn::FunctionRef<SqlResult<void>()> step);

// InvalidValue "schema exceeds 65535 logical columns" or "encoded row exceeds {}
// physical columns" for a result of `columns` columns.
SqlResult<void> check_matview_result_width(std::size_t columns);

// The body run in the write transaction with a WITH scope of its own, with the width
// limits of a stored row checked.
SqlResult<QueryResult> run_matview_body(txn::WriteTxn& txn, const Catalog& catalog,
                                        const SelectQuery& query);

// InvalidValue "materialized view row width changed", Unsupported "matview row has no
// columns", NotNullViolation for a NULL first value.
SqlResult<void> check_matview_row(std::size_t columns, std::span<const Value> row);

// Each row stored under its first value and entered in every index; DuplicateKey when
// the key is taken.
SqlResult<void> insert_matview_rows(txn::WriteTxn& txn, const TableSchema& storage,
                                    std::span<const Row> rows);

// Files the definition under its lower-cased name; the generation grows.
void register_matview(Catalog& catalog, MatviewDef matview);

}  // namespace keldorn::sql

// A whole query: its WITH part, then its body. A single simple entry read once is
// merged into the body; otherwise every entry is materialised once into a copy of the
// given scope (recursive ones to their fixed point) and the body reads them by name. A
// SELECT block goes to the dispatcher; a set operation runs its left side, then its
// right side, and combines them. A data-changing body is refused: the statement that
// holds the write transaction runs such queries (query_bodies.h).
// Several operators call this entry point, implemented in select/execute_query.cc.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_with_ctes(const TableReader& from, const Catalog& catalog,
                                             const SelectQuery& query, CteScope& scope);

SqlResult<QueryResult> execute_body(const TableReader& from, const Catalog& catalog,
                                    const SelectBody& body, const CteScope& scope);

// A set operation over its two finished arms (combine_set_operation.h), with the
// subqueries of its LIMIT and OFFSET run first.
SqlResult<QueryResult> combine_arms(const TableReader& from, const Catalog& catalog,
                                    const CompoundSelect& compound, QueryResult left,
                                    QueryResult right, std::span<const std::uint8_t> collations,
                                    const CteScope& scope);

// One body's columns, rows and output collations, as a WITH entry binds them.
SqlResult<MaterializedCte> run_cte_body(const TableReader& from, const Catalog& catalog,
                                        const SelectBody& body, const CteScope& scope);

}  // namespace keldorn::sql

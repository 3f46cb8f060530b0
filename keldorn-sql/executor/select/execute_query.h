// A whole query: its WITH part, then its body. A SELECT block goes to the dispatcher;
// set operations, WITH lists and data-changing bodies wait for the subsystems that own
// them and are refused as not available yet.
#pragma once

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_with_ctes(const TableReadContext& from, const Catalog& catalog,
                                             const SelectQuery& query, CteScope& scope);

SqlResult<QueryResult> execute_body(const TableReadContext& from, const Catalog& catalog,
                                    const SelectBody& body, const CteScope& scope);

}  // namespace keldorn::sql

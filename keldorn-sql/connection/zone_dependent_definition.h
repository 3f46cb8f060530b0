// Whether the session zone can change without changing a stored result: the first
// GENERATED column, expression index key or partial-index predicate of the catalog
// whose expression evaluates a SQL/JSON path in the session zone.
#pragma once

#include <optional>
#include <string>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// True when a call or an operator in the tree evaluates a SQL/JSON path in the session
// zone: the _tz forms always, the others when their path is not a literal free of
// .time_tz().
SqlResult<bool> expr_calls_session_jsonpath(const Expr& expr);

// The name of the first dependent definition, e.g. generated column "t.c"; tables in
// map order, then in each its columns, then each index's key expressions and predicate.
SqlResult<std::optional<std::string>> first_zone_dependent_definition(const Catalog& catalog);

}  // namespace keldorn::sql

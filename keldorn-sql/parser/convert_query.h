// Conversion of parsed queries: the WITH list, the query level (refused clauses,
// ORDER BY with positional and alias references, LIMIT and OFFSET), set operations,
// SELECT blocks with their FROM sources and joins, and subqueries inside expressions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// A whole query: its WITH list, then the rest.
SqlResult<SelectQuery> convert_query_statement(const parser::Query& query);

struct ConvertedWith {
  std::vector<CteDefinition> ctes;
  bool recursive = false;
};
SqlResult<ConvertedWith> convert_with_clause(const parser::With& with);

// The query without its WITH clause, which the caller handles.
SqlResult<SelectBody> convert_query_body(const parser::Query& query);
// The refused query-level clauses (FETCH, locking), first present first.
SqlResult<void> check_query_clauses(const parser::Query& query);

// An expression subquery: a plain SELECT without WITH.
SqlResult<SelectStmt> convert_subquery(const parser::Query& query);

SqlResult<OrderByItem> convert_order_by_item(const parser::OrderByExpr& item);
SqlResult<std::vector<OrderByItem>> convert_order_by_list(
    const std::vector<parser::OrderByExpr>& items);

SqlResult<FromSource> convert_table_factor(const parser::TableFactor& factor);
// An expression item or the bare wildcard; a qualified wildcard is refused.
SqlResult<SelectItem> convert_select_item(const parser::SelectItem& item);
SqlResult<void> check_wildcard_options(const parser::WildcardOptions& options);

}  // namespace keldorn::sql

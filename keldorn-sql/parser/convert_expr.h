// Conversion of parsed expressions into the engine's `Expr`: identifiers, literals,
// placeholders, operators, predicates, CASE, subqueries, function calls and the
// call-like forms, CAST and type names, typed literals, INTERVAL and ANY/ALL.
//
// One top-down pass; the first refused construct ends it with its error and nothing
// partly built survives. Names are not resolved here. Each recursive step goes
// through the platform's stack-headroom facility, so chains of any length convert.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Expr> convert_expr(const parser::Expr& expr);
SqlResult<std::vector<Expr>> convert_expr_list(const parser::ExprList& list);

// Column types and cast targets.
SqlResult<DataType> convert_data_type(const parser::DataType& type);
// BINARY, NOCASE or RTRIM in any letter case.
SqlResult<Collation> convert_collation(const parser::ObjectName& name);
// INTERVAL v [field]: a literal INTERVAL value.
SqlResult<Expr> convert_interval(const parser::Interval& interval);

// A stand-alone expression text (stored defaults, checks, predicates, WHEN
// conditions): parsed with the engine's dialect, then the generic one, and converted.
SqlResult<Expr> parse_expression(std::string_view text);

// A binary operator's SQL spelling as the parser gives it, mapped to its member: the
// member's own text (binary_operator_text), or "!=" for NotEq.
std::optional<BinaryOperator> map_binary_operator(std::string_view op);

}  // namespace keldorn::sql

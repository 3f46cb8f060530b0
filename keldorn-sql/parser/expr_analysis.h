// Read-only analyses over converted expressions: aggregates, subqueries, the
// partial-index predicate restrictions, determinism and static types, plus the shallow
// aggregate/window check over a parsed expression. None of them changes the tree.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// SUM, AVG, COUNT, JSON_AGG, JSONB_AGG always; MIN, MAX with one argument;
// JSON_OBJECT_AGG, JSONB_OBJECT_AGG with two. ASCII case-insensitive.
bool is_aggregate_function(std::string_view name, std::size_t arg_count);

// An aggregate call or COUNT(*) (and with `count_windows` a window function) outside
// subqueries.
bool contains_aggregate(const Expr& expr, bool count_windows);

// EXISTS, a scalar subquery, IN (subquery) or a quantified comparison over a subquery,
// at any depth.
bool contains_subquery(const Expr& expr);
// The same anywhere in a SELECT: its items, FROM arguments and derived tables, JOINs,
// WHERE, GROUP BY, HAVING, ORDER BY, LIMIT and OFFSET.
bool select_contains_subquery(const SelectStmt& select);

// Visits every node of the tree, the node before its operands, entering nested
// queries; `visit` returns false to stop the walk.
void visit_expr_tree(const Expr& expr, const std::function<bool(const Expr&)>& visit);
void walk_select_exprs(const SelectStmt& select, const std::function<bool(const Expr&)>& visit);
// The same walk over a query's WITH bodies and then its body, and over one body alone
// (a data-changing body visits RETURNING, its source or SET values, then WHERE).
void visit_query_exprs(const SelectQuery& query, const std::function<bool(const Expr&)>& visit);
void walk_query_body_exprs(const SelectBody& body, const std::function<bool(const Expr&)>& visit);

// The first construct a partial-index predicate may not hold, in visit order:
// "cross-table references", "aggregates", "non-deterministic functions", "subqueries",
// "bound parameters", "window functions"; or a refusal when deciding needs a subsystem
// the engine does not have.
SqlResult<std::optional<std::string>> find_predicate_restriction(const Expr& expr);

// What makes an expression's value depend on more than its inputs: the first volatile
// call (its stored, upper-case name) or the first SQL/JSON path use that depends on the
// session time zone, in visit order.
struct NondeterministicUse {
  enum class Kind : std::uint8_t { None, Volatile, SessionTimeZone };
  Kind kind = Kind::None;
  std::string name;  // Volatile
  bool operator==(const NondeterministicUse&) const = default;
};

// The first nondeterministic use in visit order; a refusal when judging a JSON path
// needs a subsystem the engine does not have.
SqlResult<NondeterministicUse> find_nondeterministic_use(const Expr& expr);

// The same test of one node alone, for walks that already enter every node.
SqlResult<NondeterministicUse> nondeterminism_of(const Expr& node);

// Whether the node itself is a subquery (EXISTS, scalar, IN or a quantified comparison
// over one), not looking below it.
bool is_subquery_node(const Expr& node);

// Whether a JSON path argument makes its call depend on the session time zone: an
// absent argument, one that is not a text literal, and an unparsable path all count
// as dependent.
SqlResult<bool> jsonpath_literal_is_session_dependent(const Expr* path);

// Whether a call (name upper case) depends on the session time zone through SQL/JSON
// path evaluation: the _TZ path functions always, the other path functions by their
// path argument.
SqlResult<bool> uses_session_jsonpath(std::string_view name, const std::vector<Expr>& args);

// Refuses volatile calls and session-time-zone-dependent JSON path use in an
// expression standing in `context` ("index expression", "GENERATED expression").
SqlResult<void> check_expr_deterministic(const Expr& expr, std::string_view context);

// Refuses window functions and aggregate calls in a parsed expression, shallowly.
SqlResult<void> check_no_aggregate_or_window(const parser::Expr& expr, std::string_view context);

// The text of a TEXT literal, looking through COLLATE and casts to TEXT.
std::optional<std::string> literal_text(const Expr& expr);

// The type of an expression when it is known without evaluation.
std::optional<DataType> infer_static_type(const Expr& expr);

}  // namespace keldorn::sql

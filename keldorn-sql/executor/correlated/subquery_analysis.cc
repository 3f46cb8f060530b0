/*
 * Searches expressions and SELECTs for volatile calls, and expressions for subqueries held by CASE
 * or COALESCE.
 */
#include "keldorn-sql/executor/correlated/subquery_analysis.h"

#include <optional>
#include <string>

#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/volatile_calls.h"

namespace keldorn::sql {

bool contains_volatile_call(const Expr& expr) {
  std::optional<std::string> found;
  find_volatile_call(expr, found);
  return found.has_value();
}

bool contains_volatile_call(const SelectStmt& select) {
  std::optional<std::string> found;
  find_volatile_call(select, found);
  return found.has_value();
}

bool has_lazy_subquery(const Expr& expr) {
  bool found = false;
  visit_expr_tree(expr, [&](const Expr& e) {
    if (e.kind() == Expr::Kind::Case || e.kind() == Expr::Kind::Coalesce) {
      // The whole node is searched, so a subquery in the first COALESCE argument counts too,
      // although that argument is evaluated first.
      found = contains_subquery(e);
    }
    return !found;
  });
  return found;
}

}  // namespace keldorn::sql

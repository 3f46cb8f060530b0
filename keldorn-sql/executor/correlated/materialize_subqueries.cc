/*
 * Answers a statement's subqueries by handing each clause expression that holds one to
 * apply_subqueries with the caller's runner and putting the result in its place. Clauses are taken
 * in a fixed order, WHERE first and GROUP BY last, and the first failure ends the walk, so the
 * order decides which error is reported. needs_row_subqueries looks over the same clauses without
 * a runner, and a true from it means the subqueries cannot be replaced ahead of the rows.
 */
#include "keldorn-sql/executor/correlated/materialize_subqueries.h"

#include <utility>

#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_to_string.h"

namespace keldorn::sql {
namespace {

SqlResult<void> rewrite(Expr& e, SubqueryRunner& runner) {
  if (!contains_subquery(e)) return {};
  auto applied = apply_subqueries(e, runner);
  if (!applied) return std::unexpected(std::move(applied.error()));
  e = std::move(*applied);
  return {};
}

SqlResult<void> rewrite(std::optional<Expr>& e, SubqueryRunner& runner) {
  return e ? rewrite(*e, runner) : SqlResult<void>();
}

}  // namespace

SqlResult<SelectStmt> materialize_subqueries(const SelectStmt& select, SubqueryRunner& runner) {
  SelectStmt out = select;
  if (auto r = rewrite(out.where_clause, runner); !r) return std::unexpected(r.error());
  if (auto r = rewrite(out.having, runner); !r) return std::unexpected(r.error());
  for (SelectItem& item : out.columns) {
    if (item.kind != SelectItem::Kind::Expr || !contains_subquery(item.expr)) continue;
    // The name is taken before the rewrite, because afterwards the text would be that of the
    // result and the output column would change its name.
    if (!item.alias) item.alias = expr_to_string(item.expr);
    if (auto r = rewrite(item.expr, runner); !r) return std::unexpected(r.error());
  }
  for (OrderByItem& item : out.order_by) {
    if (auto r = rewrite(item.expr, runner); !r) return std::unexpected(r.error());
  }
  for (JoinClause& join : out.joins) {
    if (auto r = rewrite(join.on_clause, runner); !r) return std::unexpected(r.error());
  }
  for (Expr& e : out.group_by) {
    if (auto r = rewrite(e, runner); !r) return std::unexpected(r.error());
  }
  return out;
}

bool row_bounds_hold_subquery(const std::optional<Expr>& limit, const std::optional<Expr>& offset) {
  return (limit && contains_subquery(*limit)) || (offset && contains_subquery(*offset));
}

SqlResult<void> materialize_row_bounds(std::optional<Expr>& limit, std::optional<Expr>& offset,
                                       SubqueryRunner& runner) {
  if (auto r = rewrite(offset, runner); !r) return r;
  return rewrite(limit, runner);
}

SqlResult<bool> needs_row_subqueries(const BindEnvironment& env, const SelectStmt& select) {
  auto reads_rows = [&](const Expr& e) -> SqlResult<bool> {
    if (!contains_subquery(e)) return false;
    // Tested first because the expression's shape settles it, with no names to resolve against the
    // catalog.
    if (has_lazy_subquery(e)) return true;
    return subqueries_read_scope(env, e);
  };
  std::vector<const Expr*> exprs;
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr) exprs.push_back(&item.expr);
  }
  if (select.where_clause) exprs.push_back(&*select.where_clause);
  for (const Expr& e : select.group_by) exprs.push_back(&e);
  if (select.having) exprs.push_back(&*select.having);
  for (const OrderByItem& item : select.order_by) exprs.push_back(&item.expr);
  for (const JoinClause& join : select.joins) {
    if (join.on_clause) exprs.push_back(&*join.on_clause);
  }
  for (const Expr* e : exprs) {
    auto needed = reads_rows(*e);
    // A failure and a true both end the search; only a plain false goes on to the next expression.
    if (!needed || *needed) return needed;
  }
  return false;
}

}  // namespace keldorn::sql

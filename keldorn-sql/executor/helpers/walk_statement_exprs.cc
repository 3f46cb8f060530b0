#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"

#include <algorithm>

#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

namespace {

// The data-changing statements are walked as the query bodies they can also be, so the
// order of their parts is the one the body walk keeps.
template <typename Stmt>
void walk_as_body(const Stmt& stmt, const std::function<bool(const Expr&)>& visit) {
  SelectBody body;
  body.node = Box<Stmt>(stmt);
  walk_query_body_exprs(body, visit);
}

}  // namespace

void walk_statement_exprs(const Statement& statement,
                          const std::function<bool(const Expr&)>& visit) {
  const Statement* s = &statement;
  while (const auto* explain = s->get_if<Statement::Explain>()) s = explain->inner.get();
  if (s == nullptr) return;
  if (const auto* insert = s->get_if<InsertStmt>()) {
    walk_as_body(*insert, visit);
  } else if (const auto* query = s->get_if<SelectQuery>()) {
    visit_query_exprs(*query, visit);
  } else if (const auto* update = s->get_if<UpdateStmt>()) {
    walk_as_body(*update, visit);
  } else if (const auto* del = s->get_if<DeleteStmt>()) {
    walk_as_body(*del, visit);
  }
}

void max_parameter_number(const Expr& expr, std::uint64_t& running_max) {
  visit_expr_tree(expr, [&](const Expr& e) {
    if (const auto* p = e.get_if<Expr::Parameter>()) running_max = std::max(running_max, p->index);
    return true;
  });
}

std::uint64_t statement_parameter_count(const Statement& statement) {
  std::uint64_t count = 0;
  // The statement walk already enters every node, so each visit only looks at itself.
  walk_statement_exprs(statement, [&](const Expr& e) {
    if (const auto* p = e.get_if<Expr::Parameter>()) count = std::max(count, p->index);
    return true;
  });
  return count;
}

}  // namespace keldorn::sql

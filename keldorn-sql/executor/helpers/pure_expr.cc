#include "keldorn-sql/executor/helpers/pure_expr.h"

#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

void is_pure_expr(const Expr& expr, bool& pure) {
  if (!pure) return;
  visit_expr_tree(expr, [&](const Expr& node) {
    if (is_subquery_node(node) || node.kind() == Expr::Kind::WindowFunction) {
      pure = false;
      return false;
    }
    auto use = nondeterminism_of(node);
    // A path whose dependence cannot be judged counts as dependent.
    if (!use || use->kind != NondeterministicUse::Kind::None) {
      pure = false;
      return false;
    }
    return true;
  });
}

}  // namespace keldorn::sql

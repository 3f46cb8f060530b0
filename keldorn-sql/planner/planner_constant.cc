#include "keldorn-sql/planner/planner_constant.h"

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/planner/row_constant.h"

namespace keldorn::sql {

std::optional<Value> eval_planner_constant(const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Literal:
      return expr.get_if<Expr::Literal>()->value;
    case Expr::Kind::Parameter: {
      std::uint64_t n = expr.get_if<Expr::Parameter>()->index;
      auto params = statement_params();
      if (n == 0 || n > params.size()) return std::nullopt;
      return params[n - 1];
    }
    case Expr::Kind::Function:
    case Expr::Kind::Cast: {
      if (!is_row_constant(expr)) return std::nullopt;
      auto value = eval_const_expr(expr, nullptr);
      if (!value) return std::nullopt;
      return std::move(*value);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace keldorn::sql

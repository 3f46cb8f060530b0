/*
 * Reduces an expression to a value by its node kind. Literals, parameters and bound outer values
 * are returned directly; arithmetic, calls and casts must first pass is_row_constant and are then
 * evaluated with no row at hand. A refusal and an evaluation error both come back as nullopt.
 */
#include "keldorn-sql/planner/planner_constant.h"

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/planner/row_constant.h"

namespace keldorn::sql {

namespace {

bool is_arithmetic(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Add:
    case BinaryOperator::Sub:
    case BinaryOperator::Mul:
    case BinaryOperator::Div:
    case BinaryOperator::Mod:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Value> eval_planner_constant(const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Literal:
      return expr.get_if<Expr::Literal>()->value;
    case Expr::Kind::Parameter: {
      std::uint64_t n = expr.get_if<Expr::Parameter>()->index;
      auto params = thread_parameters();
      // Parameters count from 1: with two bound, $2 reads params[1], while $0 and $3 give nothing.
      if (n == 0 || n > params.size()) return std::nullopt;
      return params[n - 1];
    }
    case Expr::Kind::BoundColumn: {
      // An outer row's value, as a correlated subquery reads it: it keys a lookup unless
      // its collation could make other texts equal to it.
      const auto& bound = *expr.get_if<Expr::BoundColumn>();
      if (bound.collation != Collation::Binary && bound.value.tag() == ValueTag::Text) {
        return std::nullopt;
      }
      return bound.value;
    }
    case Expr::Kind::BinaryOp:
      // Comparisons and logical operators stop here, while 1 + $1 goes on to the constancy check.
      if (!is_arithmetic(expr.get_if<Expr::BinaryOp>()->op)) return std::nullopt;
      [[fallthrough]];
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

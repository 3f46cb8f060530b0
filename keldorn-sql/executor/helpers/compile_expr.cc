/*
 * Builds the compiled tree top down, with compile_expr and compile_operand calling each other for
 * the operands of each node that has a compiled form. At any other node the descent ends, and the
 * whole subtree stays with the evaluator as one general node. For `a + 1 > ABS(b)` this gives a
 * comparison whose left side is a compiled sum and whose right side is general.
 */
#include "keldorn-sql/executor/helpers/compile_expr.h"

#include "keldorn-sql/eval/collation_rules.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

// Each level of nesting passes through here, so the stack is checked once per level and a deep
// operator chain does not overflow it.
Box<CompiledExpr> compile_operand(const Expr& expr, const ColumnMap& columns) {
  return Box<CompiledExpr>(
      platform::with_stack_headroom([&] { return compile_expr(expr, columns); }));
}

CompiledExpr general(const Expr& expr) {
  return CompiledExpr(CompiledExpr::General{&expr});
}

}  // namespace

CompiledExpr compile_expr(const Expr& expr, const ColumnMap& columns) {
  switch (expr.kind()) {
    case Expr::Kind::Literal:
      return CompiledExpr(expr.get_if<Expr::Literal>()->value);
    case Expr::Kind::BoundColumn:
      return CompiledExpr(expr.get_if<Expr::BoundColumn>()->value);
    case Expr::Kind::Column: {
      auto position = columns.resolve_column(expr.get_if<Expr::Column>()->name);
      // An unresolved name is no error at this point, since the node may never be evaluated.
      if (!position) return general(expr);
      return CompiledExpr(CompiledExpr::Column{*position});
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.get_if<Expr::BinaryOp>();
      CompiledExpr::Binary node;
      // The collation changes comparisons only, so no other operator walks its operands
      // for one (a long AND chain would be walked once per link).
      if (is_comparison_operator(b.op)) {
        node.collation = comparison_collation(*b.left, *b.right, columns);
      }
      node.left = compile_operand(*b.left, columns);
      node.right = compile_operand(*b.right, columns);
      node.op = b.op;
      return CompiledExpr(std::move(node));
    }
    case Expr::Kind::UnaryOp: {
      const auto& u = *expr.get_if<Expr::UnaryOp>();
      return CompiledExpr(CompiledExpr::Unary{compile_operand(*u.expr, columns), u.op});
    }
    case Expr::Kind::IsNull:
      return CompiledExpr(
          CompiledExpr::IsNull{compile_operand(*expr.get_if<Expr::IsNull>()->expr, columns)});
    case Expr::Kind::IsNotNull:
      return CompiledExpr(
          CompiledExpr::IsNotNull{compile_operand(*expr.get_if<Expr::IsNotNull>()->expr, columns)});
    case Expr::Kind::Parameter:
      // Keeps only the index, so one tree serves every set of bound values.
      return CompiledExpr(CompiledExpr::Parameter{expr.get_if<Expr::Parameter>()->index});
    default:
      return general(expr);
  }
}

}  // namespace keldorn::sql

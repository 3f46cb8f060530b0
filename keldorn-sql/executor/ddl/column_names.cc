/*
 * Walks an expression tree and appends the lower-cased names of the columns it refers to. The
 * public function hands over to a recursive helper that loops on one pointer: a node's last child
 * replaces the pointer where it can, and the other children recurse into the same vector. Names
 * therefore land in tree order, and a column used twice is listed twice.
 */
#include "keldorn-sql/executor/ddl/column_names.h"

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

namespace {

// Long left-deep chains (a + b + c ...) walk their left spine in a loop, so only the
// right operands recurse.
void collect(const Expr* expr, std::vector<std::string>& out) {
  // A null pointer ends the walk, so an absent FILTER, CASE operand or ELSE adds nothing.
  while (expr != nullptr) {
    if (const auto* column = expr->get_if<Expr::Column>()) {
      out.push_back(ascii_lower(column->name));
      return;
    }
    if (const auto* qualified = expr->get_if<Expr::QualifiedColumn>()) {
      out.push_back(ascii_lower(qualified->column));
      return;
    }
    if (expr->get_if<Expr::BinaryOp>() != nullptr) {
      // Down the left spine; the right operands follow in tree order, innermost first.
      std::vector<const Expr*> rights;
      // For a + b + c the loop pushes c, then b, and stops with left at a; the reverse pass below
      // then gives a, b, c.
      const Expr* left = expr;
      while (const auto* binary = left->get_if<Expr::BinaryOp>()) {
        rights.push_back(binary->right.get());
        left = binary->left.get();
      }
      collect(left, out);
      for (auto it = rights.rbegin(); it != rights.rend(); ++it) collect(*it, out);
      return;
    }
    if (const auto* unary = expr->get_if<Expr::UnaryOp>()) {
      expr = unary->expr.get();
      continue;
    }
    if (const auto* cast = expr->get_if<Expr::Cast>()) {
      expr = cast->expr.get();
      continue;
    }
    if (const auto* function = expr->get_if<Expr::Function>()) {
      for (const Expr& arg : function->args) collect(&arg, out);
      expr = function->filter.get();
      continue;
    }
    if (const auto* when = expr->get_if<Expr::Case>()) {
      collect(when->operand.get(), out);
      for (const auto& [condition, result] : when->conditions) {
        collect(&condition, out);
        collect(&result, out);
      }
      expr = when->else_result.get();
      continue;
    }
    if (const auto* coalesce = expr->get_if<Expr::Coalesce>()) {
      for (const Expr& arg : coalesce->args) collect(&arg, out);
      return;
    }
    return;
  }
}

}  // namespace

void collect_column_names(const Expr& expr, std::vector<std::string>& out) {
  collect(&expr, out);
}

}  // namespace keldorn::sql

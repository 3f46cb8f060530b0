#include "keldorn-sql/planner/conjuncts.h"

namespace keldorn::sql {

std::vector<const Expr*> split_conjuncts(const Expr& expr) {
  std::vector<const Expr*> out;
  std::vector<const Expr*> pending{&expr};
  while (!pending.empty()) {
    const Expr* e = pending.back();
    pending.pop_back();
    const auto* op = e->get_if<Expr::BinaryOp>();
    if (op != nullptr && op->op == BinaryOperator::And) {
      // Right first onto the stack, so the left side comes out first.
      pending.push_back(&*op->right);
      pending.push_back(&*op->left);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace keldorn::sql

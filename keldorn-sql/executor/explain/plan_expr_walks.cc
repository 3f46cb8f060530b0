/*
 * Counts the subqueries in an expression with an explicit stack of node pointers, and turns those
 * counts into repeated "SUBQUERY" plan lines for a SELECT. The pointers refer into the caller's
 * tree, which must stay unchanged during the walk.
 */
#include "keldorn-sql/executor/explain/plan_expr_walks.h"

namespace keldorn::sql {
namespace {

// Optional children, such as a CASE without an operand or ELSE, are empty boxes; skipping them
// here keeps null pointers off the stack.
void push(std::vector<const Expr*>& stack, const Box<Expr>& box) {
  if (box) stack.push_back(&*box);
}

}  // namespace

// Visiting order doesn't matter, since only a total is kept. For "a IN (SELECT ...) AND EXISTS
// (SELECT ...)" the AND pushes both sides and each adds one, giving 2. A node kind without a
// branch adds nothing and its children are not visited.
std::uint64_t count_subqueries(const Expr& root) {
  std::uint64_t count = 0;
  std::vector<const Expr*> stack{&root};
  while (!stack.empty()) {
    const Expr& e = *stack.back();
    stack.pop_back();
    if (const auto* in = e.get_if<Expr::InSubquery>()) {
      ++count;
      // The tested expression belongs to the outer query and may hold subqueries itself, so it is
      // walked; the inner SELECT is not.
      push(stack, in->expr);
    } else if (e.get_if<Expr::Exists>() != nullptr || e.get_if<Expr::ScalarSubquery>() != nullptr) {
      ++count;
    } else if (const auto* b = e.get_if<Expr::BinaryOp>()) {
      push(stack, b->left);
      push(stack, b->right);
    } else if (const auto* d = e.get_if<Expr::IsDistinctFrom>()) {
      push(stack, d->left);
      push(stack, d->right);
    } else if (const auto* l = e.get_if<Expr::Like>()) {
      push(stack, l->expr);
      push(stack, l->pattern);
    } else if (const auto* u = e.get_if<Expr::UnaryOp>()) {
      push(stack, u->expr);
    } else if (const auto* n = e.get_if<Expr::IsNull>()) {
      push(stack, n->expr);
    } else if (const auto* nn = e.get_if<Expr::IsNotNull>()) {
      push(stack, nn->expr);
    } else if (const auto* c = e.get_if<Expr::Cast>()) {
      push(stack, c->expr);
    } else if (const auto* f = e.get_if<Expr::Function>()) {
      for (const Expr& a : f->args) stack.push_back(&a);
      push(stack, f->filter);
    } else if (const auto* list = e.get_if<Expr::InList>()) {
      push(stack, list->expr);
      for (const Expr& item : list->list) stack.push_back(&item);
    } else if (const auto* between = e.get_if<Expr::Between>()) {
      push(stack, between->expr);
      push(stack, between->low);
      push(stack, between->high);
    } else if (const auto* cs = e.get_if<Expr::Case>()) {
      push(stack, cs->operand);
      for (const auto& [when, then] : cs->conditions) {
        stack.push_back(&when);
        stack.push_back(&then);
      }
      push(stack, cs->else_result);
    } else if (const auto* co = e.get_if<Expr::Coalesce>()) {
      for (const Expr& a : co->args) stack.push_back(&a);
    }
  }
  return count;
}

// Appends to the caller's lines and leaves those already there in place. Two subqueries in WHERE
// and one in the select list add three identical lines.
void explain_subquery_lines(const SelectStmt& select, std::vector<std::string>& lines) {
  auto add = [&lines](const Expr& e) {
    for (std::uint64_t i = count_subqueries(e); i > 0; --i) lines.emplace_back("SUBQUERY");
  };
  if (select.where_clause) add(*select.where_clause);
  if (select.having) add(*select.having);
  for (const SelectItem& item : select.columns) {
    // Other item kinds are skipped, as their expr isn't what the item stands for.
    if (item.kind == SelectItem::Kind::Expr) add(item.expr);
  }
}

}  // namespace keldorn::sql

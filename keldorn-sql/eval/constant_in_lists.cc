#include "keldorn-sql/eval/constant_in_lists.h"

#include <vector>

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/eval_headroom.h"

namespace keldorn::sql {

namespace {

bool is_logical(const Expr& e) {
  if (const auto* b = e.get_if<Expr::BinaryOp>()) {
    return b->op == BinaryOperator::And || b->op == BinaryOperator::Or;
  }
  if (const auto* u = e.get_if<Expr::UnaryOp>()) return u->op == UnaryOperator::Not;
  return false;
}

SqlResult<Expr> in_set_of(const Expr::InList& in) {
  std::vector<Value> values;
  values.reserve(in.list.size());
  const EvalContext context;
  for (const Expr& item : in.list) {
    auto value = eval_expr(item, context);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  // Literal and parameter items carry no collation of their own: a text comparison
  // takes the needle's, which the evaluator derives when it probes.
  return build_in_set(*in.expr, std::move(values), in.negated, Collation::Binary);
}

// The array side of `x = ANY(array)` when it is one parameter or literal.
const Expr* constant_any_array(const Expr& e) {
  const auto* q = e.get_if<Expr::Quantified>();
  if (q == nullptr || q->op != BinaryOperator::Eq || q->quantifier != Quantifier::Any || !q->left ||
      q->right.is_subquery()) {
    return nullptr;
  }
  const Expr& array = *std::get<Box<Expr>>(q->right.node);
  const bool constant =
      array.kind() == Expr::Kind::Literal || array.kind() == Expr::Kind::Parameter;
  return constant ? &array : nullptr;
}

// The InSet answering `x = ANY(array)`, or none when the element walk must stay. Only an
// array of integers (NULLs among them) is hashed: comparing any needle with an integer
// either never fails or fails alike for every element, so stopping at the first match
// cannot hide an error the walk would report, and integers carry no collation.
SqlResult<std::optional<Expr>> in_set_of_any(const Expr::Quantified& q, const Expr& array) {
  auto value = eval_expr(array, EvalContext{});
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->tag() != ValueTag::Array) return std::nullopt;
  const auto elements = value->as_array();
  for (const Value& element : elements) {
    if (!element.is_null() && element.tag() != ValueTag::Integer) return std::nullopt;
  }
  std::vector<Value> members(elements.begin(), elements.end());
  return std::optional<Expr>(build_in_set(*q.left, std::move(members), false, Collation::Binary));
}

// The rewritten node, or none when nothing under it changes.
SqlResult<std::optional<Expr>> rewrite(const Expr& e) {
  if (const Expr* array = constant_any_array(e)) {
    return in_set_of_any(*e.get_if<Expr::Quantified>(), *array);
  }
  if (const auto* in = e.get_if<Expr::InList>()) {
    if (!in->expr || !is_constant_in_list(*in)) return std::nullopt;
    auto set = in_set_of(*in);
    if (!set) return std::unexpected(std::move(set.error()));
    return std::optional<Expr>(std::move(*set));
  }
  if (!is_logical(e)) return std::nullopt;
  if (const auto* b = e.get_if<Expr::BinaryOp>()) {
    auto left = with_eval_headroom([&] { return rewrite(*b->left); });
    if (!left) return left;
    auto right = with_eval_headroom([&] { return rewrite(*b->right); });
    if (!right) return right;
    if (!*left && !*right) return std::nullopt;
    return std::optional<Expr>(
        Expr(Expr::BinaryOp{Box<Expr>(*left ? std::move(**left) : *b->left), b->op,
                            Box<Expr>(*right ? std::move(**right) : *b->right)}));
  }
  const auto& u = *e.get_if<Expr::UnaryOp>();
  auto operand = with_eval_headroom([&] { return rewrite(*u.expr); });
  if (!operand || !*operand) return operand;
  return std::optional<Expr>(Expr(Expr::UnaryOp{u.op, Box<Expr>(std::move(**operand))}));
}

}  // namespace

bool is_constant_in_list(const Expr::InList& in) {
  for (const Expr& item : in.list) {
    if (item.kind() != Expr::Kind::Literal && item.kind() != Expr::Kind::Parameter) return false;
  }
  return true;
}

SqlResult<std::optional<Expr>> hash_constant_in_lists(const Expr& where) {
  // Long chains of AND are common: the look for a list goes without recursion.
  std::vector<const Expr*> pending{&where};
  bool found = false;
  while (!pending.empty() && !found) {
    const Expr* e = pending.back();
    pending.pop_back();
    if (const auto* in = e->get_if<Expr::InList>()) {
      found = in->expr && is_constant_in_list(*in);
    } else if (constant_any_array(*e) != nullptr) {
      found = true;
    } else if (is_logical(*e)) {
      if (const auto* b = e->get_if<Expr::BinaryOp>()) {
        pending.push_back(b->right.get());
        pending.push_back(b->left.get());
      } else {
        pending.push_back(e->get_if<Expr::UnaryOp>()->expr.get());
      }
    }
  }
  if (!found) return std::nullopt;
  return rewrite(where);
}

}  // namespace keldorn::sql

// The operands of one converted expression node, in the order every walk over the tree
// visits them: the expressions the node holds and the subqueries it holds. The walks
// (analyses, qualifier resolution, DML alias rewriting) recurse through their own
// callbacks and take their own stack-headroom steps; this only enumerates, so a kind
// with operands is taught to every walk in this one place.
#pragma once

#include <type_traits>
#include <variant>

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

// Calls `on_expr(child)` for each operand expression of `e` and `on_subquery(box)` for
// each subquery box it holds (the box may be empty), in order, until one of them fails.
// Both return the same type, bool or SqlResult<void>; the result is the first failure
// (false or the error), else success. `E` is Expr or const Expr.
template <typename E, typename OnExpr, typename OnSubquery>
std::invoke_result_t<OnExpr&, E&> for_each_operand(E& e, OnExpr&& on_expr,
                                                   OnSubquery&& on_subquery) {
  using Result = std::invoke_result_t<OnExpr&, E&>;
  Result result = [] {
    if constexpr (std::is_same_v<Result, bool>) {
      return true;
    } else {
      return Result{};
    }
  }();
  auto expr = [&](E& child) {
    if (result) result = on_expr(child);
  };
  auto box = [&](auto& child) {
    if (child) expr(*child);
  };
  auto list = [&](auto& children) {
    for (auto& child : children) expr(child);
  };
  auto subquery = [&](auto& select) {
    if (result) result = on_subquery(select);
  };
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::BinaryOp> ||
                      std::is_same_v<T, Expr::IsDistinctFrom>) {
          box(n.left);
          box(n.right);
        } else if constexpr (std::is_same_v<T, Expr::UnaryOp> || std::is_same_v<T, Expr::IsNull> ||
                             std::is_same_v<T, Expr::IsNotNull> || std::is_same_v<T, Expr::Cast> ||
                             std::is_same_v<T, Expr::Collate> || std::is_same_v<T, Expr::InSet>) {
          box(n.expr);
        } else if constexpr (std::is_same_v<T, Expr::Function>) {
          list(n.args);
          box(n.filter);
        } else if constexpr (std::is_same_v<T, Expr::InSubquery>) {
          box(n.expr);
          subquery(n.subquery);
        } else if constexpr (std::is_same_v<T, Expr::InList>) {
          box(n.expr);
          list(n.list);
        } else if constexpr (std::is_same_v<T, Expr::Exists> ||
                             std::is_same_v<T, Expr::ScalarSubquery>) {
          subquery(n.subquery);
        } else if constexpr (std::is_same_v<T, Expr::Between>) {
          box(n.expr);
          box(n.low);
          box(n.high);
        } else if constexpr (std::is_same_v<T, Expr::Like>) {
          box(n.expr);
          box(n.pattern);
          box(n.escape);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          box(n.operand);
          for (auto& [condition, result_expr] : n.conditions) {
            expr(condition);
            expr(result_expr);
          }
          box(n.else_result);
        } else if constexpr (std::is_same_v<T, Expr::Coalesce>) {
          list(n.args);
        } else if constexpr (std::is_same_v<T, Expr::ArrayLiteral>) {
          list(n.elements);
        } else if constexpr (std::is_same_v<T, Expr::WindowFunction>) {
          list(n.args);
          if (n.spec) {
            list(n.spec->partition_by);
            for (auto& item : n.spec->order_by) expr(item.expr);
            if (n.spec->frame) {
              box(n.spec->frame->start.offset);
              box(n.spec->frame->end.offset);
            }
          }
        } else if constexpr (std::is_same_v<T, Expr::Quantified>) {
          box(n.left);
          if (auto* select = std::get_if<Box<SelectStmt>>(&n.right.node)) {
            subquery(*select);
          } else {
            box(std::get<Box<Expr>>(n.right.node));
          }
        }
      },
      e.node);
  return result;
}

}  // namespace keldorn::sql

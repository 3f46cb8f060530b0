// A walk over a copy of an expression that offers each node to a hook before its
// operands: a hook answering for a node (by replacing it, or with an error) ends the
// walk there, so what it put in is never walked. Subquery bodies and a call's FILTER
// are never entered. The walk keeps to the evaluator's stack headroom.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Walks a copy of an expression, offering each node to the hook before its operands:
// a hook answering for a node (by replacing it, or with an error) ends the walk there.
template <typename Hook>
class NodeRewriter {
 public:
  explicit NodeRewriter(Hook& hook) : hook_(hook) {}

  SqlResult<void> rewrite(Expr& expr) {
    return with_eval_headroom([&]() -> SqlResult<void> { return rewrite_node(expr); });
  }

 private:
  SqlResult<void> rewrite(Box<Expr>& operand) {
    if (!operand) return {};
    return rewrite(*operand);
  }
  SqlResult<void> rewrite(std::vector<Expr>& operands) {
    for (Expr& e : operands) {
      if (auto r = rewrite(e); !r) return r;
    }
    return {};
  }

  SqlResult<void> rewrite_node(Expr& expr) {
    if (std::optional<SqlResult<void>> answered = hook_(expr)) return std::move(*answered);
    using Kind = Expr::Kind;
    switch (expr.kind()) {
      case Kind::Function:
        return rewrite(expr.get_if<Expr::Function>()->args);
      case Kind::BinaryOp: {
        auto& n = *expr.get_if<Expr::BinaryOp>();
        if (auto r = rewrite(n.left); !r) return r;
        return rewrite(n.right);
      }
      case Kind::UnaryOp:
        return rewrite(expr.get_if<Expr::UnaryOp>()->expr);
      case Kind::IsNull:
        return rewrite(expr.get_if<Expr::IsNull>()->expr);
      case Kind::IsNotNull:
        return rewrite(expr.get_if<Expr::IsNotNull>()->expr);
      case Kind::InSubquery:
        return rewrite(expr.get_if<Expr::InSubquery>()->expr);
      case Kind::InList: {
        auto& n = *expr.get_if<Expr::InList>();
        if (auto r = rewrite(n.expr); !r) return r;
        return rewrite(n.list);
      }
      case Kind::InSet:
        return rewrite(expr.get_if<Expr::InSet>()->expr);
      case Kind::Between: {
        auto& n = *expr.get_if<Expr::Between>();
        if (auto r = rewrite(n.expr); !r) return r;
        if (auto r = rewrite(n.low); !r) return r;
        return rewrite(n.high);
      }
      case Kind::IsDistinctFrom: {
        auto& n = *expr.get_if<Expr::IsDistinctFrom>();
        if (auto r = rewrite(n.left); !r) return r;
        return rewrite(n.right);
      }
      case Kind::Like: {
        auto& n = *expr.get_if<Expr::Like>();
        if (auto r = rewrite(n.expr); !r) return r;
        if (auto r = rewrite(n.pattern); !r) return r;
        return rewrite(n.escape);
      }
      case Kind::Case: {
        auto& n = *expr.get_if<Expr::Case>();
        if (auto r = rewrite(n.operand); !r) return r;
        for (auto& [when, then] : n.conditions) {
          if (auto r = rewrite(when); !r) return r;
          if (auto r = rewrite(then); !r) return r;
        }
        return rewrite(n.else_result);
      }
      case Kind::Coalesce:
        return rewrite(expr.get_if<Expr::Coalesce>()->args);
      case Kind::Cast:
        return rewrite(expr.get_if<Expr::Cast>()->expr);
      case Kind::Collate:
        return rewrite(expr.get_if<Expr::Collate>()->expr);
      case Kind::ArrayLiteral:
        return rewrite(expr.get_if<Expr::ArrayLiteral>()->elements);
      case Kind::Quantified: {
        auto& n = *expr.get_if<Expr::Quantified>();
        if (auto r = rewrite(n.left); !r) return r;
        if (n.right.is_subquery()) return {};
        return rewrite(std::get<Box<Expr>>(n.right.node));
      }
      default:
        return {};
    }
  }

  Hook& hook_;
};

}  // namespace keldorn::sql

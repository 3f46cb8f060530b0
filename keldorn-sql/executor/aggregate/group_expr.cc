#include "keldorn-sql/executor/aggregate/group_expr.h"

#include <utility>
#include <vector>

#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/executor/aggregate/aggregate_call.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {
namespace {

// Works on a copy of the whole expression, replacing aggregate nodes where they stand.
class GroupRewriter {
 public:
  GroupRewriter(GroupRowRefs rows, const GroupEvalScope& scope) : rows_(rows), scope_(scope) {}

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
    using Kind = Expr::Kind;
    switch (expr.kind()) {
      case Kind::Function: {
        auto& f = *expr.get_if<Expr::Function>();
        if (!is_aggregate_function(f.name, f.args.size())) return rewrite(f.args);
        auto value = eval_aggregate_call(f, rows_, scope_);
        if (!value) return std::unexpected(std::move(value.error()));
        expr = Expr(Expr::Literal{std::move(*value)});
        return {};
      }
      case Kind::CountStar:
        expr = Expr(Expr::Literal{Value::integer(static_cast<std::int64_t>(rows_.size()))});
        return {};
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

  GroupRowRefs rows_;
  const GroupEvalScope& scope_;
};

}  // namespace

SqlResult<Expr> eval_group_expr(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope) {
  Expr copy = expr;
  if (auto r = GroupRewriter(rows, scope).rewrite(copy); !r) return std::unexpected(r.error());
  return copy;
}

}  // namespace keldorn::sql

#include "keldorn-sql/executor/aggregate/group_expr.h"

#include <optional>
#include <utility>
#include <vector>

#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/executor/aggregate/aggregate_call.h"
#include "keldorn-sql/executor/select/select_list.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {
namespace {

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

}  // namespace

SqlResult<Expr> eval_group_expr(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope) {
  auto aggregate = [&](Expr& node) -> std::optional<SqlResult<void>> {
    if (node.kind() == Expr::Kind::CountStar) {
      node = Expr(Expr::Literal{Value::integer(static_cast<std::int64_t>(rows.size()))});
      return SqlResult<void>{};
    }
    const auto* f = node.get_if<Expr::Function>();
    if (f == nullptr || !is_aggregate_function(f->name, f->args.size())) return std::nullopt;
    auto value = eval_aggregate_call(*f, rows, scope);
    if (!value) return SqlResult<void>(std::unexpected(std::move(value.error())));
    node = Expr(Expr::Literal{std::move(*value)});
    return SqlResult<void>{};
  };
  Expr copy = expr;
  if (auto r = NodeRewriter(aggregate).rewrite(copy); !r) return std::unexpected(r.error());
  return copy;
}

SqlResult<Expr> replace_aggregate_calls(const Expr& expr, AggregateCallValue value_of) {
  auto aggregate = [&](Expr& node) -> std::optional<SqlResult<void>> {
    const auto* f = node.get_if<Expr::Function>();
    if (node.kind() != Expr::Kind::CountStar &&
        (f == nullptr || !is_aggregate_function(f->name, f->args.size()))) {
      return std::nullopt;
    }
    auto value = value_of(node);
    if (!value) return SqlResult<void>(std::unexpected(std::move(value.error())));
    node = Expr(Expr::Literal{std::move(*value)});
    return SqlResult<void>{};
  };
  Expr copy = expr;
  if (auto r = NodeRewriter(aggregate).rewrite(copy); !r) return std::unexpected(r.error());
  return copy;
}

Expr bind_input_columns(const Expr& expr, const ColumnMap& columns) {
  auto bind = [&](Expr& node) -> std::optional<SqlResult<void>> {
    std::optional<SqlResult<std::size_t>> found;
    if (const auto* c = node.get_if<Expr::Column>()) {
      found = columns.resolve_column(c->name);
    } else if (const auto* q = node.get_if<Expr::QualifiedColumn>();
               q != nullptr && !pseudo_row_qualifier(q->table)) {
      found = columns.resolve_qualified_column(q->table, q->column);
    }
    if (!found) return std::nullopt;
    // One that does not resolve stays for the evaluator to report.
    if (*found) node = Expr(Expr::InputRef{**found, std::nullopt});
    return SqlResult<void>{};
  };
  Expr copy = expr;
  // The walk has no failure of its own; an expression too deep to walk stays as written.
  if (auto r = NodeRewriter(bind).rewrite(copy); !r) return expr;
  return copy;
}

}  // namespace keldorn::sql

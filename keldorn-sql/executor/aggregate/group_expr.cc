/*
 * Replaces the aggregates in an expression by literals, working on a copy so that the parsed
 * statement can be reused for the next group. Both functions hand NodeRewriter a callback that
 * answers nullopt for a node it does not handle and a result for one it replaced or failed on.
 * They differ in the source of the value: one computes it from the group's rows, the other asks
 * its caller.
 */
#include "keldorn-sql/executor/aggregate/group_expr.h"

#include <optional>
#include <utility>
#include <vector>

#include "keldorn-sql/executor/aggregate/aggregate_call.h"
#include "keldorn-sql/executor/helpers/expr_rewriter.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

SqlResult<Expr> eval_group_expr(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope) {
  auto aggregate = [&](Expr& node) -> std::optional<SqlResult<void>> {
    if (node.kind() == Expr::Kind::CountStar) {
      // An empty group gives 0 here, not NULL.
      node = Expr(Expr::Literal{Value::integer(static_cast<std::int64_t>(rows.size()))});
      return SqlResult<void>{};
    }
    const auto* f = node.get_if<Expr::Function>();
    // The argument count takes part in the test, so a name alone does not make a call an
    // aggregate.
    if (f == nullptr || !is_aggregate_function(f->name, f->args.size())) return std::nullopt;
    // `f` points into `node`, so the value must be complete before the node is overwritten.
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
    // `value_of` receives the call before it is replaced, and is asked once for each replaced
    // node, so a caller may hand out values by counting calls.
    auto value = value_of(node);
    if (!value) return SqlResult<void>(std::unexpected(std::move(value.error())));
    node = Expr(Expr::Literal{std::move(*value)});
    return SqlResult<void>{};
  };
  Expr copy = expr;
  if (auto r = NodeRewriter(aggregate).rewrite(copy); !r) return std::unexpected(r.error());
  return copy;
}

}  // namespace keldorn::sql

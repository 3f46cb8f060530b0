/*
 * Rewrites the statement's subqueries into slots, drops rows by the conjuncts that gained none,
 * then hands the remaining rows to execute_group_by with an applier for the slots. Every clause is
 * rewritten before any row is widened, because the final slot count fixes the row layout.
 */
#include "keldorn-sql/executor/correlated/select_on_rows.h"

#include <utility>

#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Rewrites `e` in place and tells whether it gained a slot, by comparing the slot count before and
// after. The WHERE split and the naming of select items both depend on that answer.
SqlResult<bool> prepare(SubquerySlots& slots, Expr& e) {
  const std::size_t before = slots.slots.size();
  if (auto r = prepare_subquery_exprs(slots, e); !r) return std::unexpected(r.error());
  return slots.slots.size() != before;
}

}  // namespace

std::optional<Expr> join_conjuncts(std::vector<Expr> conjuncts) {
  std::optional<Expr> out;
  for (Expr& e : conjuncts) {
    if (!out) {
      out = std::move(e);
    } else {
      out = Expr(
          Expr::BinaryOp{Box<Expr>(std::move(*out)), BinaryOperator::And, Box<Expr>(std::move(e))});
    }
  }
  return out;
}

SqlResult<QueryResult> execute_select_on_rows(const RowsStatement& env, SelectStmt select,
                                              CorrelationScope scope, ProducedRows input) {
  const std::size_t width = input.columns.size();
  SubquerySlots slots;
  slots.catalog = env.catalog;
  slots.ctes = env.ctes;
  slots.scope = std::move(scope);
  slots.cancel = env.cancel;
  slots.base = width;
  slots.reader = env.reader;

  std::vector<Expr> plain, deferred;
  if (select.where_clause) {
    for (const Expr* conjunct : split_conjuncts(*select.where_clause)) {
      // The conjunct points into select.where_clause, so a copy is rewritten and the clause is
      // replaced only after the loop. For `a > 1 AND EXISTS (...)`, the first part goes to `plain`
      // and the second to `deferred`.
      Expr copy = *conjunct;
      auto grew = prepare(slots, copy);
      if (!grew) return std::unexpected(std::move(grew.error()));
      (*grew ? deferred : plain).push_back(std::move(copy));
    }
  }
  select.where_clause = join_conjuncts(std::move(deferred));
  for (SelectItem& item : select.columns) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    // Taken before prepare changes the expression, so an unaliased item holding a subquery keeps
    // its written text as its column name.
    std::string text = expr_to_string(item.expr);
    auto grew = prepare(slots, item.expr);
    if (!grew) return std::unexpected(std::move(grew.error()));
    if (*grew && !item.alias) item.alias = std::move(text);
  }
  for (Expr& e : select.group_by) {
    if (auto grew = prepare(slots, e); !grew) return std::unexpected(std::move(grew.error()));
  }
  if (select.having) {
    if (auto grew = prepare(slots, *select.having); !grew) {
      return std::unexpected(std::move(grew.error()));
    }
  }
  for (OrderByItem& item : select.order_by) {
    if (auto grew = prepare(slots, item.expr); !grew) {
      return std::unexpected(std::move(grew.error()));
    }
  }

  SelectRowsContext context;
  context.input_columns = input.columns;
  context.stmt = &select;
  context.row_width = width;
  context.cancel = env.cancel;
  // No applier is set yet, which is fine here because these conjuncts hold no slots.
  if (auto filter = join_conjuncts(std::move(plain))) {
    if (auto r = filter_rows_by_where(input.rows, *filter, context); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (slots.slots.empty()) return execute_group_by(std::move(input.rows), context);

  bool per_row = false;
  for (SubquerySlot& slot : slots.slots) {
    if (!slot.per_row) continue;
    per_row = true;
    // Sized after the plain filter, so the count follows the rows that survived it.
    slot.row_values.assign(input.rows.size() + 1, std::nullopt);
  }
  std::optional<std::size_t> identity;
  if (per_row) {
    // With 3 input columns and 2 slots, the slots take positions 3 and 4, the row's index goes to
    // position 5, and row_width becomes 6.
    identity = width + slots.slots.size();
    for (std::size_t i = 0; i < input.rows.size(); ++i) {
      if (i % 256 == 0 && buffer::is_cancelled(env.cancel)) {
        return std::unexpected(interrupted_error());
      }
      input.rows[i].resize(width + slots.slots.size());
      input.rows[i].push_back(Value::integer(static_cast<std::int64_t>(i)));
    }
    context.row_width = *identity + 1;
  }
  // The context keeps only a pointer to the applier, so both it and the slots must stay in this
  // frame until execute_group_by returns.
  CorrelatedApplier applier(slots, env.runner, identity);
  context.applier = &applier;
  return execute_group_by(std::move(input.rows), context);
}

}  // namespace keldorn::sql

/*
 * Filters outer rows already held in memory by the conjuncts of a WHERE, without running their
 * subqueries row by row. A conjunct is answered either by probing a lookup or, for a comparison
 * whose right side is a correlated scalar subquery, from values computed for all rows beforehand;
 * what fits neither is returned, joined, as the residual. retain_rows compacts the vector in
 * place, so after an error it may hold moved-from rows. The entry points differ in when the probes
 * are built and in whether they run one conjunct at a time or together on each row.
 */
#include "keldorn-sql/executor/correlated/decorrelate_where.h"

#include <utility>

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/executor/correlated/select_on_rows.h"
#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// `left op (subquery)`: one value per row, or none when the conjunct stays per row.
SqlResult<std::optional<std::vector<Value>>> scalar_values(const ConjunctScope& c,
                                                           const Expr& conjunct,
                                                           std::span<const Row> rows) {
  const auto* op = conjunct.get_if<Expr::BinaryOp>();
  // eval_scalar_comparison gives the left operand only columns, a row and a cancel flag, so a left
  // side holding a subquery of its own stays per row.
  if (op == nullptr || contains_subquery(*op->left)) return std::nullopt;
  const auto* scalar = op->right->get_if<Expr::ScalarSubquery>();
  if (scalar == nullptr) return std::nullopt;
  const SelectStmt& sub = *scalar->subquery;
  const TableSchema* inner = subquery_table(sub, *c.ctx.catalog, c.ctes);
  if (inner == nullptr || !subquery_reads_outer_source(sub, c.outer, *c.ctx.catalog)) {
    return std::nullopt;
  }
  // The equalities are what the lookup is indexed by; without one there is nothing to probe with.
  const std::vector<CorrelationKey> keys = correlation_keys_of(sub, *inner, c.outer);
  if (keys.empty()) return std::nullopt;
  auto shape = classify_scalar_subquery(sub, *inner);
  // build_scalar_lookup reads with the inner-only filter and matches by key, and has no place for
  // a leftover condition. One such as `i.x < o.y` would be lost and the value wrong, so it rules
  // the conjunct out.
  if (!shape || has_extra_correlated_conjuncts(sub, c.outer, *inner)) return std::nullopt;
  auto lookup = build_scalar_lookup(c.ctx, sub, *inner, keys, c.outer, std::move(*shape));
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  // This too can yield none, when one row's value cannot be settled from the lookup. No row has
  // been removed by then, so per-row evaluation can still take the conjunct over.
  return scalar_values_for_rows(*lookup, rows, c.ctx.cancel);
}

// Keeps the rows `pass` answers true for, in order; stops at its first failure.
template <typename Pass>
SqlResult<void> retain_rows(std::vector<Row>& rows, const buffer::CancelFlag* cancel, Pass&& pass) {
  // `kept` is both the count of survivors and the next free slot, and never passes `i`. With rows
  // 0 to 3 and only 1 and 3 passing, row 1 moves to slot 0, row 3 to slot 1, and the vector
  // shrinks to 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    auto keep = pass(i, rows[i]);
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (!*keep) continue;
    // Until the first row is dropped the slots coincide, and the test avoids moving a row onto
    // itself.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return {};
}

SqlResult<void> probe_rows(const ConjunctScope& c, const WhereProbe& probe,
                           std::vector<Row>& rows) {
  std::vector<Value> key_buffer;
  return retain_rows(rows, c.ctx.cancel, [&](std::size_t, const Row& row) -> SqlResult<bool> {
    // The row is complete in memory, so a request for the whole of it hands back the same row.
    auto whole = [&]() -> SqlResult<std::span<const Value>> { return row; };
    ProbedRow probed{row, true, whole};
    return row_passes_probe(probe, c.outer_columns, c.outer, probed, key_buffer, c.ctx.cancel);
  });
}

SqlResult<void> eval_scalar_comparison(const ConjunctScope& c, const Expr::BinaryOp& op,
                                       std::vector<Value> values, std::vector<Row>& rows) {
  // The subquery is replaced by a literal that is overwritten for each row, so the operator and
  // left operand go through eval_expr as in the original conjunct and the tree is built only once.
  Expr comparison(Expr::BinaryOp{op.left, op.op, Box<Expr>(Expr(Expr::Literal{Value::null()}))});
  // The reference points inside `comparison`, which must not be moved or reassigned while rows are
  // being evaluated.
  Value& slot = comparison.get_if<Expr::BinaryOp>()->right->get_if<Expr::Literal>()->value;
  EvalContext context;
  context.columns = &c.outer_columns;
  context.cancel = c.ctx.cancel;
  return retain_rows(rows, c.ctx.cancel, [&](std::size_t i, const Row& row) -> SqlResult<bool> {
    // `i` is the row's position before compaction, which is how `values` was filled. Indexing by
    // the kept position would pair rows with other rows' values after the first drop.
    slot = std::move(values[i]);
    context.row = row;
    auto v = eval_expr(comparison, context);
    if (!v) return std::unexpected(std::move(v.error()));
    return condition_truth(*v);
  });
}

// Filters the rows by one conjunct that is no probe, when it compares with a correlated
// scalar subquery that can be answered at once; gives whether it did.
SqlResult<bool> filter_by_scalar_comparison(const ConjunctScope& c, const Expr& conjunct,
                                            std::vector<Row>& rows) {
  auto values = scalar_values(c, conjunct, rows);
  if (!values) return std::unexpected(std::move(values.error()));
  // None means the conjunct was not handled and `rows` is untouched. An empty list of values, as
  // for no rows, still counts as handled.
  if (!*values) return false;
  // The dereference holds because scalar_values gives values only for a BinaryOp.
  auto r = eval_scalar_comparison(c, *conjunct.get_if<Expr::BinaryOp>(), std::move(**values), rows);
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace

// Looks only at a conjunct's own node and the direct operands of a binary operator, so a subquery
// deeper down, as in `a = 1 + (SELECT ...)`, is not noticed. True does not promise decorrelation:
// a scalar subquery on the left counts here, while scalar_values takes only one on the right.
bool has_correlated_conjunct(const Expr& where, const OuterSource& outer, const Catalog& catalog) {
  auto reads = [&](const Expr& e) {
    if (const auto* s = e.get_if<Expr::ScalarSubquery>()) {
      return subquery_reads_outer_source(*s->subquery, outer, catalog);
    }
    return false;
  };
  for (const Expr* conjunct : split_conjuncts(where)) {
    if (const auto* op = conjunct->get_if<Expr::BinaryOp>()) {
      if (reads(*op->left) || reads(*op->right)) return true;
    } else if (const auto* in = conjunct->get_if<Expr::InSubquery>()) {
      if (subquery_reads_outer_source(*in->subquery, outer, catalog)) return true;
    } else if (const auto* x = conjunct->get_if<Expr::Exists>()) {
      if (subquery_reads_outer_source(*x->subquery, outer, catalog)) return true;
    }
  }
  return false;
}

SqlResult<std::optional<Expr>> decorrelate_conjuncts(const LookupContext& ctx, const CteScope& ctes,
                                                     const Expr& where, const OuterSource& outer,
                                                     std::vector<Row>& rows) {
  // retain_rows polls only when there are rows, so this check covers an empty input.
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  const ColumnMap outer_columns = build_column_map(outer.table->columns);
  const ConjunctScope c{ctx, ctes, outer, outer_columns};
  std::vector<Expr> residual;
  // Each conjunct's lookup is built and filters the rows before the next is looked at,
  // so a later conjunct never sees, nor fails on, a row an earlier one removed.
  for (const Expr* conjunct : split_conjuncts(where)) {
    auto probe = probe_of_conjunct(c, *conjunct);
    if (!probe) return std::unexpected(std::move(probe.error()));
    if (*probe) {
      if (auto r = probe_rows(c, **probe, rows); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    auto filtered = filter_by_scalar_comparison(c, *conjunct, rows);
    if (!filtered) return std::unexpected(std::move(filtered.error()));
    // `where` belongs to the caller and is const, so the conjunct is copied.
    if (!*filtered) residual.push_back(*conjunct);
  }
  // Rows are polled at every 256th index. With 300 rows that is 0 and 256, and a cancel raised at
  // row 280 is caught here.
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  return join_conjuncts(std::move(residual));
}

SqlResult<std::optional<Expr>> decorrelate_classified_conjuncts(const LookupContext& ctx,
                                                                const CteScope& ctes,
                                                                WhereProbes probes,
                                                                const OuterSource& outer,
                                                                std::vector<Row>& rows) {
  const ColumnMap outer_columns = build_column_map(outer.table->columns);
  const ConjunctScope c{ctx, ctes, outer, outer_columns};
  std::vector<Expr> residual;
  // The flags follow WHERE order, while probes and other conjuncts sit in separate lists, each
  // with its own cursor. Flags true, false, true take probes[0], residual[0], probes[1]; a flag
  // out of step with its list would apply the wrong condition.
  std::size_t next_probe = 0, next_other = 0;
  for (bool is_probe : probes.conjunct_is_probe) {
    if (is_probe) {
      if (auto r = probe_rows(c, probes.probes[next_probe++], rows); !r) {
        return std::unexpected(std::move(r.error()));
      }
      continue;
    }
    Expr& conjunct = probes.residual[next_other++];
    auto filtered = filter_by_scalar_comparison(c, conjunct, rows);
    if (!filtered) return std::unexpected(std::move(filtered.error()));
    // Moved only after the filter has declined it, since filter_by_scalar_comparison reads the
    // conjunct.
    if (!*filtered) residual.push_back(std::move(conjunct));
  }
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  return join_conjuncts(std::move(residual));
}

SqlResult<std::optional<Expr>> decorrelate_where_over_rows(const LookupContext& ctx,
                                                           const CteScope& ctes, const Expr& where,
                                                           const OuterSource& outer,
                                                           std::vector<Row>& rows) {
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  const ColumnMap outer_columns = build_column_map(outer.table->columns);
  auto probes = classify_where_probes(ctx, ctes, where, outer, outer_columns);
  if (!probes) return std::unexpected(std::move(probes.error()));
  // With no probe, the conjuncts are taken in order and scalar comparisons are answered in bulk.
  // With at least one, those comparisons stay in the residual.
  if (probes->empty()) {
    return decorrelate_classified_conjuncts(ctx, ctes, std::move(*probes), outer, rows);
  }
  std::vector<Value> key_buffer;
  // Here the rows form the outer loop, so the error reported is that of the earliest failing row,
  // not of the earliest failing conjunct as in decorrelate_conjuncts.
  auto kept = retain_rows(rows, ctx.cancel, [&](std::size_t, const Row& row) -> SqlResult<bool> {
    auto whole = [&]() -> SqlResult<std::span<const Value>> { return row; };
    ProbedRow probed{row, true, whole};
    return row_passes_probes(*probes, outer_columns, outer, probed, key_buffer, ctx.cancel);
  });
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  return join_conjuncts(std::move(probes->residual));
}

}  // namespace keldorn::sql

/*
 * Turns correlated EXISTS and IN conjuncts into lookups keyed by outer columns, then tests outer
 * rows against them. classify_where_probes splits the WHERE and offers each conjunct to
 * probe_of_conjunct; a conjunct that fits neither shape is copied to the residual list, which the
 * caller must still judge. For each row, row_passes_probes then runs the probes in two passes
 * through row_passes_probe. A ProbedRow is shared by all the probes of a row, so once one of them
 * has completed it the later ones see the whole row.
 */
#include "keldorn-sql/executor/correlated/where_probes.h"

#include <utility>

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/conjuncts.h"

namespace keldorn::sql {
namespace {

std::vector<std::size_t> outer_key_positions(std::span<const CorrelationKey> keys) {
  std::vector<std::size_t> positions;
  for (const CorrelationKey& key : keys) positions.push_back(key.outer_position);
  return positions;
}

// Three outcomes have to be kept apart: an error ends the statement's classification, an empty
// optional leaves the conjunct to the residual list, and a probe replaces it.
SqlResult<std::optional<ExistsProbe>> exists_probe(const ConjunctScope& c, const Expr& conjunct) {
  const auto* x = conjunct.get_if<Expr::Exists>();
  if (x == nullptr) return std::nullopt;
  const SelectStmt& sub = *x->subquery;
  if (!is_simple_subquery(sub)) return std::nullopt;
  for (const SelectItem& item : sub.columns) {
    // An aggregate without GROUP BY returns a row even over no input, so EXISTS would be true
    // where a key lookup finds nothing.
    if (item.kind == SelectItem::Kind::Expr && contains_aggregate(item.expr, true)) {
      return std::nullopt;
    }
  }
  if (!subquery_reads_outer_source(sub, c.outer, *c.ctx.catalog)) return std::nullopt;
  const TableSchema* inner = subquery_table(sub, *c.ctx.catalog, c.ctes);
  if (inner == nullptr) {
    const ViewDef* view = subquery_view(sub, *c.ctx.catalog, c.ctes);
    if (view == nullptr) return std::nullopt;
    // The view's body runs once here, whatever becomes of the conjunct.
    auto rows = materialize_view_rows(*c.ctx.from, *c.ctx.catalog, *view);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::shared_ptr<const TableSchema> columns = view_row_columns(*view, *rows);
    // A view's columns are known only from its materialised rows, so the keys come after the run.
    // They must also be taken before the rows and columns are moved into the lookup.
    const std::vector<CorrelationKey> keys = correlation_keys_of(sub, *columns, c.outer);
    if (keys.empty()) return std::nullopt;
    auto lookup =
        build_view_exists_lookup(c.ctx, sub, std::move(*rows), std::move(columns), keys, c.outer);
    if (!lookup) return std::unexpected(std::move(lookup.error()));
    return ExistsProbe{std::move(*lookup), outer_key_positions(keys), x->negated};
  }
  const std::vector<CorrelationKey> keys = correlation_keys_of(sub, *inner, c.outer);
  if (keys.empty()) return std::nullopt;
  auto lookup = build_exists_lookup(c.ctx, sub, *inner, keys, c.outer);
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  return ExistsProbe{std::move(*lookup), outer_key_positions(keys), x->negated};
}

SqlResult<std::optional<InProbe>> in_probe(const ConjunctScope& c, const Expr& conjunct) {
  const auto* in = conjunct.get_if<Expr::InSubquery>();
  // The left operand is evaluated for each row as part of the probe, so one with a subquery of its
  // own stays in the residual list.
  if (in == nullptr || contains_subquery(*in->expr)) return std::nullopt;
  const SelectStmt& sub = *in->subquery;
  if (!subquery_reads_outer_source(sub, c.outer, *c.ctx.catalog)) return std::nullopt;
  const TableSchema* inner = subquery_table(sub, *c.ctx.catalog, c.ctes);
  if (inner == nullptr) {
    // Only a table's column can be keyed; a view's body still runs once, and its
    // failure is the statement's.
    if (const ViewDef* view = subquery_view(sub, *c.ctx.catalog, c.ctes)) {
      auto rows = materialize_view_rows(*c.ctx.from, *c.ctx.catalog, *view);
      if (!rows) return std::unexpected(std::move(rows.error()));
    }
    return std::nullopt;
  }
  const std::vector<CorrelationKey> keys = correlation_keys_of(sub, *inner, c.outer);
  // Unlike an EXISTS probe, an IN probe has no step that completes the row for conjuncts beyond
  // the keys. A subquery with a further correlated condition, such as i.x < o.y, is therefore
  // declined.
  if (keys.empty() || !is_keyable_in_subquery(sub, *inner) ||
      has_extra_correlated_conjuncts(sub, c.outer, *inner)) {
    return std::nullopt;
  }
  // The collation is taken from the first source that has one: an explicit one on the left
  // operand, then the one its columns give it, then that of the subquery's output column. Only
  // kNoCollation moves on to the next source; BINARY, although its byte is 0, ends the search.
  std::uint8_t collation = explicit_collation(*in->expr);
  if (collation == kNoCollation) collation = derived_collation(*in->expr, c.outer_columns);
  if (collation == kNoCollation) {
    auto own = in_subquery_collation(sub.columns, *inner);
    if (!own) return std::unexpected(std::move(own.error()));
    collation = *own;
  }
  auto lookup = build_in_lookup(c.ctx, sub, *inner, keys, c.outer, collation);
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  return InProbe{std::move(*lookup), outer_key_positions(keys), *in->expr, in->negated};
}

}  // namespace

// The two shapes exclude each other, so an EXISTS that exists_probe declines also falls through
// in_probe and ends as no probe.
SqlResult<std::optional<WhereProbe>> probe_of_conjunct(const ConjunctScope& c,
                                                       const Expr& conjunct) {
  auto x = exists_probe(c, conjunct);
  if (!x) return std::unexpected(std::move(x.error()));
  if (*x) return WhereProbe(std::move(**x));
  auto in = in_probe(c, conjunct);
  if (!in) return std::unexpected(std::move(in.error()));
  if (*in) return WhereProbe(std::move(**in));
  return std::nullopt;
}

SqlResult<WhereProbes> classify_where_probes(const LookupContext& ctx, const CteScope& ctes,
                                             const Expr& where, const OuterSource& outer,
                                             const ColumnMap& outer_columns) {
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  const ConjunctScope c{ctx, ctes, outer, outer_columns};
  WhereProbes probes;
  for (const Expr* conjunct : split_conjuncts(where)) {
    auto probe = probe_of_conjunct(c, *conjunct);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // Lets a caller walk both lists in the original order: a = 1 AND EXISTS (...) AND b = 2
    // records false, true, false, with two residuals and one probe.
    probes.conjunct_is_probe.push_back(probe->has_value());
    if (!*probe) {
      probes.residual.push_back(*conjunct);
      continue;
    }
    if (const auto* x = std::get_if<ExistsProbe>(&**probe)) {
      probes.key_columns.insert(probes.key_columns.end(), x->key_positions.begin(),
                                x->key_positions.end());
    } else {
      const InProbe& in = std::get<InProbe>(**probe);
      probes.key_columns.insert(probes.key_columns.end(), in.key_positions.begin(),
                                in.key_positions.end());
      // The left operand's columns are read before the row is completed, so they must be listed
      // here with the keys. The columns that an EXISTS reads beyond its keys are not listed;
      // row_passes_probe completes the row for those.
      collect_column_refs(in.left, outer.table->columns, probes.key_columns);
    }
    probes.probes.push_back(std::move(**probe));
  }
  // Probes may share outer columns: positions 3, 1, 3 become 1, 3.
  sort_unique(probes.key_columns);
  return probes;
}

SqlResult<bool> row_passes_probe(const WhereProbe& probe, const ColumnMap& outer_columns,
                                 const OuterSource& outer, ProbedRow& row,
                                 std::vector<Value>& key_buffer, const buffer::CancelFlag* cancel) {
  if (const auto* in = std::get_if<InProbe>(&probe)) {
    return eval_correlated_in(in->lookup, in->key_positions, in->left, in->negated, row.values,
                              outer_columns, key_buffer, cancel);
  }
  const ExistsProbe& p = std::get<ExistsProbe>(probe);
  bool found;
  // With no conjuncts beyond the keys, the presence of the key settles the answer and the row need
  // not be completed.
  if (p.lookup.residuals.empty()) {
    auto contains = p.lookup.rows.contains(row.values);
    if (!contains) return contains;
    found = *contains;
  } else {
    // The conjuncts beyond the keys read the outer row anywhere: only a row with
    // candidates is completed for them.
    found = true;
    // On a partly filled row the keys are checked first, and a miss skips complete(). A row that
    // is already whole goes straight to the full evaluation.
    if (!row.whole) {
      auto candidates = p.lookup.rows.contains(row.values);
      if (!candidates) return candidates;
      found = *candidates;
      if (found) {
        auto whole = row.complete();
        if (!whole) return std::unexpected(std::move(whole.error()));
        // Stored back into the shared row, so a second EXISTS with extra conjuncts finds it whole
        // and does not call complete() again.
        row.values = *whole;
        row.whole = true;
      }
    }
    if (found) {
      auto matched = eval_correlated_exists(p.lookup, row.values, outer_columns, outer, cancel);
      if (!matched) return matched;
      found = *matched;
    }
  }
  // For NOT EXISTS the test flips: a match gives true != true, which rejects the row, and no match
  // gives false != true, which keeps it.
  return found != p.negated;
}

SqlResult<bool> row_passes_probes(const WhereProbes& probes, const ColumnMap& outer_columns,
                                  const OuterSource& outer, ProbedRow& row,
                                  std::vector<Value>& key_buffer,
                                  const buffer::CancelFlag* cancel) {
  for (const bool exists : {true, false}) {
    for (const WhereProbe& probe : probes.probes) {
      if (std::holds_alternative<ExistsProbe>(probe) != exists) continue;
      auto pass = row_passes_probe(probe, outer_columns, outer, row, key_buffer, cancel);
      // An error and a rejection leave by the same return, so the caller must check for an error
      // before reading the bool.
      if (!pass || !*pass) return pass;
    }
  }
  return true;
}

}  // namespace keldorn::sql

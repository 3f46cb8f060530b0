#include "keldorn-sql/executor/dml/execute_update.h"

#include <optional>
#include <span>

#include "keldorn-sql/eval/constant_in_lists.h"
#include "keldorn-sql/executor/correlated/mutation_subqueries.h"
#include "keldorn-sql/executor/correlated/row_filter_subqueries.h"
#include "keldorn-sql/executor/correlated/set_row_values.h"
#include "keldorn-sql/executor/dml/update_direct.h"
#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/in_set_keys.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/update_assignments.h"
#include "keldorn-sql/executor/helpers/view_writes.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

namespace {

// The SET list of a statement whose target rows are chosen, ready for the row-by-row
// change: the subqueries that read no row answered once, then the values that read the
// row computed for every target before the first change.
struct PreparedSets {
  std::optional<UpdateStmt> bound;  // owns what `sets` borrows, when binding rewrote it
  std::vector<ResolvedSet> sets;
  std::vector<Row> row_values;
};

SqlResult<void> prepare_sets(txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
                             const UpdateStmt& update, std::span<const KeyedRow> targets,
                             PreparedSets& out) {
  UpdateStmt set_only = update;
  set_only.where_clause.reset();
  auto bound = bind_update_subqueries(txn, catalog, table, set_only);
  if (!bound) return std::unexpected(std::move(bound.error()));
  out.bound = std::move(*bound);
  const UpdateStmt& statement = out.bound ? *out.bound : update;
  auto sets = resolve_set_list(table, statement.assignments);
  if (!sets) return std::unexpected(std::move(sets.error()));
  out.sets = std::move(*sets);
  if (!sets_read_rows(statement)) return {};
  auto values = set_values_per_row(txn, catalog, table, statement.assignments, targets);
  if (!values) return std::unexpected(std::move(values.error()));
  out.row_values = std::move(*values);
  return {};
}

std::vector<std::string> assigned_columns(const UpdateStmt& update) {
  std::vector<std::string> names;
  for (const auto& [name, value] : update.assignments) names.push_back(ascii_lower(name));
  return names;
}

// Rows changed one by one through the work stack, the changed rows kept for RETURNING.
SqlResult<std::uint64_t> apply_update_rows(txn::WriteTxn& txn, Catalog& catalog,
                                           const TableSchema& table, SetSource source,
                                           std::vector<KeyedRow> targets,
                                           ChangedRows* changed_rows = nullptr) {
  auto outcome = mutate_target_rows(txn, catalog, table, std::move(source), changed_rows != nullptr,
                                    std::move(targets));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (changed_rows != nullptr) {
    for (const auto& [old_row, new_row] : outcome->returned) {
      changed_rows->updated(old_row, *new_row);
    }
  }
  return outcome->rows_changed;
}

// The SET list of a statement whose target rows are chosen, applied to them one by one:
// the subqueries that read no row answered once, then the values that read the row
// computed for every target before the first change.
SqlResult<std::uint64_t> update_rows_with_sets(txn::WriteTxn& txn, Catalog& catalog,
                                               const TableSchema& table, const UpdateStmt& update,
                                               std::vector<KeyedRow> targets,
                                               ChangedRows* changed_rows = nullptr) {
  UpdateStmt set_only = update;
  set_only.where_clause.reset();
  auto bound = bind_update_subqueries(txn, catalog, table, set_only);
  if (!bound) return std::unexpected(std::move(bound.error()));
  const UpdateStmt& statement = *bound ? **bound : update;
  if (!sets_read_rows(statement)) {
    auto source = assignments_source(table, statement.assignments);
    if (!source) return std::unexpected(std::move(source.error()));
    return apply_update_rows(txn, catalog, table, std::move(*source), std::move(targets),
                             changed_rows);
  }
  auto sets = resolve_set_list(table, statement.assignments);
  if (!sets) return std::unexpected(std::move(sets.error()));
  SetRowValues values(txn, catalog, table);
  if (auto prepared = values.prepare(statement.assignments); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  SetSource source{SetSource::CorrelatedAssignments{std::move(*sets), &values}};
  return apply_update_rows(txn, catalog, table, std::move(source), std::move(targets),
                           changed_rows);
}

// An UPDATE whose rows something watches (its triggers, its RETURNING list, foreign keys
// of the table or naming it): its rows chosen first, then changed one by one with what
// each change sets off.
SqlResult<std::uint64_t> update_row_by_row(txn::WriteTxn& txn, Catalog& catalog,
                                           const TableSchema& table, const UpdateStmt& update,
                                           ChangedRows* changed_rows) {
  const Expr* where = update.where_clause ? &*update.where_clause : nullptr;
  auto targets = chosen_target_rows(txn, catalog, table, where);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto changed =
      update_rows_with_sets(txn, catalog, table, update, std::move(*targets), changed_rows);
  if (!changed) return changed;
  mark_table_rewritten(catalog, table.name);
  return changed;
}

// `batched`: the rows may be written together when the table lets the direct ways write
// it, every new version computed before the first write.
SqlResult<std::uint64_t> update_chosen_rows(txn::WriteTxn& txn, Catalog& catalog,
                                            const TableSchema& table, const UpdateStmt& update,
                                            std::vector<KeyedRow> targets, bool batched = false) {
  SqlResult<std::uint64_t> changed;
  if (batched) {
    auto resolved = resolve_set_list(table, update.assignments);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    batched = direct_update_possible(table, *resolved);
  }
  if (batched) {
    // Nothing but the rows themselves changes: their new versions go as one batch.
    PreparedSets sets;
    if (auto prepared = prepare_sets(txn, catalog, table, update, targets, sets); !prepared) {
      return std::unexpected(std::move(prepared.error()));
    }
    auto has_ann = drop_stale_ann_segments(txn, table);
    if (!has_ann) return std::unexpected(has_ann.error());
    const ColumnMap columns = build_column_map(table.columns);
    changed = update_chosen_rows_direct(DirectUpdate{txn, table, columns, sets.sets}, targets,
                                        sets.row_values);
  } else {
    changed = update_rows_with_sets(txn, catalog, table, update, std::move(targets));
  }
  if (changed && (*changed > 0 || has_ann_index(table))) {
    mark_table_rewritten(catalog, table.name);
  }
  return changed;
}

// A statement already bound whose SET values read the row, on a table the direct ways
// can write, whose WHERE a key lookup or key range says all of (or that has none): each
// row's values are computed as the walk's entries are rewritten, before anything is
// written. None for any other statement.
SqlResult<std::optional<std::uint64_t>> update_exact_rows(txn::WriteTxn& txn, Catalog& catalog,
                                                          const TableSchema& table,
                                                          const UpdateStmt& statement) {
  using Answer = std::optional<std::uint64_t>;
  auto sets = resolve_set_list(table, statement.assignments);
  if (!sets) return std::unexpected(std::move(sets.error()));
  if (!direct_update_possible(table, *sets)) return Answer();
  const Expr* where = statement.where_clause ? &*statement.where_clause : nullptr;
  ScanPlan plan =
      where == nullptr ? ScanPlan{ScanPlan::FullScan{}} : plan_table_access(table, where, false);
  bool exact = where == nullptr;
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) exact = lookup->exact;
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) exact = range->exact;
  if (!exact) return Answer();
  SetRowValues values(txn, catalog, table);
  if (auto prepared = values.prepare(statement.assignments); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  auto has_ann = drop_stale_ann_segments(txn, table);
  if (!has_ann) return std::unexpected(has_ann.error());
  auto values_for = [&](std::span<const Value> row, Row& out) { return values.compute(row, out); };
  const ColumnMap columns = build_column_map(table.columns);
  auto changed =
      update_exact_rows_direct(DirectUpdate{txn, table, columns, *sets}, plan, values_for);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed > 0 || *has_ann) mark_table_rewritten(catalog, table.name);
  return Answer(*changed);
}

}  // namespace

SqlResult<std::uint64_t> execute_update(txn::WriteTxn& txn, Catalog& catalog,
                                        const UpdateStmt& update, ChangedRows* changed_rows) {
  if (!catalog.views.empty()) {
    if (const ViewDef* view = get_view(catalog, update.table)) {
      return update_view(txn, catalog, *view, update);
    }
  }
  auto target = resolve_mutation_target(catalog, update.table);
  if (!target) return std::unexpected(target.error());
  const TableSchema& table = *target->table;
  const std::vector<std::string> assigned =
      catalog.triggers.empty() ? std::vector<std::string>() : assigned_columns(update);
  if (has_enabled_triggers(catalog, table.name,
                           TriggerChange{TriggerEvent::Kind::Update, assigned}) ||
      changed_rows != nullptr || needs_foreign_key_work(catalog, table, false)) {
    return update_row_by_row(txn, catalog, table, update, changed_rows);
  }
  const Expr* where = update.where_clause ? &*update.where_clause : nullptr;
  // A WHERE answered per candidate has chosen its rows before anything changes; the SET
  // values' own subqueries then run once, like every other statement's.
  auto chosen = target_rows_with_subqueries(txn, catalog, table, where);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (*chosen) return update_chosen_rows(txn, catalog, table, update, std::move(**chosen));
  auto bound = bind_update_subqueries(txn, catalog, table, update);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (*bound && sets_read_rows(**bound)) {
    const UpdateStmt& statement = **bound;
    auto exact = update_exact_rows(txn, catalog, table, statement);
    if (!exact) return std::unexpected(std::move(exact.error()));
    if (*exact) return **exact;
    // Values computed per row need the rows chosen first; the WHERE's own subqueries
    // have run.
    auto targets =
        kept_target_rows(txn, table, statement.where_clause ? &*statement.where_clause : nullptr);
    if (!targets) return std::unexpected(std::move(targets.error()));
    return update_chosen_rows(txn, catalog, table, statement, std::move(*targets), true);
  }
  if (*bound) return execute_update(txn, catalog, **bound);
  auto sets = resolve_set_list(table, update.assignments);
  if (!sets) return std::unexpected(sets.error());
  ColumnMap columns = build_column_map(table.columns);

  // Constant IN lists are tested through one hashed set each, built here.
  SqlResult<std::optional<Expr>> hashed = std::optional<Expr>();
  if (where != nullptr) hashed = hash_constant_in_lists(*where);
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  if (*hashed) where = &**hashed;
  ScanPlan plan =
      where == nullptr ? ScanPlan{ScanPlan::FullScan{}} : plan_table_access(table, where, false);
  // A key set in the WHERE names the only rows that can pass: they are read by key
  // instead of walking the table.
  const bool by_keys =
      where != nullptr && !plan.is<ScanPlan::PkLookup>() && in_set_keys(table, *where).has_value();
  UpdateWay way = by_keys ? UpdateWay::RowByRow : choose_update_way(table, *sets, plan);
  SqlResult<std::uint64_t> changed;
  if (way != UpdateWay::RowByRow) {
    if (auto dropped = drop_stale_ann_segments(txn, table); !dropped) {
      return std::unexpected(dropped.error());
    }
    changed = apply_update_direct(DirectUpdate{txn, table, columns, *sets, where}, plan, way);
  } else {
    auto candidates =
        by_keys ? collect_target_rows(txn, table, where) : collect_planned_rows(txn, table, plan);
    if (!candidates) return std::unexpected(candidates.error());
    auto targets = filter_target_rows(std::move(*candidates), where, columns, txn.cancel.get());
    if (!targets) return std::unexpected(targets.error());
    auto source = assignments_source(table, update.assignments);
    if (!source) return std::unexpected(std::move(source.error()));
    changed = apply_update_rows(txn, catalog, table, std::move(*source), std::move(*targets));
  }
  if (changed && (*changed > 0 || has_ann_index(table))) mark_table_rewritten(catalog, table.name);
  return changed;
}

}  // namespace keldorn::sql

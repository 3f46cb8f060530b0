/*
 * Turns the rows matched by an UPDATE or DELETE, or reached by a cascade, into a MutationPlan for
 * the row mutation stack to carry out. The new version of each row is computed here from the
 * values handed in, before the statement writes any of them, so one target's change does not feed
 * into another's SET expressions. BEFORE statement triggers fire last, once the plan is complete.
 * Since they and later cascades may change stored rows, the plan also records whether each target
 * must be read again before it is written.
 */
#include "keldorn-sql/executor/helpers/mutation_plan.h"

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/schema/table_triggers.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// An enabled trigger for the event that passes `wanted`; an UPDATE trigger's OF list is
// judged when it fires, not here.
template <class Wanted>
bool any_trigger_for(const Catalog& catalog, const TableSchema& table, bool is_delete,
                     Wanted wanted) {
  const TriggerEvent::Kind kind =
      is_delete ? TriggerEvent::Kind::Delete : TriggerEvent::Kind::Update;
  for (const TriggerDef& trigger : table_triggers(catalog, table.name)) {
    if (!trigger.enabled || !wanted(trigger)) continue;
    for (const TriggerEvent& event : trigger.events) {
      if (event.kind == kind) return true;
    }
  }
  return false;
}

}  // namespace

// The span points into this source and is empty for a delete or a conflict update, neither of
// which has a SET list to run.
std::span<const ResolvedSet> SetSource::sets() const {
  if (const auto* list = std::get_if<Assignments>(&kind)) return list->sets;
  if (const auto* correlated = std::get_if<CorrelatedAssignments>(&kind)) return correlated->sets;
  return {};
}

SqlResult<SetSource> assignments_source(const TableSchema& table,
                                        std::vector<std::pair<std::string, Expr>> list) {
  // The list goes into the source before it is resolved; resolving the caller's vector first would
  // tie the resolved sets to an object about to be moved from.
  SetSource source{SetSource::Assignments{std::move(list), {}}};
  auto& assignments = std::get<SetSource::Assignments>(source.kind);
  auto sets = resolve_set_list(table, assignments.list);
  if (!sets) return std::unexpected(std::move(sets.error()));
  // The resolved list reads the expressions where the vector keeps them, which moving
  // the source does not change.
  assignments.sets = std::move(*sets);
  return source;
}

TriggerChange MutationPlan::trigger_change() const {
  if (is_delete()) return TriggerChange{TriggerEvent::Kind::Delete, {}};
  return TriggerChange{TriggerEvent::Kind::Update, set_columns};
}

bool has_matching_row_triggers(const Catalog& catalog, const TableSchema& table,
                               TriggerTiming timing, const TriggerChange& change) {
  return has_enabled_triggers(catalog, table.name, change, timing, TriggerGranularity::ForEachRow);
}

SqlResult<MutationPlan> prepare_mutation_plan(txn::WriteTxn& txn, Catalog& catalog,
                                              const TableSchema& table, SetSource set_input,
                                              bool want_returning, std::vector<KeyedRow> rows,
                                              bool outermost) {
  if (txn.cancelled()) return std::unexpected(interrupted_error());
  if (auto dropped = drop_stale_ann_segments(txn, table); !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  MutationPlan plan;
  plan.table = &table;
  plan.want_returning = want_returning;
  plan.outermost = outermost;
  const bool is_delete = set_input.is_delete();
  if (const auto* list = std::get_if<SetSource::Assignments>(&set_input.kind)) {
    // The column names are collected for trigger_change, which passes them on so that triggers can
    // be matched against what is assigned.
    for (const auto& [name, value] : list->list) plan.set_columns.push_back(name);
  } else if (const auto* correlated =
                 std::get_if<SetSource::CorrelatedAssignments>(&set_input.kind)) {
    for (const ResolvedSet& set : correlated->sets) {
      plan.set_columns.push_back(table.columns[set.column].name);
    }
  }
  plan.has_statement_triggers = any_trigger_for(catalog, table, is_delete, [](const auto& t) {
    return t.granularity == TriggerGranularity::ForEachStatement;
  });

  const std::span<const ResolvedSet> sets = set_input.sets();
  SetRebindContext* binding = nullptr;
  if (auto* correlated = std::get_if<SetSource::CorrelatedAssignments>(&set_input.kind)) {
    // The binding is taken out of the source, so the finished plan does not carry it. A row
    // recomputed later uses the binding given to run_row_mutation instead.
    binding = correlated->binding;
    correlated->binding = nullptr;
  }
  const ColumnMap columns = is_delete ? ColumnMap() : build_column_map(table.columns);
  plan.targets.reserve(rows.size());
  if (plan.has_statement_triggers) {
    plan.old_transition_rows.reserve(rows.size());
    if (!is_delete) plan.new_transition_rows.reserve(rows.size());
  }
  Row row_values;
  for (KeyedRow& row : rows) {
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    std::optional<Row> new_row;
    if (!is_delete) {
      if (binding != nullptr) {
        // Subqueries that read the row are evaluated for this row first, because apply_set_list
        // takes their results from row_values.
        if (auto bound = binding->rebind_set_list(row.values, row_values); !bound) {
          return std::unexpected(std::move(bound.error()));
        }
      }
      new_row.emplace();
      if (auto built = apply_set_list(table, columns, sets, row.values, txn.cancel.get(), *new_row,
                                      row_values);
          !built) {
        return std::unexpected(std::move(built.error()));
      }
    }
    if (plan.has_statement_triggers) {
      // Both versions are copied here, since the target below takes the originals by move.
      plan.old_transition_rows.push_back(row.values);
      if (new_row) plan.new_transition_rows.push_back(*new_row);
    }
    plan.targets.push_back(
        TargetRow{std::move(row.key), std::move(row.values), std::move(new_row)});
  }
  rows.clear();

  plan.is_referenced = referenced_by_foreign_key(catalog, table.name);
  plan.has_event_triggers = any_trigger_for(catalog, table, is_delete, [](const auto& t) {
    return t.timing == TriggerTiming::Before || t.timing == TriggerTiming::After;
  });
  // The resolved sets used in the loop view set_input, so it is moved into the plan only after the
  // last row is built.
  plan.set_source = std::move(set_input);
  // A referenced table, a trigger or a foreign key of its own means that a row may have been
  // changed or removed by the time its turn comes. Without any of these the planned values are
  // written as they stand.
  plan.recheck_rows = plan.is_referenced || plan.has_event_triggers || !table.foreign_keys.empty();
  if (plan.has_statement_triggers) {
    // The triggers see the rows as planned, including any that a cascade may later remove from the
    // statement. The AFTER triggers get the list trimmed to the rows really changed.
    if (auto fired = fire_statement_triggers(txn, catalog, table.name, plan.trigger_change(),
                                             TriggerTiming::Before, table.columns,
                                             plan.old_transition_rows, plan.new_transition_rows);
        !fired) {
      return std::unexpected(std::move(fired.error()));
    }
  }
  return plan;
}

}  // namespace keldorn::sql

#include "keldorn-sql/executor/helpers/conflict_update.h"

#include <algorithm>
#include <optional>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_editor.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/counter_update.h"
#include "keldorn-sql/executor/helpers/parent_probe.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/row_mutation/row_update.h"
#include "keldorn-sql/schema/table_change_marks.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// NULL, Integer 0 and Boolean false reject; every other value lets the update on.
bool where_holds(const Value& v) {
  if (v.is_null()) return false;
  return check_passes(v);
}

EvalContext conflict_context(const DoUpdateState& state, std::span<const Value> stored,
                             std::span<const Value> proposed) {
  EvalContext context;
  context.columns = &state.columns;
  context.row = stored;
  context.cancel = state.context.cancel;
  context.excluded_columns = &state.columns;
  context.excluded_row = proposed;
  return context;
}

// The new version of the stored row, or none when the WHERE rejects it. Generated
// columns are computed over the new version.
SqlResult<std::optional<std::vector<Value>>> new_version(const DoUpdateState& state,
                                                         std::span<const Value> stored,
                                                         std::span<const Value> proposed) {
  EvalContext context = conflict_context(state, stored, proposed);
  if (state.plan.where_clause) {
    auto verdict = eval_expr(*state.plan.where_clause, context);
    if (!verdict) return std::unexpected(verdict.error());
    if (!where_holds(*verdict)) return std::optional<std::vector<Value>>();
  }
  std::vector<Value> updated(stored.begin(), stored.end());
  for (const ResolvedAssignment& assignment : state.plan.assignments) {
    auto value = eval_expr(assignment.value, context);
    if (!value) return std::unexpected(value.error());
    const ColumnSchema& column = state.table.columns[assignment.column];
    auto coerced = coerce_to_column(std::move(*value), column.data_type, state.table.strict);
    if (!coerced) return std::unexpected(coerced.error());
    updated[assignment.column] = std::move(*coerced);
  }
  EvalContext over_new;
  over_new.columns = &state.columns;
  over_new.row = updated;
  over_new.cancel = state.context.cancel;
  for (const ColumnSchema& column : state.table.columns) {
    if (!column.generated_kind || !column.generated_expr) continue;
    auto value = eval_expr(*column.generated_expr, over_new);
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) {
      if (!column.nullable) return std::unexpected(SqlError::not_null_violation(column.name));
      updated[column.position] = Value::null();
      continue;
    }
    auto coerced = coerce_to_column(std::move(*value), column.data_type, state.table.strict);
    if (!coerced) return std::unexpected(coerced.error());
    updated[column.position] = std::move(*coerced);
  }
  return std::optional<std::vector<Value>>(std::move(updated));
}

// What the general rewrite did to the stored bytes: NoChange when the WHERE rejects the
// row, which leaves them as they were.
enum class RowRewrite : std::uint8_t { Rewritten, NoChange };

SqlResult<RowRewrite> rewrite_conflict_row(const DoUpdateState& state,
                                           std::span<const std::uint8_t> key,
                                           std::span<const Value> proposed,
                                           std::vector<std::uint8_t>& row) {
  auto stored = decode_row(state.table, key, row, state.context);
  if (!stored) return std::unexpected(stored.error());
  auto updated = new_version(state, *stored, proposed);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return RowRewrite::NoChange;
  // The in-place way serves no table with generated columns, so only an assigned column
  // can have become NULL: they are proved in SET order.
  if (auto checked = check_assigned_not_null(
          state.table, std::span<const ResolvedAssignment>(state.plan.assignments), **updated);
      !checked) {
    return std::unexpected(checked.error());
  }
  if (has_check_constraints(state.table)) {
    auto checked = check_constraints(state.table, state.columns, **updated, state.context.cancel);
    if (!checked) return std::unexpected(checked.error());
  }
  if (auto encoded = encode_stored_row(state.table, **updated, row); !encoded) {
    return std::unexpected(encoded.error());
  }
  return RowRewrite::Rewritten;
}

// BEFORE row triggers may write other rows, never the one being changed: the new
// version is built from the row decoded from `stored_bytes`, so a trigger that
// rewrote or deleted it would have its change overwritten and the indexes left
// describing neither.
SqlResult<void> fire_before_row(const DoUpdateState& state,
                                std::span<const std::uint8_t> stored_key,
                                std::span<const std::uint8_t> stored_bytes, const Row& old_row,
                                const Row& new_row) {
  if (auto fired = state.update_triggers->before_row(&old_row, &new_row); !fired) {
    return std::unexpected(fired.error());
  }
  auto after = txn::table_get(state.txn, state.table.name, stored_key);
  if (!after) return std::unexpected(SqlError::storage(after.error()));
  if (!*after || !std::ranges::equal(**after, stored_bytes)) {
    return std::unexpected(
        SqlError::unsupported("a BEFORE trigger cannot modify or delete the row being processed"));
  }
  return {};
}

}  // namespace

void mark_table_rewritten(Catalog& catalog, const std::string& table) {
  // A table marked before in this transaction, with no lowest appended key kept, has
  // nothing left to record (DROP INDEX and TRUNCATE mark without dropping the key).
  if (auto marked = catalog.ann_marked_tables.shared(); marked && (*marked)->contains(table)) {
    auto floors = catalog.ann_write_counts.shared();
    if (floors && !(*floors)->contains(table)) return;
  }
  // The table's lowest appended key means nothing once its rows changed in place.
  if (!mark_table_changed(catalog, table)) return;
  if (auto floors = catalog.ann_write_counts.exclusive()) (*floors)->erase(table);
}

// DO UPDATE over the stored row under `stored_key`, decoded from `stored_bytes`:
// Skipped when the WHERE does not hold, else the new version replaces it (foreign
// keys checked, referential actions run) and the answer is Updated.
SqlResult<ConflictOutcome> apply_conflict_update(const DoUpdateState& state,
                                                 std::span<const std::uint8_t> stored_key,
                                                 std::span<const std::uint8_t> stored_bytes,
                                                 std::span<const Value> stored,
                                                 std::span<const Value> proposed) {
  auto updated = new_version(state, stored, proposed);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return ConflictOutcome::Skipped;
  mark_table_rewritten(state.catalog, state.table.name);
  const bool triggered = state.has_update_triggers();
  Row old_row;
  if (triggered) {
    old_row.assign(stored.begin(), stored.end());
    if (state.update_triggers->fires_before_rows()) {
      if (auto fired = fire_before_row(state, stored_key, stored_bytes, old_row, **updated);
          !fired) {
        return std::unexpected(fired.error());
      }
    }
  }
  // NOT NULL and CHECK before the row's own foreign keys, as an UPDATE takes them.
  if (auto checked = check_changed_row(state.table, state.columns, **updated, state.context.cancel);
      !checked) {
    return std::unexpected(checked.error());
  }
  std::vector<std::uint8_t> probe;
  if (auto checked =
          check_row_foreign_keys(state.txn, state.catalog, state.table, **updated, probe);
      !checked) {
    return std::unexpected(checked.error());
  }
  RowChange change{stored_key, stored, **updated, true};
  if (auto replaced =
          replace_stored_row(state.txn, state.table, state.columns, change, state.context);
      !replaced) {
    return std::unexpected(replaced.error());
  }
  std::vector<DeferredReferenceCheck> unjudged;
  std::vector<DeferredReferenceCheck>& parent_checks =
      state.parent_checks != nullptr ? *state.parent_checks : unjudged;
  if (auto acted = run_referential_actions(state.txn, state.catalog, state.table, stored,
                                           &**updated, parent_checks);
      !acted) {
    return std::unexpected(acted.error());
  }
  if (auto judged = apply_referential_actions(state.txn, state.catalog, unjudged); !judged) {
    return std::unexpected(judged.error());
  }
  if (state.changed != nullptr) state.changed->updated(stored, **updated);
  if (triggered) {
    if (auto fired = state.update_triggers->after_row(&old_row, &**updated); !fired) {
      return std::unexpected(fired.error());
    }
  }
  return ConflictOutcome::Updated;
}

SqlResult<ConflictOutcome> update_conflicting_row(const DoUpdateState& state,
                                                  std::span<const std::uint8_t> stored_key,
                                                  std::span<const Value> proposed) {
  auto bytes = txn::table_get(state.txn, state.table.name, stored_key);
  if (!bytes) return std::unexpected(SqlError::storage(bytes.error()));
  if (!bytes->has_value()) {
    return std::unexpected(SqlError::invalid_value("primary row missing for DO UPDATE target"));
  }
  auto stored = decode_row(state.table, stored_key, **bytes, state.context);
  if (!stored) return std::unexpected(stored.error());
  return apply_conflict_update(state, stored_key, **bytes, *stored, proposed);
}

SqlResult<ConflictOutcome> update_in_place(const DoUpdateState& state,
                                           std::span<const std::uint8_t> key,
                                           ProposedRow& proposed) {
  std::optional<SqlError> failure;
  bool changed = false;
  auto rewrite = [&](std::vector<std::uint8_t>& row) -> txn::VisitorAnswer<void> {
    if (state.plan.counters) {
      if (auto applied =
              apply_counter_assignments(state.table, key, *state.plan.counters, state.context, row);
          !applied) {
        failure = applied.error();
        return std::unexpected(txn::VisitorFailed{});
      }
      changed = true;
      return {};
    }
    auto rewritten = rewrite_conflict_row(state, key, proposed.values(), row);
    if (!rewritten) {
      failure = rewritten.error();
      return std::unexpected(txn::VisitorFailed{});
    }
    changed = *rewritten == RowRewrite::Rewritten;
    return {};
  };
  auto written =
      txn::table_update_with(state.txn, state.table.name, key, state.conflict_bytes, rewrite);
  if (!written) {
    if (written.error().is_visitor_failure()) return std::unexpected(*failure);
    return std::unexpected(SqlError::storage(written.error().storage()));
  }
  if (*written) {
    // The statement marks the table rewritten once it has run all its rows.
    return changed ? ConflictOutcome::Updated : ConflictOutcome::Skipped;
  }
  auto row_bytes = proposed.bytes();
  if (!row_bytes) return std::unexpected(row_bytes.error());
  auto inserted = txn::table_insert_or_get(state.txn, state.table.name, key, *row_bytes);
  if (!inserted) return std::unexpected(SqlError::storage(inserted.error()));
  if (inserted->has_value()) return std::unexpected(SqlError::duplicate_key());
  return ConflictOutcome::Inserted;
}

}  // namespace keldorn::sql

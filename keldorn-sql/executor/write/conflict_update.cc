#include "keldorn-sql/executor/helpers/conflict_update.h"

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

SqlError storage(StorageError error) {
  return SqlError::storage(std::move(error));
}

// NULL, Integer 0 and Boolean false reject; every other value lets the update on.
bool where_holds(const Value& v) {
  if (v.is_null()) return false;
  return check_passes(v);
}

EvalContext conflict_context(const ConflictSite& site, std::span<const Value> stored,
                             std::span<const Value> proposed) {
  EvalContext context;
  context.columns = &site.columns;
  context.row = stored;
  context.cancel = site.context.cancel;
  context.excluded_columns = &site.columns;
  context.excluded_row = proposed;
  return context;
}

// The new version of the stored row, or none when the WHERE rejects it. Generated
// columns are computed over the new version.
SqlResult<std::optional<std::vector<Value>>> new_version(const ConflictSite& site,
                                                         std::span<const Value> stored,
                                                         std::span<const Value> proposed) {
  EvalContext context = conflict_context(site, stored, proposed);
  if (site.plan.where_clause) {
    auto verdict = eval_expr(*site.plan.where_clause, context);
    if (!verdict) return std::unexpected(verdict.error());
    if (!where_holds(*verdict)) return std::optional<std::vector<Value>>();
  }
  std::vector<Value> updated(stored.begin(), stored.end());
  for (const ResolvedAssignment& assignment : site.plan.assignments) {
    auto value = eval_expr(assignment.value, context);
    if (!value) return std::unexpected(value.error());
    const ColumnSchema& column = site.table.columns[assignment.column];
    auto coerced = coerce_to_column(std::move(*value), column.data_type, site.table.strict);
    if (!coerced) return std::unexpected(coerced.error());
    updated[assignment.column] = std::move(*coerced);
  }
  EvalContext over_new;
  over_new.columns = &site.columns;
  over_new.row = updated;
  over_new.cancel = site.context.cancel;
  for (const ColumnSchema& column : site.table.columns) {
    if (!column.generated_kind || !column.generated_expr) continue;
    auto value = eval_expr(*column.generated_expr, over_new);
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) {
      if (!column.nullable) return std::unexpected(SqlError::not_null_violation(column.name));
      updated[column.position] = Value::null();
      continue;
    }
    auto coerced = coerce_to_column(std::move(*value), column.data_type, site.table.strict);
    if (!coerced) return std::unexpected(coerced.error());
    updated[column.position] = std::move(*coerced);
  }
  return std::optional<std::vector<Value>>(std::move(updated));
}

// The general rewrite of the stored bytes: false when the WHERE rejects the row.
SqlResult<bool> rewrite_conflict_row(const ConflictSite& site, std::span<const std::uint8_t> key,
                                     std::span<const Value> proposed,
                                     std::vector<std::uint8_t>& row) {
  auto stored = decode_row(site.table, key, row, site.context);
  if (!stored) return std::unexpected(stored.error());
  auto updated = new_version(site, *stored, proposed);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return false;
  if (auto checked = check_not_null(site.table, **updated); !checked) {
    return std::unexpected(checked.error());
  }
  if (has_check_constraints(site.table)) {
    auto checked = check_constraints(site.table, site.columns, **updated, site.context.cancel);
    if (!checked) return std::unexpected(checked.error());
  }
  if (auto encoded = encode_stored_row(site.table, **updated, row); !encoded) {
    return std::unexpected(encoded.error());
  }
  return true;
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

// DO UPDATE over the decoded stored row under `stored_key`: Skipped when the WHERE
// does not hold, else the new version replaces it (foreign keys checked, referential
// actions run) and the answer is Updated.
SqlResult<ConflictOutcome> apply_conflict_update(const ConflictSite& site,
                                                 std::span<const std::uint8_t> stored_key,
                                                 std::span<const Value> stored,
                                                 std::span<const Value> proposed) {
  auto updated = new_version(site, stored, proposed);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return ConflictOutcome::Skipped;
  mark_table_rewritten(site.catalog, site.table.name);
  std::vector<std::uint8_t> probe;
  if (auto checked = check_row_foreign_keys(site.txn, site.catalog, site.table, **updated, probe);
      !checked) {
    return std::unexpected(checked.error());
  }
  RowChange change{stored_key, stored, **updated};
  if (auto replaced = replace_stored_row(site.txn, site.table, site.columns, change, site.context);
      !replaced) {
    return std::unexpected(replaced.error());
  }
  if (auto acted = run_referential_actions(site.txn, site.catalog, site.table, stored, &**updated);
      !acted) {
    return std::unexpected(acted.error());
  }
  if (site.changed != nullptr) site.changed->updated(stored, **updated);
  return ConflictOutcome::Updated;
}

SqlResult<ConflictOutcome> update_conflicting_row(const ConflictSite& site,
                                                  std::span<const std::uint8_t> stored_key,
                                                  std::span<const Value> proposed) {
  auto bytes = txn::table_get(site.txn, site.table.name, stored_key);
  if (!bytes) return std::unexpected(storage(bytes.error()));
  if (!bytes->has_value()) {
    return std::unexpected(SqlError::invalid_value("primary row missing for DO UPDATE target"));
  }
  auto stored = decode_row(site.table, stored_key, **bytes, site.context);
  if (!stored) return std::unexpected(stored.error());
  return apply_conflict_update(site, stored_key, *stored, proposed);
}

SqlResult<ConflictOutcome> update_in_place(const ConflictSite& site,
                                           std::span<const std::uint8_t> key,
                                           ProposedRow& proposed) {
  std::optional<SqlError> failure;
  bool changed = false;
  auto rewrite = [&](std::vector<std::uint8_t>& row) -> txn::VisitorAnswer<void> {
    if (site.plan.counters) {
      if (auto applied =
              apply_counter_assignments(site.table, *site.plan.counters, site.context, row);
          !applied) {
        failure = applied.error();
        return std::unexpected(txn::VisitorFailed{});
      }
      changed = true;
      return {};
    }
    auto rewritten = rewrite_conflict_row(site, key, proposed.values(), row);
    if (!rewritten) {
      failure = rewritten.error();
      return std::unexpected(txn::VisitorFailed{});
    }
    changed = *rewritten;
    return {};
  };
  auto written =
      txn::table_update_with(site.txn, site.table.name, key, site.conflict_bytes, rewrite);
  if (!written) {
    if (written.error().is_visitor_failure()) return std::unexpected(*failure);
    return std::unexpected(storage(written.error().storage()));
  }
  if (*written) {
    // The statement marks the table rewritten once it has run all its rows.
    return changed ? ConflictOutcome::Updated : ConflictOutcome::Skipped;
  }
  auto row_bytes = proposed.bytes();
  if (!row_bytes) return std::unexpected(row_bytes.error());
  auto inserted = txn::table_insert_or_get(site.txn, site.table.name, key, *row_bytes);
  if (!inserted) return std::unexpected(storage(inserted.error()));
  if (inserted->has_value()) return std::unexpected(SqlError::duplicate_key());
  return ConflictOutcome::Inserted;
}

}  // namespace keldorn::sql

/*
 * Carries out a planned UPDATE or DELETE along with its row triggers and foreign key actions,
 * using an explicit work stack where cascades would otherwise recurse. Each step pops one entry
 * and pushes the work that follows, so a row's cascades are finished before its AFTER triggers
 * fire and before the next row is taken. Entries of one statement share a PlanState, which holds
 * its position and its counts. NO ACTION references are merely collected while rows change, and
 * must be passed to apply_referential_actions once the statement's rows are all written.
 */
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/fk/referencing_rows.h"
#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/parent_probe.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/stored_expr_subqueries.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/trigger_firing.h"
#include "keldorn-sql/executor/row_mutation/row_update.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlError referenced_error(const TableSchema& table, const TableSchema& child) {
  return SqlError::foreign_key_violation(
      fmt::format("cannot change '{}': referenced by '{}'", table.name, child.name));
}

// Same kind and same value, reals and vector components bit for bit.
bool values_identical(std::span<const Value> a, std::span<const Value> b) {
  // Rows of different length are unequal. Because 0.0 and -0.0 differ bit for bit, a change from
  // one to the other counts as a change.
  return std::ranges::equal(a, b, identical);
}

// One statement on the stack: the caller's or a cascade's.
struct PlanState {
  // The plan's next_target and rows_changed advance as the entries sharing this state are worked.
  MutationPlan plan;
  // Left empty for a delete, which has no new version to check or build.
  ColumnMap columns;
  std::vector<ReferencingKey> referencing;  // resolved only for a referenced table
  bool before_row_triggers = false;
  bool after_row_triggers = false;
};

// Takes the statement's next target, or ends the statement when none is left. A statement has at
// most one of these on the stack, because the next is pushed only when the current row is done.
struct StatementRows {
  std::shared_ptr<PlanState> state;
};
// Lies beneath the row's foreign key actions, and so runs when they have finished.
struct RowWritten {
  std::shared_ptr<PlanState> state;
  TargetRow row;
};
// Works through the keys that reference one changed row, one key per step. An absent new_row means
// the row was deleted.
struct ReferencingFks {
  std::shared_ptr<PlanState> state;
  std::vector<std::uint8_t> key;
  Row old_row;
  std::optional<Row> new_row;
  std::size_t next_fk = 0;
};
using RowMutation = std::variant<StatementRows, RowWritten, ReferencingFks>;

// Holds references to the transaction, the catalog and the caller's list of deferred checks, so it
// must not outlive them.
class WorkStack {
 public:
  WorkStack(txn::WriteTxn& txn, Catalog& catalog, std::vector<DeferredReferenceCheck>& deferred,
            SetRebindContext* rebind)
      : txn_(txn),
        catalog_(catalog),
        context_{&row_expression_evaluator(), txn.cancel.get()},
        deferred_(deferred),
        rebind_(rebind) {}

  // Looks up once what would otherwise be looked up for each row. The plan's table must be set,
  // and is_referenced and has_event_triggers must be right beforehand, since the lookups they
  // guard are skipped when they are false.
  SqlResult<std::shared_ptr<PlanState>> make_state(MutationPlan plan) {
    auto state = std::make_shared<PlanState>();
    state->plan = std::move(plan);
    const TableSchema& table = *state->plan.table;
    if (!state->plan.is_delete()) state->columns = build_column_map(table.columns);
    if (state->plan.is_referenced) {
      auto referencing = referencing_tables(catalog_, table);
      if (!referencing) return std::unexpected(std::move(referencing.error()));
      state->referencing = std::move(*referencing);
    }
    if (state->plan.has_event_triggers) {
      const TriggerChange change = state->plan.trigger_change();
      state->before_row_triggers =
          has_matching_row_triggers(catalog_, table, TriggerTiming::Before, change);
      state->after_row_triggers =
          has_matching_row_triggers(catalog_, table, TriggerTiming::After, change);
    }
    return state;
  }

  SqlResult<void> run(std::shared_ptr<PlanState> state) {
    stack_.push_back(StatementRows{std::move(state)});
    return drain();
  }

  // The actions of a row already written.
  SqlResult<void> run_actions(std::shared_ptr<PlanState> state, Row old_row,
                              std::optional<Row> new_row) {
    std::vector<std::uint8_t> key;
    // No StatementRows entry is pushed for this state, so none of its rows is written, its
    // statement_end does not run and the outcome stays empty.
    stack_.push_back(
        ReferencingFks{std::move(state), std::move(key), std::move(old_row), std::move(new_row)});
    return drain();
  }

  // Empty until the outermost statement ends; a cascade's end does not fill it.
  std::optional<MutationOutcome>& outcome() { return outcome_; }

 private:
  // Works the stack until it is empty, each entry pushing the work it leads to.
  SqlResult<void> drain() {
    while (!stack_.empty()) {
      if (txn_.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
      // The entry is moved out and popped before its step runs, because the step pushes to the
      // same vector and could reallocate it under a reference.
      RowMutation entry = std::move(stack_.back());
      stack_.pop_back();
      SqlResult<void> stepped;
      if (auto* rows = std::get_if<StatementRows>(&entry)) {
        stepped = statement_rows(std::move(rows->state));
      } else if (auto* written = std::get_if<RowWritten>(&entry)) {
        stepped = row_written(std::move(*written));
      } else {
        stepped = referencing_fks(std::move(std::get<ReferencingFks>(entry)));
      }
      // The first failure ends the work with the remaining entries still on the stack. Changes
      // already made stay in the transaction for the caller to deal with.
      if (!stepped) return stepped;
    }
    return {};
  }

  SqlResult<void> statement_end(PlanState& s) {
    MutationPlan& plan = s.plan;
    const TableSchema& table = *plan.table;
    // The outermost statement is left out: its caller learns of the change from the outcome, which
    // a cascade does not produce.
    if (!plan.outermost && plan.rows_changed > 0) mark_table_rewritten(catalog_, table.name);
    if (plan.has_statement_triggers) {
      // Rows that were skipped left unused slots at the end of the lists; row_written has packed
      // the changed rows to the front.
      plan.old_transition_rows.resize(plan.rows_changed);
      if (!plan.is_delete()) plan.new_transition_rows.resize(plan.rows_changed);
      auto fired = fire_statement_triggers(txn_, catalog_, table.name, plan.trigger_change(),
                                           TriggerTiming::After, table.columns,
                                           plan.old_transition_rows, plan.new_transition_rows);
      if (!fired) return fired;
    }
    if (plan.outermost) outcome_ = MutationOutcome{std::move(plan.returned), plan.rows_changed};
    return {};
  }

  // The new version of a target found changed since its plan was made: `current` is
  // what is stored now.
  SqlResult<void> recompute(PlanState& s, TargetRow& target, Row current) {
    const MutationPlan& plan = s.plan;
    const TableSchema& table = *plan.table;
    // A conflict update's values were evaluated before the plan was run and it has no SET list
    // here, so there is nothing to evaluate again.
    if (std::holds_alternative<SetSource::ConflictUpdate>(plan.set_source.kind)) {
      return std::unexpected(
          SqlError::unsupported("conflict row changed after expression evaluation"));
    }
    Row row_values;
    if (std::holds_alternative<SetSource::CorrelatedAssignments>(plan.set_source.kind)) {
      // The binding belongs to the caller's statement, so it serves the outermost plan alone.
      // Without it the subqueries cannot be evaluated against the changed row, and stale results
      // must not be written.
      if (rebind_ == nullptr || !plan.outermost) {
        return std::unexpected(
            SqlError::unsupported("SET subqueries that read the row, for a row a cascade or "
                                  "trigger changed earlier in the same UPDATE"));
      }
      if (auto bound = rebind_->rebind_set_list(current, row_values); !bound) return bound;
    }
    if (!plan.is_delete()) {
      Row new_row;
      // The SET list runs over the stored values. With SET a = a + 1, a row planned as 1 to 2 that
      // a trigger has since set to 5 becomes 6.
      auto built = apply_set_list(table, s.columns, plan.set_source.sets(), current,
                                  context_.cancel, new_row, row_values);
      if (!built) return std::unexpected(built.error());
      target.new_row = std::move(new_row);
    }
    // This comes last, since the SET list above reads `current` and the move empties it. For a
    // delete it is the whole job, as index keys are derived from old_row.
    target.old_row = std::move(current);
    return {};
  }

  // BEFORE row triggers may write other rows, never the one being changed.
  SqlResult<void> before_row(PlanState& s, const TargetRow& target) {
    const TableSchema& table = *s.plan.table;
    // The stored bytes are read before and after the triggers and compared, which catches a change
    // however it was made, be it directly or through a nested statement.
    auto before = txn::table_get(txn_, table.name, target.key);
    if (!before) return std::unexpected(SqlError::storage(before.error()));
    // The triggers work on copies, so the versions about to be written stay as planned.
    Row old_row = target.old_row;
    std::optional<Row> new_row = target.new_row;
    auto fired =
        fire_triggers(txn_, catalog_, table.name, s.plan.trigger_change(), TriggerTiming::Before,
                      table.columns, &old_row, new_row ? &*new_row : nullptr);
    if (!fired) return std::unexpected(std::move(fired.error()));
    auto after = txn::table_get(txn_, table.name, target.key);
    if (!after) return std::unexpected(SqlError::storage(after.error()));
    if (!*before || !*after || **before != **after) {
      return std::unexpected(SqlError::unsupported(
          "a BEFORE trigger cannot modify or delete the row being processed"));
    }
    return {};
  }

  SqlResult<void> statement_rows(std::shared_ptr<PlanState> state) {
    PlanState& s = *state;
    MutationPlan& plan = s.plan;
    const TableSchema& table = *plan.table;
    // The position moves on as a target is taken, so each target is handled once, and the
    // statement ends when this step finds none left.
    if (plan.next_target >= plan.targets.size()) return statement_end(s);
    TargetRow target = std::move(plan.targets[plan.next_target++]);
    if (plan.recheck_rows) {
      auto stored = txn::table_get(txn_, table.name, target.key);
      if (!stored) return std::unexpected(SqlError::storage(stored.error()));
      if (!*stored) {
        // A cascade or trigger removed it earlier in the statement.
        stack_.push_back(StatementRows{std::move(state)});
        return {};
      }
      auto current = decode_row(table, target.key, **stored, context_);
      if (!current) return std::unexpected(std::move(current.error()));
      // An unchanged row keeps its planned new version; only a real difference costs another
      // evaluation.
      if (!values_identical(*current, target.old_row)) {
        if (auto recomputed = recompute(s, target, std::move(*current)); !recomputed) {
          return recomputed;
        }
      }
    }
    // BEFORE triggers fire after the row was brought up to date, and ahead of the checks, so what
    // they write to other rows, such as a missing parent, is there when the keys are checked.
    if (s.before_row_triggers) {
      if (auto fired = before_row(s, target); !fired) return fired;
    }
    const Row* new_row = target.new_row ? &*target.new_row : nullptr;
    if (new_row != nullptr) {
      if (auto checked = check_changed_row(table, s.columns, *new_row, context_.cancel); !checked) {
        return checked;
      }
      if (auto checked = check_own_keys(s, target.old_row, *new_row); !checked) return checked;
    }
    // RESTRICT is judged while the parent row is still stored, unlike NO ACTION, which waits until
    // the statement's rows are written.
    if (plan.is_referenced) {
      if (auto restricted = check_restrict(s, target); !restricted) return restricted;
    }
    if (auto written = write_row(s, target); !written) return written;
    // Counted before the actions run, because row_written finds this row's transition slot from
    // the count.
    ++plan.rows_changed;
    std::optional<ReferencingFks> actions;
    if (plan.is_referenced) {
      // Copies are made because the target itself moves into RowWritten just below, and the state
      // is copied before it is moved there too.
      actions = ReferencingFks{state, target.key, target.old_row, target.new_row};
    }
    // The stack is last in, first out: RowWritten is pushed first so that the foreign key actions
    // above it run before it.
    stack_.push_back(RowWritten{std::move(state), std::move(target)});
    if (actions) stack_.push_back(std::move(*actions));
    return {};
  }

  // The table's own keys on the new version, when the SET list assigns a key column
  // (a SET DEFAULT may assign the value it had), a key column changed, or the primary
  // key changed.
  SqlResult<void> check_own_keys(const PlanState& s, std::span<const Value> old_row,
                                 const Row& new_row) {
    const TableSchema& table = *s.plan.table;
    if (table.foreign_keys.empty()) return {};
    const std::span<const ResolvedSet> sets = s.plan.set_source.sets();
    // Compares one column of the two versions as one-element spans, with the same bitwise test as
    // whole rows.
    auto changed_at = [&](std::uint16_t position) {
      return !values_identical(old_row.subspan(position, 1), std::span(&new_row[position], 1));
    };
    auto assigned = [&](std::uint16_t position) {
      return std::ranges::any_of(sets,
                                 [&](const ResolvedSet& set) { return set.column == position; });
    };
    const bool key_changed = std::ranges::any_of(table.primary_key, changed_at);
    for (const ForeignKeySchema& fk : table.foreign_keys) {
      // A key is skipped when neither it nor the primary key is touched. With a foreign key on
      // column 2, a statement that sets just the non-key column 0 does no parent lookup.
      if (!key_changed && !std::ranges::any_of(fk.columns, changed_at) &&
          !std::ranges::any_of(fk.columns, assigned)) {
        continue;
      }
      if (auto checked = check_child_foreign_key(txn_, catalog_, table, fk, new_row, scratch_);
          !checked) {
        return checked;
      }
    }
    return {};
  }

  SqlResult<void> check_restrict(PlanState& s, const TargetRow& target) {
    const TableSchema& table = *s.plan.table;
    const Row* new_row = target.new_row ? &*target.new_row : nullptr;
    for (const ReferencingKey& key : s.referencing) {
      FkAction action = new_row == nullptr ? key.fk->on_delete : key.fk->on_update;
      if (action != FkAction::Restrict) continue;
      // An update that leaves the referenced columns alone cannot orphan a child, so it is let
      // through without a search.
      if (!parent_key_affected(key, target.old_row, new_row)) continue;
      auto rows = referencing_rows(key, target.old_row);
      if (!rows) return std::unexpected(std::move(rows.error()));
      for (const KeyedRow& row : *rows) {
        // A row that references itself does not block its own deletion. Any other stored
        // referencing row does, even one due for deletion later in the same statement: if row 2
        // references row 1, deleting both succeeds when 2 goes first and fails when 1 does. For an
        // update the exception does not apply.
        const bool itself = new_row == nullptr && key.child == &table && row.key == target.key;
        if (!itself) return std::unexpected(referenced_error(table, *key.child));
      }
    }
    return {};
  }

  SqlResult<std::vector<KeyedRow>> referencing_rows(const ReferencingKey& key,
                                                    std::span<const Value> parent_row) {
    // The search goes by key bytes and yields entries; loading them takes the parent's values as
    // well, since an entry found through a loose index may not be a true match.
    auto entries = find_referencing_rows(txn_, key, parent_key_bytes(key, parent_row));
    if (!entries) return std::unexpected(std::move(entries.error()));
    return load_referencing_rows(txn_, key, *entries, parent_row);
  }

  SqlResult<void> write_row(PlanState& s, const TargetRow& target) {
    const TableSchema& table = *s.plan.table;
    if (target.new_row) {
      // An update passes both versions on, so that the change of the row and its index entries is
      // handled in one place.
      RowChange change{target.key, target.old_row, *target.new_row, true};
      return replace_stored_row(txn_, table, s.columns, change, context_);
    }
    if (!table.indexes.empty()) {
      // Index entries are removed with keys derived from old_row, so it has to match what is
      // stored; the reread in statement_rows sees to that when other work could have changed the
      // row. Tables without indexes skip building the key values.
      std::vector<Value> key_values = primary_key_values(table, target.old_row);
      if (auto gone = delete_index_entries(txn_, table, target.old_row, key_values, context_);
          !gone) {
        return gone;
      }
    }
    auto gone = txn::table_delete(txn_, table.name, target.key);
    if (!gone) return std::unexpected(SqlError::storage(gone.error()));
    return {};
  }

  SqlResult<void> row_written(RowWritten written) {
    PlanState& s = *written.state;
    MutationPlan& plan = s.plan;
    const TableSchema& table = *plan.table;
    TargetRow& row = written.row;
    // A cascade (through a self-reference) may have changed the new version since.
    if (row.new_row && plan.is_referenced &&
        (plan.has_statement_triggers || plan.want_returning || plan.has_event_triggers)) {
      // The row is looked up under the primary key of its new version, as the update may have
      // moved it. If it is no longer there, the version that was written is kept. The reread is
      // done only when a trigger or RETURNING will look at the row.
      std::vector<Value> key_values = primary_key_values(table, *row.new_row);
      std::vector<std::uint8_t> key;
      if (auto encoded = encode_primary_key(key_values, key); !encoded) return encoded;
      auto stored = txn::table_get(txn_, table.name, key);
      if (!stored) return std::unexpected(SqlError::storage(stored.error()));
      if (*stored) {
        auto current = decode_row(table, key, **stored, context_);
        if (!current) return std::unexpected(std::move(current.error()));
        row.new_row = std::move(*current);
      }
    }
    if (plan.has_statement_triggers) {
      // Packs the changed rows to the front of the lists. With targets A, B and C where B was
      // removed by a cascade, A goes to slot 0 and C, the second row changed, to slot 1 over B;
      // statement_end then cuts the lists to 2.
      const std::size_t at = plan.rows_changed - 1;
      plan.old_transition_rows[at] = row.old_row;
      if (row.new_row) plan.new_transition_rows[at] = *row.new_row;
    }
    if (s.after_row_triggers) {
      auto fired =
          fire_triggers(txn_, catalog_, table.name, plan.trigger_change(), TriggerTiming::After,
                        table.columns, &row.old_row, row.new_row ? &*row.new_row : nullptr);
      if (!fired) return std::unexpected(std::move(fired.error()));
    }
    if (plan.want_returning)
      plan.returned.emplace_back(std::move(row.old_row), std::move(row.new_row));
    // Only now does the statement go on to its next target.
    stack_.push_back(StatementRows{std::move(written.state)});
    return {};
  }

  SqlResult<void> referencing_fks(ReferencingFks entry) {
    PlanState& s = *entry.state;
    // With no key left the entry is simply not pushed again, which uncovers the RowWritten entry
    // beneath it, if there is one.
    if (entry.next_fk >= s.referencing.size()) return {};
    const ReferencingKey& key = s.referencing[entry.next_fk];
    const bool deleting = !entry.new_row.has_value();
    FkAction action = deleting ? key.fk->on_delete : key.fk->on_update;
    const bool affected =
        parent_key_affected(key, entry.old_row, deleting ? nullptr : &*entry.new_row);
    // Advanced before the entry goes back, or the same key would be handled again without end.
    ++entry.next_fk;
    if (!affected) {
      stack_.push_back(std::move(entry));
      return {};
    }
    // The entry goes back on the stack before this key's work; the rows it needs are
    // kept here.
    std::shared_ptr<PlanState> parent_state = entry.state;
    // Copied rather than referenced, because the entry is moved onto a stack that may grow while
    // this key is worked.
    Row old_row = entry.old_row;
    std::optional<Row> new_version = entry.new_row;
    const Row* new_row = new_version ? &*new_version : nullptr;
    stack_.push_back(std::move(entry));
    std::vector<std::uint8_t> prefix = parent_key_bytes(key, old_row);
    auto entries = find_referencing_rows(txn_, key, prefix);
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (entries->empty()) return {};
    const TableSchema& table = *parent_state->plan.table;
    // A reference left dangling now may be mended by a later row or trigger, so the key bytes and
    // the old parent row are saved for a check at the end.
    if (action == FkAction::NoAction) {
      deferred_.push_back(DeferredReferenceCheck{key.referenced, std::move(prefix), key.child,
                                                 key.fk, key.child_index, std::move(old_row)});
      return {};
    }
    // The shortcut serves deletes alone: a cascading update has to rewrite the child rows and so
    // needs them loaded.
    if (action == FkAction::Cascade && new_row == nullptr && removable_by_key(key)) {
      return remove_by_key(key, *entries);
    }
    // An index that compares more loosely than the reference finds candidates only.
    auto rows = load_referencing_rows(txn_, key, *entries, old_row);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return {};
    // Statements were already checked by check_restrict before the write. Rows arriving through
    // run_actions skip that step, so RESTRICT has to be enforced here as well.
    if (action == FkAction::Restrict) return std::unexpected(referenced_error(table, *key.child));
    // Left at its default, the source makes the child plan a delete, which is right for ON DELETE
    // CASCADE. Every other action reaching this point updates the child rows with a SET list.
    SetSource source;
    if (action != FkAction::Cascade || new_row != nullptr) {
      auto list = referential_assignments(key, action, new_row);
      if (!list) return std::unexpected(std::move(list.error()));
      auto assignments = assignments_source(*key.child, std::move(*list));
      if (!assignments) return std::unexpected(std::move(assignments.error()));
      source = std::move(*assignments);
    }
    // Preparing the plan also fires the child's BEFORE statement triggers, so they run during this
    // step. The plan is not outermost, which keeps its count and rows out of the caller's outcome.
    auto child_plan = prepare_mutation_plan(txn_, catalog_, *key.child, std::move(source), false,
                                            std::move(*rows), false);
    if (!child_plan) return std::unexpected(std::move(child_plan.error()));
    auto state = make_state(std::move(*child_plan));
    if (!state) return std::unexpected(std::move(state.error()));
    // The child statement lies above the parent's entry, so it runs to its end, with its own
    // cascades, before the parent's next key is looked at.
    stack_.push_back(StatementRows{std::move(*state)});
    return {};
  }

  // The SET list CASCADE (on UPDATE), SET NULL and SET DEFAULT give the child rows:
  // the parent's new value as a literal, NULL, or the column's DEFAULT (NULL without).
  // A DEFAULT's subqueries run now, once, as those of an INSERT's DEFAULT do: the SET
  // list is evaluated over each child row alone.
  SqlResult<std::vector<std::pair<std::string, Expr>>> referential_assignments(
      const ReferencingKey& key, FkAction action, const Row* new_row) {
    std::vector<std::pair<std::string, Expr>> assignments;
    for (std::size_t i = 0; i < key.fk->columns.size(); ++i) {
      const ColumnSchema& column = key.child->columns[key.fk->columns[i]];
      // NULL is the starting value, which is all SET NULL needs and what SET DEFAULT falls back on
      // for a column without a default.
      Expr value = Expr(Expr::Literal{Value::null()});
      if (action == FkAction::Cascade && new_row != nullptr) {
        // The i-th column of the foreign key pairs with the i-th referenced position. If child
        // column 2 references parent column 0 and the parent goes from 7 to 9, the child gets
        // column 2 = 9.
        value = Expr(Expr::Literal{(*new_row)[key.referenced.positions[i]]});
      } else if (action == FkAction::SetDefault && column.default_expr) {
        if (contains_subquery(*column.default_expr)) {
          auto bound = bind_stored_expr_subqueries(txn_, catalog_, *column.default_expr);
          if (!bound) return std::unexpected(std::move(bound.error()));
          value = std::move(*bound);
        } else {
          value = *column.default_expr;
        }
      }
      assignments.emplace_back(column.name, std::move(value));
    }
    return assignments;
  }

  // A child whose only index is the key's, that nothing references and no DELETE
  // trigger watches, loses its rows by key without their being read.
  bool removable_by_key(const ReferencingKey& key) {
    // With a single index, its entries are the only ones to remove, and an exact index means that
    // every entry found is a true match, so no row has to be read to confirm it.
    if (key.child->indexes.size() != 1 || !child_index_exact(key)) return false;
    // If other tables referenced the child, the old rows would be needed to follow the references
    // further down.
    if (referenced_by_foreign_key(catalog_, key.child->name)) return false;
    return !has_delete_triggers(catalog_, *key.child);
  }

  static bool has_delete_triggers(const Catalog& catalog, const TableSchema& table) {
    return has_enabled_triggers(catalog, table.name, TriggerChange{TriggerEvent::Kind::Delete, {}});
  }

  // Every row of the child is among `found`: the child and its index tree are emptied at
  // once instead of entry by entry.
  SqlResult<bool> try_clear_cascade_children(const ReferencingKey& key, const std::string& tree,
                                             std::span<const ReferencingEntry> found) {
    auto count = txn::table_entry_count(txn_, key.child->name);
    if (!count) return std::unexpected(SqlError::storage(count.error()));
    // The entries found belong to rows of this child, one each, so equal counts mean that all its
    // rows go. With 3 found out of 3 both trees are cleared; with 3 out of 5 nothing is touched
    // and the caller deletes entry by entry.
    if (*count != found.size()) return false;
    auto cleared = txn::clear_table(txn_, key.child->name);
    if (!cleared) return std::unexpected(SqlError::storage(cleared.error()));
    auto emptied = txn::clear_table(txn_, tree);
    if (!emptied) return std::unexpected(SqlError::storage(emptied.error()));
    return true;
  }

  SqlResult<void> remove_by_key(const ReferencingKey& key,
                                std::span<const ReferencingEntry> entries) {
    const std::string tree = index_tree_name(key.child->name, key.child_index->name);
    auto cleared = try_clear_cascade_children(key, tree, entries);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    if (*cleared) {
      // No child statement runs on this path, so statement_end does not mark the table and it is
      // done here; the caller has already returned if there were no entries.
      mark_table_rewritten(catalog_, key.child->name);
      return {};
    }
    // Each entry carries both its key in the index tree and the key of its row, so the two deletes
    // need no decoding.
    for (const ReferencingEntry& entry : entries) {
      if (txn_.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
      auto unindexed = txn::table_delete(txn_, tree, entry.entry_key);
      if (!unindexed) return std::unexpected(SqlError::storage(unindexed.error()));
      auto gone = txn::table_delete(txn_, key.child->name, entry.row_key);
      if (!gone) return std::unexpected(SqlError::storage(gone.error()));
    }
    mark_table_rewritten(catalog_, key.child->name);
    return {};
  }

  txn::WriteTxn& txn_;
  Catalog& catalog_;
  RowContext context_;
  // Owned by the caller, who has to run the collected checks after the work is done.
  std::vector<DeferredReferenceCheck>& deferred_;
  // May be null; a correlated SET list whose row changed in the meantime is then refused in
  // recompute.
  SetRebindContext* rebind_ = nullptr;
  std::vector<RowMutation> stack_;
  std::optional<MutationOutcome> outcome_;
  // Working buffer for the foreign key checks, kept so that it can be reused from row to row.
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

SqlResult<MutationOutcome> run_row_mutation(txn::WriteTxn& txn, Catalog& catalog, MutationPlan plan,
                                            std::vector<DeferredReferenceCheck>& deferred_checks,
                                            SetRebindContext* rebind) {
  WorkStack stack(txn, catalog, deferred_checks, rebind);
  // Set whatever the plan says, because statement_end fills the outcome for an outermost plan
  // alone.
  plan.outermost = true;
  auto state = stack.make_state(std::move(plan));
  if (!state) return std::unexpected(std::move(state.error()));
  if (auto ran = stack.run(std::move(*state)); !ran) return std::unexpected(ran.error());
  if (!stack.outcome()) {
    return std::unexpected(SqlError::unsupported("row mutation did not complete"));
  }
  return std::move(*stack.outcome());
}

// Runs the NO ACTION checks collected while rows changed. A child that still holds the old key is
// fine if a parent has that key again: with parents 1 and 2 and SET id = id + 1 taking 2 first, a
// child of 2 is deferred when 2 becomes 3, and passes because 1 has become 2. It must therefore
// run after the last row is written.
SqlResult<void> apply_referential_actions(txn::WriteTxn& txn, Catalog& catalog,
                                          std::span<const DeferredReferenceCheck> checks) {
  std::vector<std::uint8_t> scratch;
  for (const DeferredReferenceCheck& check : checks) {
    const ReferencingKey key{check.child, check.fk, check.referenced, check.child_index};
    // The children are searched for afresh, so those removed or pointed elsewhere since the check
    // was recorded drop out.
    auto entries = find_referencing_rows(txn, key, check.parent_key);
    if (!entries) return std::unexpected(std::move(entries.error()));
    auto rows = load_referencing_rows(txn, key, *entries, check.parent_row);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const KeyedRow& row : *rows) {
      auto checked =
          check_child_foreign_key(txn, catalog, *check.child, *check.fk, row.values, scratch);
      if (!checked) return checked;
    }
  }
  return {};
}

// Runs a whole statement: plan, row changes, then deferred checks. No rebind context is passed, so
// a correlated SET list cannot be evaluated again for a row that changed midway. The outcome is
// returned only if the deferred checks pass.
SqlResult<MutationOutcome> mutate_target_rows(txn::WriteTxn& txn, Catalog& catalog,
                                              const TableSchema& table, SetSource source,
                                              bool want_returning, std::vector<KeyedRow> targets) {
  auto plan = prepare_mutation_plan(txn, catalog, table, std::move(source), want_returning,
                                    std::move(targets), true);
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::vector<DeferredReferenceCheck> deferred;
  auto outcome = run_row_mutation(txn, catalog, std::move(*plan), deferred);
  if (!outcome) return outcome;
  if (auto checked = apply_referential_actions(txn, catalog, deferred); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return outcome;
}

// Serves a caller that has already written the row itself and needs only what follows for the
// tables referencing it. A null new_row means the row was deleted. NO ACTION checks are added to
// deferred_checks, and judging them is left to the caller.
SqlResult<void> run_referential_actions(txn::WriteTxn& txn, Catalog& catalog,
                                        const TableSchema& table, std::span<const Value> old_row,
                                        const Row* new_row,
                                        std::vector<DeferredReferenceCheck>& deferred_checks) {
  if (!referenced_by_foreign_key(catalog, table.name)) return {};
  WorkStack stack(txn, catalog, deferred_checks, nullptr);
  MutationPlan plan;
  plan.table = &table;
  // Marks the plan as an update, so that it is not taken for a delete; the source has no SET list,
  // and none is needed as no target is written.
  if (new_row != nullptr) plan.set_source.kind = SetSource::ConflictUpdate{};
  plan.is_referenced = true;
  auto state = stack.make_state(std::move(plan));
  if (!state) return std::unexpected(std::move(state.error()));
  if ((*state)->referencing.empty()) return {};
  // The new version is copied, as the stack entry owns its rows while the actions run.
  std::optional<Row> after;
  if (new_row != nullptr) after = *new_row;
  return stack.run_actions(std::move(*state), Row(old_row.begin(), old_row.end()),
                           std::move(after));
}

// A table's own foreign keys matter when a row is written, since its parent must exist, but not
// when a row is deleted. References from other tables count in both cases.
bool needs_foreign_key_work(const Catalog& catalog, const TableSchema& table, bool is_delete) {
  if (!is_delete && !table.foreign_keys.empty()) return true;
  return referenced_by_foreign_key(catalog, table.name);
}

}  // namespace keldorn::sql

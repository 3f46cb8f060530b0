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
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/trigger_firing.h"
#include "keldorn-sql/executor/row_mutation/row_update.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlError storage(StorageError error) {
  return SqlError::storage(std::move(error));
}

SqlError referenced_error(const TableSchema& table, const TableSchema& child) {
  return SqlError::foreign_key_violation(
      fmt::format("cannot change '{}': referenced by '{}'", table.name, child.name));
}

bool same_values(std::span<const Value> a, std::span<const Value> b) {
  if (a.size() != b.size()) return false;
  std::vector<std::uint8_t> left;
  std::vector<std::uint8_t> right;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag() != b[i].tag()) return false;
    left.clear();
    right.clear();
    encode_key_value(a[i], left);
    encode_key_value(b[i], right);
    if (left != right) return false;
  }
  return true;
}

// One statement on the stack: the caller's or a cascade's.
struct PlanState {
  MutationPlan plan;
  std::vector<std::pair<std::string, Expr>> assignments;  // a cascade's SET list
  std::unique_ptr<TriggeredWrite> own_triggers;
  ColumnMap columns;
  std::vector<ReferencingKey> referencing;
  std::size_t next = 0;
  std::uint64_t rows_changed = 0;
  bool outermost = false;
  bool recheck_rows = false;
};

struct StatementRows {
  std::shared_ptr<PlanState> state;
};
struct RowWritten {
  std::shared_ptr<PlanState> state;
  Row old_row;
  std::optional<Row> new_row;
};
struct ReferencingFks {
  std::shared_ptr<PlanState> state;
  std::vector<std::uint8_t> key;
  Row old_row;
  std::optional<Row> new_row;
  std::size_t next_fk = 0;
};
using WorkEntry = std::variant<StatementRows, RowWritten, ReferencingFks>;

// A parent key a NO ACTION key's child rows held when it changed.
struct DeferredReferenceCheck {
  ReferencingKey key;
  std::vector<std::uint8_t> prefix;
  Row parent_row;
};

class RowMutation {
 public:
  RowMutation(txn::WriteTxn& txn, Catalog& catalog)
      : txn_(txn), catalog_(catalog), context_{&row_expression_evaluator(), txn.cancel.get()} {}

  SqlResult<std::shared_ptr<PlanState>> make_state(MutationPlan plan, bool outermost) {
    auto state = std::make_shared<PlanState>();
    state->plan = std::move(plan);
    state->outermost = outermost;
    const TableSchema& table = *state->plan.table;
    state->columns = build_column_map(table.columns);
    auto referencing = referencing_tables(catalog_, table);
    if (!referencing) return std::unexpected(std::move(referencing.error()));
    state->referencing = std::move(*referencing);
    state->recheck_rows = !outermost || !state->referencing.empty() ||
                          !table.foreign_keys.empty() ||
                          (state->plan.triggers != nullptr && state->plan.triggers->active());
    return state;
  }

  SqlResult<void> run(std::shared_ptr<PlanState> state) {
    stack_.push_back(StatementRows{std::move(state)});
    return drain();
  }

  // The actions of a row already written, then the NO ACTION keys.
  SqlResult<void> run_actions(std::shared_ptr<PlanState> state, Row old_row,
                              std::optional<Row> new_row) {
    std::vector<std::uint8_t> key;
    stack_.push_back(
        ReferencingFks{std::move(state), std::move(key), std::move(old_row), std::move(new_row)});
    return drain();
  }

 private:
  // Works the stack until it is empty, each entry pushing the work it leads to, then
  // checks the NO ACTION keys.
  SqlResult<void> drain() {
    while (!stack_.empty()) {
      if (txn_.cancelled()) return std::unexpected(storage(StorageError::interrupted()));
      WorkEntry entry = std::move(stack_.back());
      stack_.pop_back();
      SqlResult<void> stepped;
      if (auto* rows = std::get_if<StatementRows>(&entry)) {
        stepped = statement_rows(std::move(rows->state));
      } else if (auto* written = std::get_if<RowWritten>(&entry)) {
        stepped = row_written(std::move(*written));
      } else {
        stepped = referencing_fks(std::move(std::get<ReferencingFks>(entry)));
      }
      if (!stepped) return stepped;
    }
    return apply_referential_actions();
  }

  TriggeredWrite* triggers_of(PlanState& state) {
    return state.own_triggers ? state.own_triggers.get() : state.plan.triggers;
  }

  SqlResult<void> statement_rows(std::shared_ptr<PlanState> state) {
    PlanState& s = *state;
    const TableSchema& table = *s.plan.table;
    if (s.next >= s.plan.targets.size()) {
      if (!s.outermost && s.rows_changed > 0) mark_table_rewritten(catalog_, table.name);
      if (s.own_triggers) return s.own_triggers->after_statement();
      return {};
    }
    const std::size_t index = s.next++;
    KeyedRow target = std::move(s.plan.targets[index]);
    if (s.recheck_rows) {
      auto stored = txn::table_get(txn_, table.name, target.key);
      if (!stored) return std::unexpected(storage(stored.error()));
      if (!*stored) {
        stack_.push_back(StatementRows{std::move(state)});
        return {};
      }
      auto current = decode_row(table, target.key, **stored, context_);
      if (!current) return std::unexpected(std::move(current.error()));
      if (!same_values(*current, target.values)) {
        // Its per-row values were computed over the version the statement chose.
        if (!s.plan.row_values.empty()) {
          return std::unexpected(
              SqlError::unsupported("SET subqueries that read the row, for a row a cascade or "
                                    "trigger changed earlier in the same UPDATE"));
        }
        target.values = std::move(*current);
      }
    }
    std::optional<Row> new_row;
    if (!s.plan.is_delete) {
      new_row.emplace();
      std::span<const Value> row_values;
      if (index < s.plan.row_values.size()) row_values = s.plan.row_values[index];
      auto built = apply_set_list(table, s.columns, s.plan.sets, target.values, context_.cancel,
                                  *new_row, row_values);
      if (!built) return std::unexpected(built.error());
    }
    TriggeredWrite* triggers = triggers_of(s);
    if (triggers != nullptr) {
      if (auto fired = triggers->before_row(&target.values, new_row ? &*new_row : nullptr);
          !fired) {
        return fired;
      }
    }
    if (new_row) {
      if (auto checked = check_own_keys(s, target.values, *new_row); !checked) return checked;
    }
    if (auto restricted = check_restrict(s, target, new_row ? &*new_row : nullptr); !restricted) {
      return restricted;
    }
    if (auto written = write_row(s, target, new_row ? &*new_row : nullptr); !written) {
      return written;
    }
    ++s.rows_changed;
    const bool referenced = !s.referencing.empty();
    std::optional<ReferencingFks> actions;
    if (referenced) actions = ReferencingFks{state, target.key, target.values, new_row};
    stack_.push_back(RowWritten{std::move(state), std::move(target.values), std::move(new_row)});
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
    auto changed_at = [&](std::uint16_t position) {
      return !same_values(std::span(&old_row[position], 1), std::span(&new_row[position], 1));
    };
    auto assigned = [&](std::uint16_t position) {
      return std::ranges::any_of(s.plan.sets,
                                 [&](const ResolvedSet& set) { return set.column == position; });
    };
    const bool key_changed = std::ranges::any_of(table.primary_key, changed_at);
    for (const ForeignKeySchema& fk : table.foreign_keys) {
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

  SqlResult<void> check_restrict(PlanState& s, const KeyedRow& target, const Row* new_row) {
    const TableSchema& table = *s.plan.table;
    for (const ReferencingKey& key : s.referencing) {
      FkAction action = new_row == nullptr ? key.fk->on_delete : key.fk->on_update;
      if (action != FkAction::Restrict) continue;
      if (!parent_key_affected(key, target.values, new_row)) continue;
      auto rows = referencing_rows(key, target.values);
      if (!rows) return std::unexpected(std::move(rows.error()));
      for (const KeyedRow& row : *rows) {
        const bool itself = new_row == nullptr && key.child == &table && row.key == target.key;
        if (!itself) return std::unexpected(referenced_error(table, *key.child));
      }
    }
    return {};
  }

  SqlResult<std::vector<KeyedRow>> referencing_rows(const ReferencingKey& key,
                                                    std::span<const Value> parent_row) {
    auto entries = find_referencing_entries(txn_, key, child_index_prefix(key, parent_row));
    if (!entries) return std::unexpected(std::move(entries.error()));
    return load_referencing_rows(txn_, key, *entries, parent_row);
  }

  SqlResult<void> write_row(PlanState& s, const KeyedRow& target, const Row* new_row) {
    const TableSchema& table = *s.plan.table;
    if (new_row != nullptr) {
      RowChange change{target.key, target.values, *new_row};
      return replace_stored_row(txn_, table, s.columns, change, context_);
    }
    if (!table.indexes.empty()) {
      std::vector<Value> key_values = primary_key_values(table, target.values);
      if (auto gone = delete_index_entries(txn_, table, target.values, key_values, context_);
          !gone) {
        return gone;
      }
    }
    auto gone = txn::table_delete(txn_, table.name, target.key);
    if (!gone) return std::unexpected(storage(gone.error()));
    return {};
  }

  SqlResult<void> row_written(RowWritten written) {
    PlanState& s = *written.state;
    const TableSchema& table = *s.plan.table;
    TriggeredWrite* triggers = triggers_of(s);
    // A cascade (through a self-reference) may have changed the new version since.
    if (written.new_row && !s.referencing.empty() &&
        ((triggers != nullptr && triggers->active()) || s.plan.returning != nullptr)) {
      std::vector<Value> key_values = primary_key_values(table, *written.new_row);
      std::vector<std::uint8_t> key;
      if (auto encoded = encode_primary_key(key_values, key); !encoded) return encoded;
      auto stored = txn::table_get(txn_, table.name, key);
      if (!stored) return std::unexpected(storage(stored.error()));
      if (*stored) {
        auto current = decode_row(table, key, **stored, context_);
        if (!current) return std::unexpected(std::move(current.error()));
        written.new_row = std::move(*current);
      }
    }
    const Row* new_row = written.new_row ? &*written.new_row : nullptr;
    if (triggers != nullptr) {
      if (auto fired = triggers->after_row(&written.old_row, new_row); !fired) return fired;
    }
    if (s.outermost && s.plan.returning != nullptr) {
      if (new_row != nullptr) {
        s.plan.returning->updated(written.old_row, *new_row);
      } else {
        s.plan.returning->deleted(written.old_row);
      }
    }
    stack_.push_back(StatementRows{std::move(written.state)});
    return {};
  }

  SqlResult<void> referencing_fks(ReferencingFks entry) {
    PlanState& s = *entry.state;
    if (entry.next_fk >= s.referencing.size()) return {};
    const ReferencingKey& key = s.referencing[entry.next_fk];
    const bool deleting = !entry.new_row.has_value();
    FkAction action = deleting ? key.fk->on_delete : key.fk->on_update;
    const bool affected =
        parent_key_affected(key, entry.old_row, deleting ? nullptr : &*entry.new_row);
    ++entry.next_fk;
    if (!affected) {
      stack_.push_back(std::move(entry));
      return {};
    }
    // The entry goes back on the stack before this key's work; the rows it needs are
    // kept here.
    std::shared_ptr<PlanState> parent_state = entry.state;
    Row old_row = entry.old_row;
    std::optional<Row> new_version = entry.new_row;
    const Row* new_row = new_version ? &*new_version : nullptr;
    stack_.push_back(std::move(entry));
    std::vector<std::uint8_t> prefix = child_index_prefix(key, old_row);
    auto entries = find_referencing_entries(txn_, key, prefix);
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (entries->empty()) return {};
    const TableSchema& table = *parent_state->plan.table;
    switch (action) {
      case FkAction::NoAction:
        parent_checks_.push_back(
            DeferredReferenceCheck{key, std::move(prefix), std::move(old_row)});
        return {};
      case FkAction::Restrict:
        return std::unexpected(referenced_error(table, *key.child));
      default:
        break;
    }
    if (action == FkAction::Cascade && new_row == nullptr && removable_by_key(key)) {
      return remove_by_key(key, *entries);
    }
    auto rows = load_referencing_rows(txn_, key, *entries, old_row);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return {};
    MutationPlan child_plan;
    child_plan.table = key.child;
    child_plan.is_delete = action == FkAction::Cascade && new_row == nullptr;
    child_plan.targets = std::move(*rows);
    if (auto dropped = drop_stale_ann_segments(txn_, *key.child); !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
    auto state = make_state(std::move(child_plan), false);
    if (!state) return std::unexpected(std::move(state.error()));
    PlanState& child = **state;
    std::vector<std::string> set_columns;
    if (!child.plan.is_delete) {
      child.assignments = referential_assignments(key, action, new_row);
      auto sets = resolve_set_list(*key.child, child.assignments);
      if (!sets) return std::unexpected(std::move(sets.error()));
      child.plan.sets = std::move(*sets);
      for (const auto& [name, value] : child.assignments) set_columns.push_back(name);
    }
    TriggerChange change{
        child.plan.is_delete ? TriggerEvent::Kind::Delete : TriggerEvent::Kind::Update,
        set_columns};
    child.own_triggers = std::make_unique<TriggeredWrite>(txn_, catalog_, *key.child, change);
    if (!child.own_triggers->active()) {
      child.own_triggers.reset();
    } else if (auto fired = child.own_triggers->before_statement(); !fired) {
      return fired;
    }
    stack_.push_back(StatementRows{std::move(*state)});
    return {};
  }

  // The SET list CASCADE (on UPDATE), SET NULL and SET DEFAULT give the child rows:
  // the parent's new value as a literal, NULL, or the column's DEFAULT (NULL without).
  static std::vector<std::pair<std::string, Expr>> referential_assignments(
      const ReferencingKey& key, FkAction action, const Row* new_row) {
    std::vector<std::pair<std::string, Expr>> assignments;
    for (std::size_t i = 0; i < key.fk->columns.size(); ++i) {
      const ColumnSchema& column = key.child->columns[key.fk->columns[i]];
      Expr value = Expr(Expr::Literal{Value::null()});
      if (action == FkAction::Cascade && new_row != nullptr) {
        value = Expr(Expr::Literal{(*new_row)[key.referenced.positions[i]]});
      } else if (action == FkAction::SetDefault && column.default_expr) {
        value = *column.default_expr;
      }
      assignments.emplace_back(column.name, std::move(value));
    }
    return assignments;
  }

  // A child whose only index is the key's, that nothing references and no DELETE
  // trigger watches, loses its rows by key without their being read.
  bool removable_by_key(const ReferencingKey& key) {
    if (key.child->indexes.size() != 1 || !child_index_exact(key)) return false;
    if (referenced_by_foreign_key(catalog_, key.child->name)) return false;
    return !has_enabled_triggers(catalog_, key.child->name,
                                 TriggerChange{TriggerEvent::Kind::Delete, {}});
  }

  SqlResult<void> remove_by_key(const ReferencingKey& key,
                                std::span<const ReferencingEntry> entries) {
    const std::string tree = index_tree_name(key.child->name, key.child_index->name);
    for (const ReferencingEntry& entry : entries) {
      if (txn_.cancelled()) return std::unexpected(storage(StorageError::interrupted()));
      auto unindexed = txn::table_delete(txn_, tree, entry.entry_key);
      if (!unindexed) return std::unexpected(storage(unindexed.error()));
      auto gone = txn::table_delete(txn_, key.child->name, entry.row_key);
      if (!gone) return std::unexpected(storage(gone.error()));
    }
    mark_table_rewritten(catalog_, key.child->name);
    return {};
  }

  // The NO ACTION keys once every row has changed: each child row still holding an old
  // key must find it again, or be a deferred key's, or refer to itself.
  SqlResult<void> apply_referential_actions() {
    std::vector<DeferredReferenceCheck> checks = std::move(parent_checks_);
    parent_checks_.clear();
    for (const DeferredReferenceCheck& check : checks) {
      auto entries = find_referencing_entries(txn_, check.key, check.prefix);
      if (!entries) return std::unexpected(std::move(entries.error()));
      auto rows = load_referencing_rows(txn_, check.key, *entries, check.parent_row);
      if (!rows) return std::unexpected(std::move(rows.error()));
      for (const KeyedRow& row : *rows) {
        auto checked = check_child_foreign_key(txn_, catalog_, *check.key.child, *check.key.fk,
                                               row.values, scratch_);
        if (!checked) return checked;
      }
    }
    return {};
  }

  txn::WriteTxn& txn_;
  Catalog& catalog_;
  RowContext context_;
  std::vector<WorkEntry> stack_;
  std::vector<DeferredReferenceCheck> parent_checks_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

SqlResult<std::uint64_t> run_row_mutation(txn::WriteTxn& txn, Catalog& catalog, MutationPlan plan) {
  RowMutation mutation(txn, catalog);
  auto state = mutation.make_state(std::move(plan), true);
  if (!state) return std::unexpected(std::move(state.error()));
  std::shared_ptr<PlanState> kept = *state;
  if (auto ran = mutation.run(std::move(*state)); !ran) return std::unexpected(ran.error());
  return kept->rows_changed;
}

SqlResult<void> run_referential_actions(txn::WriteTxn& txn, Catalog& catalog,
                                        const TableSchema& table, std::span<const Value> old_row,
                                        const Row* new_row) {
  RowMutation mutation(txn, catalog);
  MutationPlan plan;
  plan.table = &table;
  plan.is_delete = new_row == nullptr;
  auto state = mutation.make_state(std::move(plan), true);
  if (!state) return std::unexpected(std::move(state.error()));
  if ((*state)->referencing.empty()) return {};
  std::optional<Row> after;
  if (new_row != nullptr) after = *new_row;
  return mutation.run_actions(std::move(*state), Row(old_row.begin(), old_row.end()),
                              std::move(after));
}

bool needs_foreign_key_work(const Catalog& catalog, const TableSchema& table, bool is_delete) {
  if (!is_delete && !table.foreign_keys.empty()) return true;
  return referenced_by_foreign_key(catalog, table.name);
}

}  // namespace keldorn::sql

/*
 * Settles one row of an INSERT with ON CONFLICT. A read-only probe of the targeted index comes
 * before any write; a table without indexes and foreign keys may then finish with one insert or an
 * in-place rewrite. Otherwise the table entry is written, then the index entries, and a collision
 * among these takes back what was written before the row is skipped, updated or refused.
 */
#include "keldorn-sql/executor/write/conflict_handler.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "keldorn-sql/encoding/index_entry.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

using Target = ResolvedTarget::Kind;

// A primary key target is probed only when some index backs the key; otherwise the insert into the
// table's own tree finds the collision. A target of any constraint has no single index to probe.
std::optional<std::size_t> probed_index(const TableSchema& table, const ConflictPlan& plan) {
  if (plan.target.kind == Target::UniqueIndex) return plan.target.index;
  if (plan.target.kind == Target::PrimaryKey) {
    for (std::size_t i = 0; i < table.indexes.size(); ++i) {
      if (index_backs_primary_key(table, table.indexes[i])) return i;
    }
  }
  return std::nullopt;
}

// The in-place rewrite changes bytes under an unchanged key, so an assignment to a primary key
// column rules it out.
bool in_place_allowed(const TableSchema& table, const ConflictPlan& plan) {
  if (plan.target.kind != Target::PrimaryKey) return false;
  for (const ColumnSchema& column : table.columns) {
    if (column.generated_kind) return false;
  }
  for (const ResolvedAssignment& assignment : plan.assignments) {
    if (std::ranges::find(table.primary_key, assignment.column) != table.primary_key.end()) {
      return false;
    }
  }
  return true;
}

SqlResult<ConflictOutcome> on_collision(const DoUpdateState& state,
                                        std::span<const std::uint8_t> stored_key,
                                        std::span<const Value> row) {
  if (!state.plan.do_update) return ConflictOutcome::Skipped;
  return update_conflicting_row(state, stored_key, row);
}

}  // namespace

SqlResult<std::optional<std::vector<std::uint8_t>>> probe_unique_index(
    txn::WriteTxn& txn, const TableSchema& table, std::size_t index, std::span<const Value> row,
    std::span<const Value> key_values, const RowContext& context) {
  using Answer = std::optional<std::vector<std::uint8_t>>;
  const IndexDef& def = table.indexes[index];
  auto member = eval_predicate(def.predicate_expr.get(), row, table, context);
  if (!member) return std::unexpected(member.error());
  if (!*member) return Answer();
  std::vector<std::uint8_t> key;
  auto has_null = encode_index_key(def, row, key_values, table, key, context);
  if (!has_null) return std::unexpected(has_null.error());
  // NULLs do not equal one another in a UNIQUE index, so a key with a NULL part collides with
  // nothing.
  if (*has_null) return Answer();
  auto stored = txn::table_get(txn, index_tree_name(table.name, def.name), key);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  return std::move(*stored);
}

SqlResult<ConflictOutcome> run_do_update(const DoUpdateState& state,
                                         std::span<const std::uint8_t> key, ProposedRow& proposed,
                                         std::span<const Value> key_values) {
  const TableSchema& table = state.table;
  const ConflictPlan& plan = state.plan;
  std::span<const Value> row = proposed.values();

  // The targeted probe.
  if (auto probe = probed_index(table, plan)) {
    auto colliding = probe_unique_index(state.txn, table, *probe, row, key_values, state.context);
    if (!colliding) return std::unexpected(colliding.error());
    if (*colliding) return on_collision(state, **colliding, row);
  }

  // Shortcuts for tables with nothing but their own tree to keep.
  if (table.indexes.empty() && table.foreign_keys.empty()) {
    // With no indexes only the primary key can collide, so one insert-or-get both tests and
    // writes.
    if (!plan.do_update) {
      auto row_bytes = proposed.bytes();
      if (!row_bytes) return std::unexpected(row_bytes.error());
      auto present = txn::table_insert_or_get(state.txn, table.name, key, *row_bytes);
      if (!present) return std::unexpected(SqlError::storage(present.error()));
      return present->has_value() ? ConflictOutcome::Skipped : ConflictOutcome::Inserted;
    }
    // A recorder of changes and update triggers need the old and new rows, which the in-place way
    // does not hand out.
    if (state.changed == nullptr && !state.has_update_triggers() && in_place_allowed(table, plan)) {
      return update_in_place(state, key, proposed);
    }
  }

  // The general way: the row first, then its index entries.
  auto row_bytes = proposed.bytes();
  if (!row_bytes) return std::unexpected(row_bytes.error());
  auto present = txn::table_insert_or_get(state.txn, table.name, key, *row_bytes);
  if (!present) return std::unexpected(SqlError::storage(present.error()));
  if (present->has_value()) {
    // The target's probe found nothing, so this collision is on the primary key, outside the
    // target: an error even when the plan would skip.
    if (plan.target.kind == Target::UniqueIndex) return std::unexpected(SqlError::duplicate_key());
    if (!plan.do_update) return ConflictOutcome::Skipped;
    return update_conflicting_row(state, key, row);
  }
  std::vector<WrittenIndexEntry> written;
  auto collision = write_index_entries(state.txn, table, row, key_values, state.context, &written);
  if (!collision) return std::unexpected(collision.error());
  if (!*collision) return ConflictOutcome::Inserted;
  std::size_t at = **collision;
  bool on_target = plan.target.kind == Target::AnyConstraint ||
                   (plan.target.kind == Target::PrimaryKey &&
                    index_backs_primary_key(table, table.indexes[at])) ||
                   (plan.target.kind == Target::UniqueIndex && plan.target.index == at);
  // Undone before the outcome is chosen, since skip, update and error alike must leave no trace of
  // the proposed row. If the first index took its entry and the second refused, the table entry
  // and that first entry both go.
  if (auto undone = undo_partial_insert(state.txn, table, key, written); !undone) {
    return std::unexpected(undone.error());
  }
  if (!on_target) return std::unexpected(unique_collision_error(table, at));
  if (!plan.do_update) return ConflictOutcome::Skipped;
  // The collision gave only the index's position; probing that index again yields the primary key
  // of the stored row to update.
  auto colliding = probe_unique_index(state.txn, table, at, row, key_values, state.context);
  if (!colliding) return std::unexpected(colliding.error());
  if (!*colliding) {
    return std::unexpected(
        SqlError::invalid_value("unique index missing expected collision entry"));
  }
  return update_conflicting_row(state, **colliding, row);
}

}  // namespace keldorn::sql

// BEGIN, COMMIT, ROLLBACK, the savepoint statements and SET TIME ZONE: the explicit
// transaction, its savepoint stack and the session zone, which inside a transaction
// follows the transaction (ROLLBACK puts back the zone in force at BEGIN).
#include <utility>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/zone_dependent_definition.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/schema/ann_commit.h"
#include "keldorn-sql/schema/catalog_loader.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/temp_cleanup_queue.h"
#include "keldorn-sql/system_tables/register_system_tables.h"
#include "platform/system.h"

namespace keldorn::sql {

// Tries each transaction-control kind in turn and passes the matching payload on. Another
// statement kind is a caller's mistake and gives an internal error.
SqlResult<ExecutionResult> Connection::run_session_control(const Statement& statement) {
  if (const auto* b = statement.get_if<Statement::Begin>()) return begin(*b);
  if (statement.get_if<Statement::Commit>()) return commit();
  if (statement.get_if<Statement::Rollback>()) return rollback();
  if (const auto* s = statement.get_if<Statement::Savepoint>()) return savepoint(*s);
  if (const auto* r = statement.get_if<Statement::ReleaseSavepoint>()) {
    return release_savepoint(*r);
  }
  if (const auto* r = statement.get_if<Statement::RollbackTo>()) return rollback_to(*r);
  if (const auto* z = statement.get_if<Statement::SetTimezone>()) return set_time_zone(*z);
  return std::unexpected(internal_error("not a transaction-control statement"));
}

// Both zones start as the current one. at_begin stays fixed for ROLLBACK, while after_commit
// follows SET TIME ZONE but not SET LOCAL.
void Connection::open_transaction_zones() {
  transaction_zones_ = TransactionZones{session_zone_, session_zone_};
}

// Picks the zone that outlives the transaction. From UTC, SET TIME ZONE 5.5 gives +05:30 after a
// commit and UTC after a rollback; with SET LOCAL both end in UTC. Does nothing if no zones are
// open.
void Connection::close_transaction_zones(bool committed) {
  if (!transaction_zones_) return;
  TransactionZones zones = std::move(*transaction_zones_);
  transaction_zones_.reset();
  session_zone_ = committed ? std::move(zones.after_commit) : std::move(zones.at_begin);
}

// Opens the transaction and brings the catalog up to date with it before storing it in the slot.
// On an early return the slot, zones and clock are untouched, so a failed BEGIN leaves no
// half-open transaction.
SqlResult<ExecutionResult> Connection::begin(const Statement::Begin& begin) {
  if (!open_transaction_.empty()) return std::unexpected(SqlError::transaction_already_active());
  std::int64_t now = platform::wall_clock_micros();
  if (begin.access_mode == AccessMode::ReadOnly) {
    // The catalog is refreshed from the very snapshot that later statements read, so the two
    // describe the same state.
    auto snapshot = open_snapshot(database_);
    if (auto refreshed = refresh_catalog_for_read(catalog_, database_, *snapshot); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    open_transaction_ = TransactionSlot::read(std::move(snapshot));
  } else {
    auto txn = database_.begin_write();
    if (!txn) return std::unexpected(SqlError::storage(txn.error()));
    if (auto refreshed = refresh_catalog_for_write(catalog_, database_, *txn); !refreshed) {
      // The write transaction is not in the slot yet, so nothing else would end it on this path.
      txn::drop_write_txn(std::move(*txn));
      return std::unexpected(refreshed.error());
    }
    open_transaction_ = TransactionSlot::write(std::move(*txn));
  }
  open_transaction_zones();
  // Uses the time read on entry, before the transaction was opened.
  transaction_clock_ = now;
  return ExecutionResult::ok();
}

// Storage no longer matches the catalog after a failed commit or a rollback: load it
// again, keep the generation growing and carry the TEMP aliases over.
SqlResult<void> Connection::reload_catalog_after_transaction() {
  // The transaction has already ended; a cancelled request must not leave the catalog
  // describing it, so the reload runs with no cancellation flag.
  auto loaded = database_.with_cancellation_scope(nullptr, [&] {
    auto snapshot = open_snapshot(database_);
    return load_catalog(database_.extensions(), *snapshot, snapshot->generation());
  });
  if (!loaded) return std::unexpected(loaded.error());
  Catalog fresh = std::move(*loaded);
  register_system_tables(fresh);
  // The generation must grow even when storage went back to an older one. With 9 in the old
  // catalog and 7 loaded, the result is 10.
  fresh.generation = std::max(fresh.generation, catalog_.generation + 1);
  carry_relation_aliases(catalog_, fresh);
  catalog_ = std::move(fresh);
  return {};
}

// Ends the transaction whatever the outcome: the slot is emptied first, and zones, savepoints and
// clock are closed before the result is looked at. A failed commit therefore needs no ROLLBACK.
SqlResult<ExecutionResult> Connection::commit() {
  TransactionSlot slot = open_transaction_.take();
  if (slot.empty()) return std::unexpected(SqlError::no_active_transaction());
  SqlResult<void> outcome;
  if (slot.write_txn() != nullptr) {
    outcome = commit_owned(std::move(*slot.take_write()));
  } else {
    // A read-only transaction has nothing to store; releasing the snapshot is enough, and outcome
    // keeps its initial success.
    slot.clear();
  }
  // A failed commit counts as a rollback for the zone, which returns to the one in force at BEGIN.
  close_transaction_zones(outcome.has_value());
  savepoints_.clear();
  transaction_clock_.reset();
  if (outcome) return ExecutionResult::ok();
  // The catalog may hold changes that were not stored. If the reload fails too, its error is
  // reported in place of the commit error.
  if (auto reloaded = reload_catalog_after_transaction(); !reloaded) {
    return std::unexpected(reloaded.error());
  }
  return std::unexpected(outcome.error());
}

SqlResult<ExecutionResult> Connection::rollback() {
  TransactionSlot slot = open_transaction_.take();
  if (slot.empty()) return std::unexpected(SqlError::no_active_transaction());
  // Must be read before clear() empties the slot. Only a write transaction can have changed the
  // catalog, so a read-only one skips the reload.
  bool was_write = slot.write_txn() != nullptr;
  slot.clear();
  SqlResult<void> reloaded;
  if (was_write) reloaded = reload_catalog_after_transaction();
  close_transaction_zones(false);
  savepoints_.clear();
  transaction_clock_.reset();
  // A failed reload is reported only after the transaction state has been reset, so the connection
  // is out of the transaction either way.
  if (!reloaded) return std::unexpected(reloaded.error());
  return ExecutionResult::ok();
}

// Records only the name and the zones. The costly copy of storage position and catalog is left to
// materialize_pending_savepoints, so a savepoint with no later change costs almost nothing.
// Duplicate names are allowed and stack up.
SqlResult<ExecutionResult> Connection::savepoint(const Statement::Savepoint& savepoint) {
  if (open_transaction_.write_txn() == nullptr) {
    return std::unexpected(SqlError::no_active_transaction());
  }
  Savepoint entry;
  entry.zone = session_zone_;
  // Kept apart from the session zone because after SET LOCAL the two differ, and ROLLBACK TO must
  // restore both.
  entry.after_commit_zone = transaction_zones_ ? transaction_zones_->after_commit : session_zone_;
  entry.name = savepoint.name;
  savepoints_.push_back(std::move(entry));
  return ExecutionResult::ok();
}

namespace {

// The most recent entry of the name, searched from the top of the stack.
std::optional<std::size_t> find_savepoint(const std::vector<Savepoint>& stack,
                                          std::string_view name) {
  // Counts down with the test before the decrement, so the unsigned index stops at 0 and an empty
  // stack is not entered.
  for (std::size_t i = stack.size(); i-- > 0;) {
    if (stack[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

SqlResult<ExecutionResult> Connection::release_savepoint(
    const Statement::ReleaseSavepoint& release) {
  if (open_transaction_.empty()) return std::unexpected(SqlError::no_active_transaction());
  auto found = find_savepoint(savepoints_, release.name);
  if (!found) return std::unexpected(SqlError::savepoint_not_found(release.name));
  // Drops the found savepoint and all set after it. For the stack a, b, c, RELEASE b leaves just
  // a. The changes themselves stay in the transaction.
  savepoints_.resize(*found);
  return ExecutionResult::ok();
}

// Undoes the changes made since the named savepoint but keeps the savepoint itself, so it can be
// used again.
SqlResult<ExecutionResult> Connection::rollback_to(const Statement::RollbackTo& rollback_to) {
  if (open_transaction_.empty()) return std::unexpected(SqlError::no_active_transaction());
  auto found = find_savepoint(savepoints_, rollback_to.name);
  if (!found) return std::unexpected(SqlError::savepoint_not_found(rollback_to.name));
  Savepoint& entry = savepoints_[*found];
  // No snapshot means nothing has changed since the savepoint was set, so only the later
  // savepoints and the zones need handling.
  if (entry.snapshot) {
    SavepointSnapshot snapshot = std::move(*entry.snapshot);
    // Using the snapshot up makes the savepoint pending again; the next change captures a new one.
    entry.snapshot.reset();
    txn::WriteTxn* write = open_transaction_.write_txn();
    if (write == nullptr) return std::unexpected(SqlError::no_active_transaction());
    if (auto rolled = txn::rollback_to_savepoint(*write, std::move(snapshot.txn_savepoint));
        !rolled) {
      return std::unexpected(SqlError::storage(rolled.error()));
    }
    // Storage has gone back, so the in-memory catalog has to follow or it would describe tables
    // that are no longer there.
    if (auto restored = restore_catalog(catalog_, std::move(snapshot.catalog)); !restored) {
      return std::unexpected(restored.error());
    }
    // Names are appended on creation, so cutting the list to its old length forgets the later TEMP
    // tables. The minimum keeps resize from growing a list that has become shorter.
    temp_tables_.resize(std::min(temp_tables_.size(), snapshot.temp_tables_length));
  }
  // One more than the index, so the named savepoint stays on top. For a, b, c, ROLLBACK TO b
  // leaves a and b.
  savepoints_.resize(*found + 1);
  Savepoint& kept = savepoints_.back();
  session_zone_ = kept.zone;
  if (transaction_zones_) transaction_zones_->after_commit = kept.after_commit_zone;
  return ExecutionResult::ok();
}

// Captures the present state for each savepoint without a snapshot. It has to run before a change
// is made, as a later capture would already contain that change.
SqlResult<void> Connection::materialize_pending_savepoints() {
  std::optional<std::size_t> found;
  for (std::size_t i = savepoints_.size(); i-- > 0;) {
    if (!savepoints_[i].snapshot) {
      found = i;
      break;
    }
  }
  if (!found) return {};
  txn::WriteTxn* write = open_transaction_.write_txn();
  // Without a write transaction there can be no change to undo.
  if (write == nullptr) return {};
  auto txn_savepoint = txn::create_savepoint(*write);
  if (!txn_savepoint) return std::unexpected(SqlError::storage(txn_savepoint.error()));
  auto saved = save_catalog(catalog_);
  if (!saved) return std::unexpected(saved.error());
  std::size_t temp_length = temp_tables_.size();
  // One capture serves every savepoint set since the last change.
  for (std::size_t i = 0; i < *found; ++i) {
    // Savepoints that already have a snapshot keep it, since theirs is from an earlier state.
    if (!savepoints_[i].snapshot) {
      savepoints_[i].snapshot = SavepointSnapshot{*saved, *txn_savepoint, temp_length};
    }
  }
  // The topmost pending entry comes last and takes the originals by move, which saves one copy.
  savepoints_[*found].snapshot =
      SavepointSnapshot{std::move(*saved), std::move(*txn_savepoint), temp_length};
  return {};
}

// Resolves and checks the new zone before touching any state, so a refused change leaves the
// session as it was.
SqlResult<ExecutionResult> Connection::set_time_zone(const Statement::SetTimezone& set) {
  if (set.local && open_transaction_.empty()) {
    return std::unexpected(SqlError::no_active_transaction());
  }
  auto resolved = resolve_zone_setting(set.zone);
  if (!resolved) return std::unexpected(resolved.error());
  // Compares the zones, not their names, so setting an equal zone skips the checks below and is
  // allowed even during legacy recovery.
  bool unchanged = same_zone(resolved->zone, session_zone_.zone);
  if (catalog_.legacy_recovery_reason) {
    if (!unchanged) return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
  } else if (!unchanged) {
    // Stored columns and index entries may have been computed under the current zone; a change
    // would leave them out of step with new results.
    auto dependent = first_zone_dependent_definition(catalog_);
    if (!dependent) return std::unexpected(dependent.error());
    if (*dependent) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "cannot change the session time zone while {} uses session-dependent JSON path "
          "evaluation; rewrite or drop/recreate that definition first",
          **dependent)));
    }
  }
  SessionZone zone;
  zone.name = std::move(resolved->name);
  zone.zone = std::move(resolved->zone);
  session_zone_ = zone;
  // SET LOCAL leaves after_commit alone, which is why its zone is gone once the transaction
  // commits.
  if (!set.local && transaction_zones_) transaction_zones_->after_commit = std::move(zone);
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql

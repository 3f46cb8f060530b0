// How a statement gets its transaction and who owns it: the statement cache lookup,
// the transaction choice, the statement that owns a transaction of its own, the
// compiled-object path, the statement gates and the uncancelled batch.
#include <utility>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/statement_traits.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/ann_commit.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/temp_cleanup_queue.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {

bool is_cancelled(const SharedCancelFlag& flag) {
  return buffer::is_cancelled(flag.get());
}

}  // namespace

// Runs one SQL text from cache lookup to result. A cache hit is taken whatever catalog generation
// it is stamped with, since the parse does not depend on the catalog; run_prepared compares
// generations before it uses the compiled object. When the choice is Read or Write, the
// transaction is opened here and run_autocommit finishes it around run_prepared.
SqlResult<ExecutionResult> Connection::execute_cached(std::string_view sql,
                                                      std::span<const Value> params) {
  PreparedStatement prepared;
  if (StatementCacheEntry* entry = statement_cache_.lookup(sql)) {
    prepared = PreparedStatement{entry->statement.get(),    nullptr,
                                 entry->catalog_generation, entry->parameter_count,
                                 entry->compiled.get(),     sql};
  } else {
    auto compiled = compile_cached(sql);
    if (!compiled) return std::unexpected(compiled.error());
    prepared = std::move(*compiled);
  }
  // Checked before a transaction is chosen, so a text with two parameters run with one value fails
  // without opening anything.
  if (prepared.parameter_count != params.size()) {
    return std::unexpected(
        SqlError::parameter_count_mismatch(prepared.parameter_count, params.size()));
  }
  const Statement& statement = *prepared.statement;
  TransactionChoice choice = choose_transaction(statement);
  if (choice == TransactionChoice::Concurrent) {
    if (auto refreshed = refresh_for_concurrent_statement(); !refreshed) {
      return std::unexpected(refreshed.error());
    }
  }
  if (choice == TransactionChoice::Current || choice == TransactionChoice::Concurrent) {
    return run_prepared(prepared, params);
  }
  auto copy = open_own_transaction(choice);
  if (!copy) return std::unexpected(copy.error());
  return run_autocommit(statement, std::move(*copy),
                        [&] { return run_prepared(prepared, params); });
}

// Returns the cached parse when its stamp matches the current generation. Otherwise it parses the
// text again, and the insert replaces an older entry together with its compiled object. The result
// shares ownership of the statement, which is what keeps a kind that is not cached, such as CREATE
// TABLE, alive while it runs.
SqlResult<Connection::PreparedStatement> Connection::compile_cached(std::string_view sql) {
  std::uint64_t generation = catalog_.generation;
  if (StatementCacheEntry* entry = statement_cache_.lookup(sql);
      entry && entry->catalog_generation == generation) {
    return PreparedStatement{entry->statement.get(),    entry->statement,
                             entry->catalog_generation, entry->parameter_count,
                             entry->compiled.get(),     sql};
  }
  auto parsed = parse_statement(sql, false);
  if (!parsed) return std::unexpected(parsed.error());
  auto statement = std::make_shared<const Statement>(std::move(*parsed));
  std::uint64_t count = statement_parameter_count(*statement);
  if (is_cacheable_kind(statement->kind())) {
    statement_cache_.insert(
        sql, StatementCacheEntry{statement, generation, count, nullptr, InsertFastPath::Unknown});
  }
  // The plain pointer is taken while the shared one still owns the statement; the next line moves
  // that owner into the result.
  const Statement* parsed_statement = statement.get();
  return PreparedStatement{parsed_statement, std::move(statement), generation, count, nullptr, sql};
}

Connection::TransactionChoice Connection::choose_transaction(const Statement& statement) const {
  // An open transaction decides before the statement kind is looked at, so CREATE INDEX inside
  // BEGIN runs in that transaction and not on the snapshot road. It also makes a second call
  // during the same run answer Current, once the statement's own transaction sits in the slot.
  if (!open_transaction_.empty() || is_session_control(statement.kind())) {
    return TransactionChoice::Current;
  }
  // Both read on a snapshot before they take the write transaction.
  if (statement.kind() == Statement::Kind::CreateIndex) return TransactionChoice::Concurrent;
  if (const auto* refresh = statement.get_if<RefreshMatviewStmt>();
      refresh && refresh->concurrently) {
    return TransactionChoice::Concurrent;
  }
  return statement_changes_data(statement) ? TransactionChoice::Write : TransactionChoice::Read;
}

// Opens the transaction and brings the catalog up to date with it before putting it in the slot,
// so on failure the slot is still empty. For a write, the optional copy is the catalog to restore
// if the statement fails; a read returns none.
SqlResult<std::optional<SavedCatalog>> Connection::open_own_transaction(TransactionChoice choice) {
  if (choice == TransactionChoice::Write) {
    auto txn = database_.begin_write();
    if (!txn) return std::unexpected(SqlError::storage(txn.error()));
    auto copy = refresh_catalog_for_write(catalog_, database_, *txn);
    if (!copy) {
      // The transaction is not in the slot yet, so it has to be dropped here; clearing the slot
      // would not reach it.
      txn::drop_write_txn(std::move(*txn));
      return std::unexpected(copy.error());
    }
    open_transaction_.hold(std::move(*txn));
    return std::move(*copy);
  }
  auto snapshot = open_snapshot(database_);
  if (auto refreshed = refresh_catalog_for_read(catalog_, database_, *snapshot); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  open_transaction_.hold(std::move(snapshot));
  return std::optional<SavedCatalog>{};
}

// The snapshot serves just to bring the catalog up to date and ends with this call. The statement
// itself later opens another one for its long reading.
SqlResult<void> Connection::refresh_for_concurrent_statement() {
  auto snapshot = open_snapshot(database_);
  return refresh_catalog_for_read(catalog_, database_, *snapshot);
}

// Takes the transaction over and finishes it on each path, dropping it when the foreign-key checks
// fail. Its callers have already emptied the slot, so the work here has to use the transaction
// passed in. A failure leaves the catalog for the caller to restore.
SqlResult<void> Connection::commit_owned(txn::WriteTxn txn) {
  if (auto checked = handlers_.check_deferred_foreign_keys(txn, *this); !checked) {
    txn::drop_write_txn(std::move(txn));
    return std::unexpected(checked.error());
  }
  // Read before the commit, which moves the transaction away.
  std::uint64_t manager_id = txn.manager != nullptr ? txn.manager->manager_id : 0;
  auto committed = commit_with_ann_bookkeeping(catalog_, std::move(txn));
  if (!committed) return std::unexpected(committed.error());
  // A catalog checked against this very transaction stays current past its commit.
  if (catalog_.manager_id == manager_id && catalog_.validation &&
      catalog_.validation->validated_generation == catalog_.generation) {
    catalog_.validation->validated_commit = *committed;
  }
  return {};
}

// Runs a statement that owns the transaction in the slot: it saves what a failure must undo, runs,
// then commits a write or ends a read. A failed run and a failed commit share one undo path. The
// slot must be filled on entry, and it is empty on return.
SqlResult<ExecutionResult> Connection::run_autocommit(const Statement& statement,
                                                      std::optional<SavedCatalog> refresh_copy,
                                                      const Runner& run) {
  std::optional<SavedCatalog> saved = std::move(refresh_copy);
  std::optional<AnnBookkeeping> ann_copy;
  std::size_t temp_length = temp_tables_.size();
  bool ran = false;
  // One named result on every path, built where it is returned.
  SqlResult<ExecutionResult> result = [&]() -> SqlResult<ExecutionResult> {
    // The refresh may already have handed over a copy, which is older than one taken now and is
    // the state to return to, so DDL saves the catalog only when there is none.
    if (!saved && is_ddl_statement(statement)) {
      auto copy = save_catalog(catalog_);
      if (!copy) return std::unexpected(copy.error());
      saved = std::move(*copy);
    }
    // Without a full copy, a write still saves the ANN bookkeeping, which is all that is put back
    // for it on failure. A read skips both copies.
    if (!saved && open_transaction_.write_txn() != nullptr) {
      auto copy = clone_ann_bookkeeping(catalog_);
      if (!copy) return std::unexpected(copy.error());
      ann_copy = std::move(*copy);
    }
    ran = true;
    autocommit_running_ = true;
    return run();
  }();
  // Reached when taking a copy failed. Both copies are attempted only while nothing is saved, so
  // there is nothing to restore and dropping the transaction is enough.
  if (!ran) {
    open_transaction_.clear();
    return result;
  }
  autocommit_running_ = false;

  // Each way out leaves the slot empty before the commit or the restore runs.
  if (result) {
    if (open_transaction_.write_txn() != nullptr) {
      // A failed commit turns the result into an error, which leads into the undo below just as a
      // failed run does.
      if (auto committed = commit_owned(std::move(*open_transaction_.take_write())); !committed) {
        result = std::unexpected(committed.error());
      }
    } else if (open_transaction_.read_txn() != nullptr) {
      open_transaction_.clear();
    } else {
      result = std::unexpected(
          internal_error("internal error: entered unreachable code: statement owns its "
                         "transaction"));
    }
  }
  if (!result) {
    // Drops a transaction the run left open before the catalog goes back. After a failed commit
    // the slot is already empty.
    open_transaction_.clear();
    if (saved) {
      (void)restore_catalog(catalog_, std::move(*saved));
    } else if (ann_copy) {
      (void)install_ann_bookkeeping(catalog_, std::move(*ann_copy));
    }
    // Cuts off the temp tables this statement added: with 2 on entry and 3 now, the list returns
    // to 2. The minimum keeps resize from growing a list that became shorter during the run.
    temp_tables_.resize(std::min(temp_tables_.size(), temp_length));
  }
  run_deferred_temp_drops(database_);
  return result;
}

// Uses the compiled object if it fits the current catalog, builds one if it does not, and falls
// back to run_statement when the statement has no compiled form. The local shared pointer keeps a
// newly built object alive for this run, even if its cache entry is evicted meanwhile.
SqlResult<ExecutionResult> Connection::run_prepared(const PreparedStatement& prepared,
                                                    std::span<const Value> params) {
  const Statement& statement = *prepared.statement;
  const CompiledStatement* compiled = nullptr;
  std::shared_ptr<const CompiledStatement> fresh;
  // A compiled object holds for one catalog generation. With an entry stamped 4 and the catalog at
  // 5, the statement is compiled again, the entry is stamped 5, and the next run at 5 takes the
  // stored object. When compiling gives nothing the entry is not touched, so the next run tries
  // again.
  if (prepared.compiled && prepared.generation == catalog_.generation) {
    compiled = prepared.compiled;
  } else {
    fresh = handlers_.compile_statement(*this, statement);
    compiled = fresh.get();
    if (fresh) {
      if (StatementCacheEntry* entry = statement_cache_.lookup(prepared.sql)) {
        if (entry->catalog_generation != catalog_.generation) {
          // What the INSERT fast path learned belongs to the old generation and has to be found
          // out anew.
          entry->insert_fast_path = InsertFastPath::Unknown;
        }
        entry->catalog_generation = catalog_.generation;
        entry->compiled = fresh;
      }
    }
  }
  // run_statement chooses a transaction again, but one opened by execute_cached is already in the
  // slot, so the choice is Current and no second one is opened.
  if (!compiled) return run_statement(statement, params);
  return run_with_gates(statement, params, [&]() -> SqlResult<ExecutionResult> {
    if (compiled->runs_without_statement_context()) {
      // Installed only if the run falls back to the general executor, which reads it.
      deferred_context_ = DeferredContext{compiled->is_clock_free()};
      struct Clear {
        std::optional<DeferredContext>& deferred;
        ~Clear() { deferred.reset(); }
      } clear{deferred_context_};
      return run_compiled_routed(statement, *compiled, params);
    }
    std::int64_t now = statement_start_clock(compiled->is_clock_free());
    // With no transaction clock set, both clocks get the same reading: now = 1000 gives 1000 for
    // the statement and 1000 for the transaction.
    return with_statement_context(now, transaction_clock_.value_or(now), params, [&] {
      return run_compiled_routed(statement, *compiled, params);
    });
  });
}

std::int64_t Connection::statement_start_clock(bool clock_free) const {
  // A clock-free statement reads no clock, so inside a transaction it takes the
  // transaction's instead of asking the system for the time.
  if (clock_free && transaction_clock_) return *transaction_clock_;
  return platform::wall_clock_micros();
}

// Installs the context that run_prepared put off, for the length of the body. With nothing put
// off, the context is already in place and the body runs directly.
SqlResult<ExecutionResult> Connection::in_statement_context(std::span<const Value> params,
                                                            Runner body) {
  if (!deferred_context_) return body();
  DeferredContext deferred = *deferred_context_;
  // Emptied while the body runs, so a nested call does not install the context twice. It is set
  // again afterwards, so that another fallback in the same run still gets its context.
  deferred_context_.reset();
  std::int64_t now = statement_start_clock(deferred.clock_free);
  auto result = with_statement_context(now, transaction_clock_.value_or(now), params, body);
  deferred_context_ = deferred;
  return result;
}

// Sends a compiled run to the handler by the kind of transaction in the slot. Without a write
// transaction there are no savepoints to materialize and no changes to watch.
SqlResult<ExecutionResult> Connection::run_compiled_routed(const Statement& statement,
                                                           const CompiledStatement& compiled,
                                                           std::span<const Value> params) {
  txn::WriteTxn* write = open_transaction_.write_txn();
  if (write == nullptr) return handlers_.run_compiled(*this, statement, compiled, params);
  // Pending savepoints must become real before the first change, or the change could not be rolled
  // back to them. A statement that changes nothing leaves them pending.
  if (statement_changes_data(statement)) {
    if (auto ready = materialize_pending_savepoints(); !ready) {
      return std::unexpected(ready.error());
    }
  }
  // In an explicit transaction the gates around this run have refused a poisoned or
  // cancelled transaction and watch the change counter; only a statement's own
  // transaction is checked here.
  if (!autocommit_running_) return handlers_.run_compiled(*this, statement, compiled, params);
  return run_compiled_in_own(*write, statement, compiled, params);
}

SqlResult<ExecutionResult> Connection::run_compiled_in_own(txn::WriteTxn& write,
                                                           const Statement& statement,
                                                           const CompiledStatement& compiled,
                                                           std::span<const Value> params) {
  // Taken before the run so that note_failed_change can tell whether the failed statement had
  // already moved the counter.
  std::uint64_t changes_before = write.change_count;
  // One named result on every path, built where it is returned.
  SqlResult<ExecutionResult> result = [&]() -> SqlResult<ExecutionResult> {
    if (auto poisoned = failure_state_error(write))
      return std::unexpected(SqlError::storage(*poisoned));
    if (write.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    return handlers_.run_compiled(*this, statement, compiled, params);
  }();
  // A statement that finished commits even when cancellation came after its last poll,
  // as the general path's does; only inside an explicit transaction do the gates turn
  // such a finish into the cancellation.
  if (!result) note_failed_change(write, changes_before, result.error());
  return result;
}

// The general path, for statements without a compiled object. It makes the same choice as
// execute_cached, but here the gates go inside run_autocommit, so a refusal by a gate also ends
// the transaction and restores the catalog.
SqlResult<ExecutionResult> Connection::run_statement(const Statement& statement,
                                                     std::span<const Value> params) {
  auto in_context = [&] { return run_in_statement_context(statement, params); };
  TransactionChoice choice = choose_transaction(statement);
  if (choice == TransactionChoice::Concurrent) {
    if (auto refreshed = refresh_for_concurrent_statement(); !refreshed) {
      return std::unexpected(refreshed.error());
    }
  }
  if (choice == TransactionChoice::Current || choice == TransactionChoice::Concurrent) {
    return run_with_gates(statement, params, in_context);
  }
  auto copy = open_own_transaction(choice);
  if (!copy) return std::unexpected(copy.error());
  return run_autocommit(statement, std::move(*copy),
                        [&] { return run_with_gates(statement, params, in_context); });
}

// Wraps a run in the checks before and after it. The first part can refuse the statement, in which
// case the body has not run and the result is returned as it is. The second part turns a late
// cancellation into an error and records a failure that followed a change. Statements that end a
// transaction skip the poison and cancellation checks, so a ROLLBACK can still close a poisoned or
// cancelled transaction.
SqlResult<ExecutionResult> Connection::run_with_gates(const Statement& statement,
                                                      std::span<const Value>, const Runner& body,
                                                      std::uint64_t* changes_baseline) {
  bool ending = is_transaction_ending(statement.kind());
  SharedCancelFlag flag;
  bool explicit_transaction = false;
  std::optional<std::uint64_t> changes_before;
  std::optional<std::pair<SessionZone, std::optional<TransactionZones>>> zones_before;
  bool ran = false;
  // One named result on every path, built where it is returned.
  SqlResult<ExecutionResult> result = [&]() -> SqlResult<ExecutionResult> {
    if (catalog_.legacy_recovery_reason && !legacy_recovery_admits(statement)) {
      return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
    }
    run_deferred_temp_drops(database_);
    flag = database_.current_cancellation();
    if (txn::WriteTxn* write = open_transaction_.write_txn(); write && !ending) {
      if (auto poisoned = failure_state_error(*write))
        return std::unexpected(SqlError::storage(*poisoned));
    }
    // Handed over only when it changed, sparing a shared count update per statement.
    if (txn::WriteTxn* write = open_transaction_.write_txn(); write && write->cancel != flag) {
      write->cancel = flag;
    }
    if (txn::ReadTxn* read = open_transaction_.read_txn(); read && read->cancel() != flag.get()) {
      read->set_cancel(flag);
    }
    if (!ending && is_cancelled(flag))
      return std::unexpected(SqlError::storage(StorageError::interrupted()));

    // Decided before the body, which may open or close a transaction. BEGIN starts with an empty
    // slot and so does not count as running inside the transaction it opens.
    explicit_transaction = !open_transaction_.empty() && !autocommit_running_;
    if (txn::WriteTxn* write = open_transaction_.write_txn();
        write && !autocommit_running_ && !ending) {
      // Every statement is watched, reading ones too: whatever moved the counter and then
      // failed leaves the transaction poisoned.
      changes_before = write->change_count;
      // The caller's slot is filled here and read again after the body, so a body that moves it
      // forward changes which changes count as its own.
      if (changes_baseline != nullptr) *changes_baseline = *changes_before;
    }
    // SET TIMEZONE changes connection state that no storage rollback would undo, so the old zones
    // are kept in case the statement ends as cancelled.
    if (explicit_transaction && statement.kind() == Statement::Kind::SetTimezone) {
      zones_before.emplace(session_zone_, transaction_zones_);
    }
    ran = true;
    return body();
  }();
  if (!ran) return result;

  // The transaction's own flag, which a run may have been handed in place of this one.
  txn::WriteTxn* write_after = open_transaction_.write_txn();
  bool cancelled = write_after != nullptr ? write_after->cancelled() : is_cancelled(flag);
  // Must come before the check below: a statement that finished but was cancelled becomes a
  // failure here, and if it moved the change counter that failure has to be noted as well.
  if (result && explicit_transaction && !ending && cancelled) {
    result = std::unexpected(SqlError::storage(StorageError::interrupted()));
    if (zones_before) {
      session_zone_ = std::move(zones_before->first);
      transaction_zones_ = std::move(zones_before->second);
    }
  }
  if (changes_before && !result) {
    // Asked for again because the body may have ended the transaction, and then there is nothing
    // left to mark.
    if (txn::WriteTxn* write = open_transaction_.write_txn()) {
      note_failed_change(*write, changes_baseline != nullptr ? *changes_baseline : *changes_before,
                         result.error());
    }
  }
  run_deferred_temp_drops(database_);
  return result;
}

// Resets what the connection keeps for the length of a transaction. The batch below calls it once
// the slot is empty, after a commit as well as after a failure, and the flag tells the zones which
// of the two it was.
void Connection::end_transaction_bookkeeping(bool committed) {
  close_transaction_zones(committed);
  savepoints_.clear();
  transaction_clock_.reset();
  run_deferred_temp_drops(database_);
}

// Runs the statements in order in one write transaction and returns their results, or the first
// error with nothing committed. There must be at least as many items as statements, because item i
// supplies the parameters of statement i. The slot is overwritten, so no transaction may be open
// on entry.
SqlResult<std::vector<ExecutionResult>> Connection::run_uncancelled_batch(
    std::span<const std::shared_ptr<const Statement>> statements,
    std::span<const BatchItem> items) {
  auto txn = database_.begin_write();
  if (!txn) return std::unexpected(SqlError::storage(txn.error()));
  txn->cancel = nullptr;
  auto copy = refresh_catalog_for_write(catalog_, database_, *txn);
  if (!copy) {
    txn::drop_write_txn(std::move(*txn));
    return std::unexpected(copy.error());
  }
  // Restores the catalog if the refresh handed over a copy. It moves the copy out, so each path
  // calls it at most once, after the transaction has been dropped or its commit has failed.
  auto put_back = [&] {
    if (*copy) (void)restore_catalog(catalog_, std::move(**copy));
  };
  if (catalog_.legacy_recovery_reason) {
    txn::drop_write_txn(std::move(*txn));
    // The error is built first because put_back replaces the catalog that holds the reason.
    SqlError error = legacy_recovery_error(*catalog_.legacy_recovery_reason);
    put_back();
    return std::unexpected(error);
  }
  std::int64_t now = platform::wall_clock_micros();
  open_transaction_ = TransactionSlot::write(std::move(*txn));
  transaction_zones_ = TransactionZones{session_zone_, session_zone_};
  // One clock for the whole batch: run_in_statement_context takes it as the transaction clock of
  // each statement, while the statement clock is read afresh each time.
  transaction_clock_ = now;

  std::vector<ExecutionResult> results;
  results.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // Goes around run_with_gates on purpose of the flag: the gates would put the database's
    // current cancel flag into the transaction, where it was set to null above.
    auto result = run_in_statement_context(*statements[i], items[i].params);
    if (!result) {
      open_transaction_.clear();
      end_transaction_bookkeeping(false);
      put_back();
      return std::unexpected(result.error());
    }
    results.push_back(std::move(*result));
  }
  TransactionSlot owned = open_transaction_.take();
  SqlResult<void> outcome;
  // A statement of the batch may have ended the transaction itself. Then there is nothing to
  // commit, and the batch reports that no transaction is active.
  if (owned.write_txn() == nullptr) {
    owned.clear();
    outcome = std::unexpected(SqlError::no_active_transaction());
  } else {
    outcome = commit_owned(std::move(*owned.take_write()));
  }
  end_transaction_bookkeeping(outcome.has_value());
  if (!outcome) {
    put_back();
    return std::unexpected(outcome.error());
  }
  return results;
}

}  // namespace keldorn::sql

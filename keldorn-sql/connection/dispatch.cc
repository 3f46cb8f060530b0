// Statement dispatch: which transaction each statement kind runs in, which checks come
// first, and the handler it reaches. CREATE TEMP TABLE and the TEMP alias of a dropped
// table are handled here; transaction control goes to its own file before any routing.
#include <fmt/format.h>

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/statement_traits.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/schema/ann_commit.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/temp_cleanup_queue.h"
#include "keldorn-sql/schema/transition_scopes.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

// The bare wording is for callers that already know the statement writes: the TEMP branch of
// dispatch_statement and the write kinds listed in execute_in_read_transaction. The overload below
// falls back to it for everything but an EXPLAIN.
SqlError refused_in_read_only() {
  return SqlError::unsupported("cannot execute mutating statement inside a read-only transaction");
}

// An EXPLAIN ANALYZE would run its statement: it is refused under its own text.
SqlError refused_in_read_only(const Statement& statement) {
  if (statement.kind() == Statement::Kind::Explain) {
    return SqlError::unsupported(
        "EXPLAIN ANALYZE of a mutating statement inside a read-only transaction");
  }
  return refused_in_read_only();
}

}  // namespace

// Sorts by kind before any transaction is chosen. Control kinds leave at once, CREATE TABLE and
// DROP TABLE get alias handling around the routing, index creation and concurrent refresh may
// start from a snapshot, and the rest go straight to route_statement.
SqlResult<ExecutionResult> Connection::dispatch_statement(const Statement& statement,
                                                          std::span<const Value> params) {
  using K = Statement::Kind;
  switch (statement.kind()) {
    case K::Begin:
    case K::Commit:
    case K::Rollback:
    case K::Savepoint:
    case K::ReleaseSavepoint:
    case K::RollbackTo:
    case K::SetTimezone:
      return run_session_control(statement);
    case K::CreateTable: {
      const auto& create = *statement.get_if<CreateTableStmt>();
      // Refused before the TEMP steps, whose own copy carries an internal name.
      if (is_reserved_relation_name(create.name)) {
        return std::unexpected(reserved_relation_name_error(create.name));
      }
      if (!create.temporary) return route_statement(statement, params);
      // A TEMP table does not pass through route_statement, so the read-only refusal is repeated
      // here. Without it create_temp_table would find no write transaction and start an autocommit
      // write while the read transaction is still open.
      if (open_transaction_.read_txn() != nullptr) return std::unexpected(refused_in_read_only());
      return create_temp_table(create, params);
    }
    case K::DropTable: {
      auto result = route_statement(statement, params);
      // The alias goes only once the drop has succeeded, so a failed DROP keeps the temp name
      // usable. For an ordinary table there is no alias to find and the empty answer is ignored.
      if (result) (void)remove_temp_alias(statement.get_if<DropTableStmt>()->name);
      return result;
    }
    case K::CreateIndex:
      // The snapshot route is taken only when no transaction is open. Inside one, the index is
      // built by the ordinary write handler, within that transaction.
      if (open_transaction_.empty()) return create_index_from_snapshot(statement);
      return route_statement(statement, params);
    case K::RefreshMaterializedView:
      // Both conditions are needed: a concurrent refresh inside an open transaction, or a plain
      // refresh anywhere, is routed like any other statement.
      if (open_transaction_.empty() && statement.get_if<RefreshMatviewStmt>()->concurrently) {
        return refresh_from_snapshot(statement);
      }
      return route_statement(statement, params);
    case K::DropIndex:
    case K::CreateView:
    case K::DropView:
    case K::CreateMaterializedView:
    case K::DropMaterializedView:
    case K::Reindex:
    case K::CreateTrigger:
    case K::DropTrigger:
    case K::AlterTable:
    case K::Insert:
    case K::Select:
    case K::Update:
    case K::Delete:
    case K::Truncate:
    case K::Explain:
      return route_statement(statement, params);
  }
  // Reached only when a kind has no case above. The switch has no default label, so a compiler can
  // warn about a newly added kind, and this return keeps control from running off the end of the
  // function.
  return std::unexpected(internal_error("statement kind outside the dispatch table"));
}

// Chooses among three ways to run: in the open write transaction, in the open read transaction,
// or, with neither, in a transaction made for this statement alone by execute_autocommit.
SqlResult<ExecutionResult> Connection::route_statement(const Statement& statement,
                                                       std::span<const Value> params) {
  txn::WriteTxn* write = open_transaction_.write_txn();
  txn::ReadTxn* read = open_transaction_.read_txn();
  // An INSERT in an open write transaction goes directly to execute_insert, ahead of the
  // classification below. It therefore has to materialize the pending savepoints itself, as the
  // general path does for other changing statements.
  if (write != nullptr && statement.kind() == Statement::Kind::Insert) {
    if (auto ready = materialize_pending_savepoints(); !ready) {
      return std::unexpected(ready.error());
    }
    return execute_insert(*write, *statement.get_if<InsertStmt>(), params);
  }
  bool changes = statement_changes_data(statement);
  if (read != nullptr && changes) return std::unexpected(refused_in_read_only(statement));
  if (write != nullptr) {
    // Savepoints are materialized only ahead of a statement that changes data. After SAVEPOINT,
    // SELECT, UPDATE, the SELECT leaves the savepoint pending and the UPDATE materializes it
    // before running.
    if (changes) {
      if (auto ready = materialize_pending_savepoints(); !ready) {
        return std::unexpected(ready.error());
      }
    }
    return execute_in_write_transaction(*write, statement, params);
  }
  if (read != nullptr) return execute_in_read_transaction(*read, statement);
  return execute_autocommit(statement, params);
}

// Looks the lowered name up among transition bindings, materialized views, aliases and tables.
// Plain views are not covered, so a caller that cares about them must ask get_view as well.
bool Connection::relation_name_in_use(std::string_view name) const {
  std::string lowered = base::ascii_lower(name);
  return find_transition_binding(lowered).has_value() || catalog_.matviews.contains(lowered) ||
         catalog_.relation_aliases.contains(lowered) || catalog_.tables.contains(lowered);
}

void Connection::register_temp_alias(std::string_view name, std::string storage_name) {
  catalog_.relation_aliases.insert_or_assign(base::ascii_lower(name), std::move(storage_name));
  // Cached statements remember the generation they were compiled under, and run_sets_apart
  // declines an entry whose number differs. Raising it here, say from 4 to 5, keeps a text
  // compiled before the alias changed off that path.
  ++catalog_.generation;
}

// Gives back the storage name the alias led to. When there is no such alias it returns nothing and
// leaves the generation alone, so dropping an ordinary table does not age the cache through this
// call.
std::optional<std::string> Connection::remove_temp_alias(std::string_view name) {
  auto found = catalog_.relation_aliases.find(base::ascii_lower(name));
  if (found == catalog_.relation_aliases.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry and makes the iterator invalid.
  std::string storage_name = std::move(found->second);
  catalog_.relation_aliases.erase(found);
  ++catalog_.generation;
  return storage_name;
}

// A temp table is stored as an ordinary table under an internal name, with an alias from the
// user's name to it. Name checks use the user's name, the CREATE runs under the internal one, and
// the alias is registered last.
SqlResult<ExecutionResult> Connection::create_temp_table(const CreateTableStmt& create,
                                                         std::span<const Value> params) {
  std::string lowered = base::ascii_lower(create.name);
  // The connection id keeps equal names of different connections apart: "Foo" becomes __temp_7_foo
  // on connection 7 and __temp_8_foo on connection 8.
  std::string storage_name = fmt::format("__temp_{}_{}", connection_id_, lowered);
  // A view of the name would hide the table from every query.
  if (get_view(catalog_, lowered) != nullptr) {
    return std::unexpected(SqlError::view_already_exists(create.name));
  }
  if (relation_name_in_use(lowered)) {
    // IF NOT EXISTS accepts any relation found by the check, not just a table, and creates
    // nothing. A view was already refused above, even with IF NOT EXISTS.
    if (create.if_not_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::table_already_exists(create.name));
  }
  txn::WriteTxn* write = open_transaction_.write_txn();
  if (write != nullptr) {
    // This path calls execute_in_write_transaction directly, skipping the savepoint step in
    // route_statement, so the step is done here before the table is created.
    if (auto ready = materialize_pending_savepoints(); !ready) {
      return std::unexpected(ready.error());
    }
  }
  CreateTableStmt copy = create;
  copy.name = storage_name;
  // With the flag cleared on the copy, what runs is a plain CREATE TABLE under the storage name.
  // The caller's statement stays untouched.
  copy.temporary = false;
  Statement stored{std::move(copy)};
  auto result = write != nullptr ? execute_in_write_transaction(*write, stored, params)
                                 : execute_autocommit(stored, params);
  if (!result) return result;
  // The alias takes a copy of the storage name and the list then takes the string itself. In the
  // other order the alias would be given a moved-from string. A failed CREATE has returned above
  // and leaves neither behind.
  register_temp_alias(lowered, storage_name);
  temp_tables_.push_back(std::move(storage_name));
  return result;
}

// Runs the handler behind the gates and neither commits nor drops: the transaction stays with
// whoever opened it.
SqlResult<ExecutionResult> Connection::execute_in_write_transaction(txn::WriteTxn& txn,
                                                                    const Statement& statement,
                                                                    std::span<const Value> params) {
  return gated_write(txn, statement, [&](txn::WriteTxn& write) {
    return run_write_handler(write, statement, params);
  });
}

// The gates shared by explicit and autocommit writes. Legacy recovery, an earlier failure and
// cancellation are checked in that order, and a refusal returns before the step runs, so it is not
// noted as a failed change.
SqlResult<ExecutionResult> Connection::gated_write(txn::WriteTxn& txn, const Statement& statement,
                                                   const WriteStep& step) {
  if (catalog_.legacy_recovery_reason && !legacy_recovery_admits(statement)) {
    return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
  }
  if (auto poisoned = failure_state_error(txn)) {
    return std::unexpected(SqlError::storage(*poisoned));
  }
  if (txn.cancelled()) return std::unexpected(interrupted_error());
  // Read before the step so that note_failed_change can tell whether the failed statement wrote
  // anything: 10 before and 10 after means nothing was counted, 10 and 12 means two changes were.
  std::uint64_t changes_before = txn.change_count;
  auto result = step(txn);
  if (result && is_ddl_statement(statement)) {
    // DDL may have altered what the in-memory catalog refers to, so its handles are reread from
    // the same transaction. A failed reread turns the finished statement into a failure, which is
    // then noted and, in autocommit, dropped instead of committed.
    if (auto reread = refresh_catalog_handles(catalog_, txn); !reread) {
      result = std::unexpected(reread.error());
    }
  }
  // Cancellation after the statement's last poll does not undo a finished statement here:
  // its own transaction commits, and an explicit one is turned by the gates.
  if (!result) {
    note_failed_change(txn, changes_before, result.error());
  }
  return result;
}

// The kind decides which alternative the statement holds, so each get_if result is dereferenced
// without a test; a case must name the type that belongs to its kind. Only INSERT and EXPLAIN are
// passed the parameters.
SqlResult<ExecutionResult> Connection::run_write_handler(txn::WriteTxn& txn,
                                                         const Statement& statement,
                                                         std::span<const Value> params) {
  using K = Statement::Kind;
  const StatementHandlers& h = handlers_;
  switch (statement.kind()) {
    case K::CreateTable:
      return h.create_table(txn, *this, *statement.get_if<CreateTableStmt>());
    case K::DropTable:
      return h.drop_table(txn, *this, *statement.get_if<DropTableStmt>());
    case K::CreateIndex:
      // The null stands in the place of index entries gathered beforehand on a snapshot; this
      // route has none.
      return h.create_index(txn, *this, *statement.get_if<CreateIndexStmt>(), nullptr);
    case K::DropIndex:
      return h.drop_index(txn, *this, *statement.get_if<DropIndexStmt>());
    case K::CreateView:
      return h.create_view(txn, *this, *statement.get_if<CreateViewStmt>());
    case K::DropView:
      return h.drop_view(txn, *this, *statement.get_if<DropViewStmt>());
    case K::CreateMaterializedView:
      return h.create_materialized_view(txn, *this, *statement.get_if<CreateMatviewStmt>());
    case K::RefreshMaterializedView:
      return h.refresh_materialized_view(txn, *this, *statement.get_if<RefreshMatviewStmt>());
    case K::DropMaterializedView:
      return h.drop_materialized_view(txn, *this, *statement.get_if<DropMatviewStmt>());
    case K::Reindex:
      return h.reindex(txn, *this, *statement.get_if<ReindexTarget>());
    case K::CreateTrigger:
      return h.create_trigger(txn, *this, *statement.get_if<CreateTriggerStmt>());
    case K::DropTrigger:
      return h.drop_trigger(txn, *this, *statement.get_if<DropTriggerStmt>());
    case K::AlterTable:
      return h.alter_table(txn, *this, *statement.get_if<AlterTableStmt>());
    case K::Insert:
      return execute_insert(txn, *statement.get_if<InsertStmt>(), params);
    case K::Select:
      // A SELECT here reads through the write transaction itself, not through a separate snapshot.
      return h.query_fresh(txn, *this, *statement.get_if<SelectQuery>());
    case K::Update:
      return h.update(txn, *this, *statement.get_if<UpdateStmt>());
    case K::Delete:
      return h.delete_rows(txn, *this, *statement.get_if<DeleteStmt>());
    case K::Truncate:
      return h.truncate(txn, *this, *statement.get_if<TruncateStmt>());
    case K::Explain:
      return explain_in_write(txn, *statement.get_if<Statement::Explain>(), params);
    // dispatch_statement sends these kinds to run_session_control, so they are not expected here.
    // They are listed to keep the switch complete.
    case K::Begin:
    case K::Commit:
    case K::Rollback:
    case K::Savepoint:
    case K::ReleaseSavepoint:
    case K::RollbackTo:
    case K::SetTimezone:
      return std::unexpected(SqlError::unsupported("nested transaction control"));
  }
  return std::unexpected(internal_error("statement kind outside the write handlers"));
}

SqlResult<ExecutionResult> Connection::execute_autocommit(const Statement& statement,
                                                          std::span<const Value> params) {
  // Polled before any transaction is opened, so a statement already cancelled takes neither a
  // snapshot nor a write transaction.
  if (buffer::is_cancelled(database_.current_cancellation().get())) {
    return std::unexpected(interrupted_error());
  }
  if (!statement_changes_data(statement)) {
    auto snapshot = open_snapshot(database_);
    // The catalog is brought up to date from the very snapshot the statement will read, so that
    // names and rows come from the same state.
    if (auto refreshed = refresh_catalog_for_read(catalog_, database_, *snapshot); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    return execute_in_read_transaction(*snapshot, statement);
  }
  return autocommit_write(
      statement, [&](txn::WriteTxn& txn) { return run_write_handler(txn, statement, params); });
}

// Owns its transaction from start to finish: once begun, it is either committed or dropped on each
// path out. The in-memory catalog is not part of that transaction, so copies are taken before the
// step and put back on failure.
SqlResult<ExecutionResult> Connection::autocommit_write(const Statement& statement,
                                                        const WriteStep& step) {
  auto txn = database_.begin_write();
  if (!txn) return std::unexpected(SqlError::storage(txn.error()));
  auto refresh_copy = refresh_catalog_for_write(catalog_, database_, *txn);
  if (!refresh_copy) {
    txn::drop_write_txn(std::move(*txn));
    return std::unexpected(refresh_copy.error());
  }
  std::optional<SavedCatalog> rollback_copy = std::move(*refresh_copy);
  // The refresh may already have yielded a full copy. If not, one is saved only for DDL; other
  // writes do without it and rely on the smaller copy below.
  if (!rollback_copy && is_ddl_statement(statement)) {
    auto saved = save_catalog(catalog_);
    if (!saved) {
      txn::drop_write_txn(std::move(*txn));
      return std::unexpected(saved.error());
    }
    rollback_copy = std::move(*saved);
  }
  auto ann_copy = clone_ann_bookkeeping(catalog_);
  if (!ann_copy) {
    txn::drop_write_txn(std::move(*txn));
    return std::unexpected(ann_copy.error());
  }
  auto result = gated_write(*txn, statement, step);
  if (result) {
    // A failed commit replaces the result with its error, so it reaches the same catalog undo as a
    // failed step.
    if (auto committed = commit_owned(std::move(*txn)); !committed) {
      result = std::unexpected(committed.error());
    }
  } else {
    txn::drop_write_txn(std::move(*txn));
  }
  if (!result) {
    // The full copy wins when there is one; otherwise only the ANN bookkeeping is put back.
    if (rollback_copy) {
      (void)restore_catalog(catalog_, std::move(*rollback_copy));
    } else {
      (void)install_ann_bookkeeping(catalog_, std::move(*ann_copy));
    }
  }
  return result;
}

SqlResult<ExecutionResult> Connection::execute_in_read_transaction(txn::ReadTxn& snapshot,
                                                                   const Statement& statement) {
  // Reads do not pass through gated_write, so the recovery and cancellation checks are made here,
  // before the statement is looked at.
  if (catalog_.legacy_recovery_reason && !legacy_recovery_admits(statement)) {
    return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
  }
  if (buffer::is_cancelled(snapshot.cancel())) return std::unexpected(interrupted_error());
  using K = Statement::Kind;
  switch (statement.kind()) {
    case K::Select:
      return execute_query(snapshot, *statement.get_if<SelectQuery>());
    case K::Explain:
      return explain_in_read(snapshot, *statement.get_if<Statement::Explain>());
    case K::Begin:
    case K::Commit:
    case K::Rollback:
    case K::Savepoint:
    case K::ReleaseSavepoint:
    case K::RollbackTo:
    case K::SetTimezone:
      return std::unexpected(
          SqlError::unsupported("transaction / session control handled by Connection"));
    // Within an open read transaction, route_statement has already refused statements that change
    // data. This case refuses the write kinds again for whatever route leads here.
    case K::CreateTable:
    case K::DropTable:
    case K::CreateIndex:
    case K::DropIndex:
    case K::CreateView:
    case K::DropView:
    case K::CreateMaterializedView:
    case K::RefreshMaterializedView:
    case K::DropMaterializedView:
    case K::Reindex:
    case K::CreateTrigger:
    case K::DropTrigger:
    case K::AlterTable:
    case K::Insert:
    case K::Update:
    case K::Delete:
    case K::Truncate:
      return std::unexpected(refused_in_read_only());
  }
  return std::unexpected(internal_error("statement kind outside the read handlers"));
}

}  // namespace keldorn::sql

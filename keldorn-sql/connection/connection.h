// A SQL session over one open database: every statement of the system enters here. A
// connection owns its catalog image, its statement cache, its open transaction and
// savepoints, its session time zone and the TEMP tables it created; it holds the
// database by reference, and the database outlives it.
//
// A statement is looked up in the cache or parsed, its parameters counted, its
// transaction chosen (the explicit one, none for transaction control, or one of its
// own that commits on success and is rolled back, with the catalog and TEMP list put
// back, on failure), passed through the legacy-recovery, poison and cancellation gates,
// given its statement context and dispatched to the handler of its kind.
//
// One thread uses a connection at a time and it is not re-entrant: a call made from
// inside another call on the same connection is refused as an internal error and does
// nothing. Failures leave the connection usable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-sql/connection/session_zone.h"
#include "keldorn-sql/connection/statement_cache.h"
#include "keldorn-sql/connection/statement_handlers.h"
#include "keldorn-sql/connection/transaction_slot.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/write/insert_rows_apart.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn/database.h"

namespace keldorn::sql {

// One statement of an uncancelled batch.
struct BatchItem {
  std::string sql;
  std::vector<Value> params;
};

// The undo state a savepoint captures before the first change after it.
struct SavepointSnapshot {
  SavedCatalog catalog;
  txn::Savepoint txn_savepoint;
  std::size_t temp_tables_length = 0;
};

struct Savepoint {
  SessionZone zone;
  SessionZone after_commit_zone;
  std::optional<SavepointSnapshot> snapshot;
  std::string name;
};

struct TransactionZones {
  SessionZone at_begin;
  SessionZone after_commit;
};

class Connection {
 public:
  // Loads the catalog (repairing missing constraint indexes first when it says so).
  static SqlResult<std::unique_ptr<Connection>> open(
      Database& database, const StatementHandlers& handlers = default_statement_handlers());
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SqlResult<ExecutionResult> execute(std::string_view sql, std::span<const Value> params);
  // A count becomes one column "rows_affected"; inside a read-budget scope only a
  // read-only SELECT runs, on a snapshot charged to the innermost budget.
  SqlResult<QueryResult> query(std::string_view sql, std::span<const Value> params);
  // The same rows, shared and immutable: a SELECT answered from its statement's result
  // cache lends the kept result instead of copying it. The rows stay valid while the
  // caller holds them, whatever runs next.
  SqlResult<std::shared_ptr<const QueryResult>> query_shared(std::string_view sql,
                                                             std::span<const Value> params);
  // Text without parameters: the SHOW forms and the literal INSERT fast path apply.
  SqlResult<ExecutionResult> execute_sql(std::string_view sql);
  SqlResult<ExecutionResult> execute_statement(const Statement& statement);
  // INSERT, UPDATE and DELETE only, all in one write transaction nothing can cancel.
  SqlResult<std::vector<ExecutionResult>> execute_uncancelled_batch(
      std::span<const BatchItem> items);

  // Runs the compiled INSERT `sql` once for each of `param_sets` inside the open write
  // transaction, its rows made on `lent`'s threads (insert_rows_apart.h), each run of
  // sets handed to `prepare` first when given, and the statement's gates passed once;
  // the rows inserted, or none, with nothing run, when the text, its statement or the
  // transaction does not allow it (execute_each.h).
  SqlResult<std::optional<std::uint64_t>> insert_sets_apart(
      std::string_view sql, std::span<const std::span<const Value>> param_sets,
      const LentThreads& lent, const PrepareSets& prepare = {});

  SqlResult<std::vector<std::string>> table_names();
  SqlResult<std::optional<TableSchema>> table_schema(std::string_view name);

  // Rolls back an open transaction and hands the TEMP tables over for dropping; later
  // calls are refused. The destructor closes a connection not closed yet.
  void close();

  // The calling thread's read-budget scopes; every push is paired with one pop.
  static void push_read_budget_scope(txn::ReadBudgetHandle budget);
  static SqlResult<void> pop_read_budget_scope();

  // What handlers and tests read and change.
  Database& database() { return database_; }
  Catalog& catalog() { return catalog_; }
  const Catalog& catalog() const { return catalog_; }
  std::uint64_t connection_id() const { return connection_id_; }
  const SessionZone& session_zone() const { return session_zone_; }
  const std::vector<std::string>& temp_tables() const { return temp_tables_; }
  const std::vector<Savepoint>& savepoints() const { return savepoints_; }
  bool in_transaction() const { return !open_transaction_.empty(); }
  // close() ran: every later call is refused.
  bool closed() const { return closed_; }
  std::optional<std::int64_t> transaction_clock() const { return transaction_clock_; }
  CompiledStatementCache& statement_cache() { return statement_cache_; }
  const StatementHandlers& handlers() const { return handlers_; }
  // The transaction the running statement has: at most one of the two is set.
  txn::WriteTxn* write_transaction() { return open_transaction_.write_txn(); }
  txn::ReadTxn* read_transaction() { return open_transaction_.read_txn(); }
  // Where a compiled run of the running query_shared call leaves a result it lends; null
  // outside such a call and once the first compiled run has taken it.
  std::shared_ptr<const QueryResult>* take_lent_result_slot() {
    return std::exchange(lent_result_, nullptr);
  }

  // The transaction-ending statements and savepoints capture their undo state lazily,
  // just before the first change after them.
  SqlResult<void> materialize_pending_savepoints();

  // Entries of the statement executors, run on this connection.
  SqlResult<ExecutionResult> execute_query(txn::ReadTxn& snapshot, const SelectQuery& query);
  // `prepared`: the statement cache's facts for `insert`, when it has them.
  SqlResult<ExecutionResult> execute_insert(txn::WriteTxn& txn, const InsertStmt& insert,
                                            std::span<const Value> params,
                                            const PreparedInsert* prepared = nullptr);
  SqlResult<ExecutionResult> execute_in_write_transaction(txn::WriteTxn& txn,
                                                          const Statement& statement,
                                                          std::span<const Value> params);
  SqlResult<ExecutionResult> execute_in_read_transaction(txn::ReadTxn& snapshot,
                                                         const Statement& statement);
  // True when a relation this connection can see already has the name.
  bool relation_name_in_use(std::string_view name) const;
  // Runs between the read-snapshot phase of a CREATE INDEX or REFRESH ... CONCURRENTLY
  // outside a transaction and its write transaction, when this connection holds no
  // transaction: where a test makes another connection write in that window.
  void set_between_phases_hook(std::function<void()> hook) {
    between_phases_hook_ = std::move(hook);
  }
  // Runs `body` in the running statement's context, installing it first when a compiled
  // run that reads none was started without it and now falls back to the general path.
  SqlResult<ExecutionResult> in_statement_context(
      std::span<const Value> params, txn::FunctionRef<SqlResult<ExecutionResult>()> body);

 private:
  // The statement and compiled object are borrowed from the cache entry when execute_cached
  // finds one: nothing replaces an entry's statement while a statement runs, and
  // run_prepared keeps a compiled object it replaces. compile_cached also hands out an
  // owner, for a caller that changes the cache before it runs the statement.
  struct PreparedStatement {
    const Statement* statement = nullptr;
    std::shared_ptr<const Statement> owner;
    std::uint64_t generation = 0;
    std::uint64_t parameter_count = 0;
    const CompiledStatement* compiled = nullptr;
    std::string_view sql;
  };
  enum class TransactionChoice { Current, Concurrent, Write, Read };
  // Borrowed for the one call it is passed to, so a statement allocates nothing for it.
  using Runner = txn::FunctionRef<SqlResult<ExecutionResult>()>;
  // A statement's step inside its write transaction: its handler, or a road's own call.
  using WriteStep = txn::FunctionRef<SqlResult<ExecutionResult>(txn::WriteTxn&)>;
  class UseGuard;

  Connection(Database& database, const StatementHandlers& handlers, Catalog catalog);

  // Statement running (statement_runner.cc).
  SqlResult<ExecutionResult> execute_cached(std::string_view sql, std::span<const Value> params);
  SqlResult<PreparedStatement> compile_cached(std::string_view sql);
  TransactionChoice choose_transaction(const Statement& statement) const;
  // Opens the statement's own transaction (rule 3 or 4) in the connection's slot, its
  // catalog brought up to date; on failure the slot stays empty.
  SqlResult<std::optional<SavedCatalog>> open_own_transaction(TransactionChoice choice);
  SqlResult<void> refresh_for_concurrent_statement();
  // Runs a statement in the transaction open_own_transaction put in the slot, which it
  // commits or ends.
  SqlResult<ExecutionResult> run_autocommit(const Statement& statement,
                                            std::optional<SavedCatalog> refresh_copy,
                                            const Runner& run);
  SqlResult<ExecutionResult> run_prepared(const PreparedStatement& prepared,
                                          std::span<const Value> params);
  SqlResult<ExecutionResult> run_statement(const Statement& statement,
                                           std::span<const Value> params);
  // A compiled object in the statement's transaction, behind the same checks and change
  // counting as the ordinary dispatch.
  SqlResult<ExecutionResult> run_compiled_routed(const Statement& statement,
                                                 const CompiledStatement& compiled,
                                                 std::span<const Value> params);
  // run_compiled_routed in a statement's own write transaction.
  SqlResult<ExecutionResult> run_compiled_in_own(txn::WriteTxn& write, const Statement& statement,
                                                 const CompiledStatement& compiled,
                                                 std::span<const Value> params);
  // `changes_baseline`, when given, is set to the transaction's change count before the
  // body runs; a body that runs several statements' work moves it forward as each begins,
  // and a failure is judged against where it was left, as that statement alone would be.
  SqlResult<ExecutionResult> run_with_gates(const Statement& statement,
                                            std::span<const Value> params, const Runner& body,
                                            std::uint64_t* changes_baseline = nullptr);
  std::int64_t statement_start_clock(bool clock_free) const;
  SqlResult<std::vector<ExecutionResult>> run_uncancelled_batch(
      std::span<const std::shared_ptr<const Statement>> statements,
      std::span<const BatchItem> items);
  SqlResult<std::optional<std::uint64_t>> run_sets_apart(
      std::string_view sql, std::span<const std::span<const Value>> param_sets,
      const LentThreads& lent, const PrepareSets& prepare);
  SqlResult<void> commit_owned(txn::WriteTxn txn);
  void end_transaction_bookkeeping(bool committed);

  // Statement context (statement_context.cc).
  SqlResult<ExecutionResult> run_in_statement_context(const Statement& statement,
                                                      std::span<const Value> params);
  SqlResult<ExecutionResult> with_statement_context(std::int64_t statement_clock,
                                                    std::int64_t transaction_clock,
                                                    std::span<const Value> params,
                                                    const Runner& body);

  // Dispatch (dispatch.cc).
  SqlResult<ExecutionResult> dispatch_statement(const Statement& statement,
                                                std::span<const Value> params);
  SqlResult<ExecutionResult> route_statement(const Statement& statement,
                                             std::span<const Value> params);
  SqlResult<ExecutionResult> create_temp_table(const CreateTableStmt& create,
                                               std::span<const Value> params);
  SqlResult<ExecutionResult> execute_autocommit(const Statement& statement,
                                                std::span<const Value> params);
  // `step` in a write transaction of the statement's own, committed when it succeeds.
  SqlResult<ExecutionResult> autocommit_write(const Statement& statement, const WriteStep& step);
  // `step` behind the write transaction's gates (legacy recovery, poison, cancellation)
  // and its change counting; a DDL statement's catalog handles are read again after it.
  SqlResult<ExecutionResult> gated_write(txn::WriteTxn& txn, const Statement& statement,
                                         const WriteStep& step);
  SqlResult<ExecutionResult> run_write_handler(txn::WriteTxn& txn, const Statement& statement,
                                               std::span<const Value> params);
  void register_temp_alias(std::string_view name, std::string storage_name);
  std::optional<std::string> remove_temp_alias(std::string_view name);

  // CREATE INDEX and REFRESH ... CONCURRENTLY outside a transaction: the reading on a
  // snapshot, then the writing in a transaction of their own (snapshot_roads.cc).
  SqlResult<ExecutionResult> create_index_from_snapshot(const Statement& statement);
  SqlResult<ExecutionResult> refresh_from_snapshot(const Statement& statement);

  // Transaction control (transaction_control.cc).
  SqlResult<ExecutionResult> run_session_control(const Statement& statement);
  SqlResult<ExecutionResult> begin(const Statement::Begin& begin);
  SqlResult<ExecutionResult> commit();
  SqlResult<ExecutionResult> rollback();
  SqlResult<ExecutionResult> savepoint(const Statement::Savepoint& savepoint);
  SqlResult<ExecutionResult> release_savepoint(const Statement::ReleaseSavepoint& release);
  SqlResult<ExecutionResult> rollback_to(const Statement::RollbackTo& rollback_to);
  SqlResult<ExecutionResult> set_time_zone(const Statement::SetTimezone& set);
  SqlResult<void> reload_catalog_after_transaction();
  void open_transaction_zones();
  void close_transaction_zones(bool committed);

  // Query, INSERT and EXPLAIN entries (query_entries.cc).
  SqlResult<ExecutionResult> explain_in_write(txn::WriteTxn& txn, const Statement::Explain& explain,
                                              std::span<const Value> params);
  SqlResult<ExecutionResult> explain_in_read(txn::ReadTxn& snapshot,
                                             const Statement::Explain& explain);
  SqlResult<ExecutionResult> analyze(ExecutionResult plan, std::uint64_t manager_id,
                                     const Runner& run);
  SqlResult<QueryResult> bounded_query(std::string_view sql, std::span<const Value> params,
                                       const txn::ReadBudgetHandle& budget);

  // Literal INSERT fast path (insert_fast_path.cc).
  SqlResult<ExecutionResult> execute_insert_literals(std::string_view sql,
                                                     std::string rewritten_sql,
                                                     std::vector<Value> values);
  SqlResult<ExecutionResult> run_insert_fast_path(std::string_view caller_sql,
                                                  std::string_view rewritten_sql,
                                                  const std::shared_ptr<const Statement>& parsed,
                                                  std::span<const Value> values);

  Database& database_;
  const StatementHandlers& handlers_;
  std::int64_t in_use_ = 0;
  bool closed_ = false;
  Catalog catalog_;
  std::optional<std::int64_t> transaction_clock_;
  SessionZone session_zone_;
  std::optional<TransactionZones> transaction_zones_;
  std::vector<Savepoint> savepoints_;
  std::vector<std::string> temp_tables_;
  TransactionSlot open_transaction_;
  CompiledStatementCache statement_cache_;
  std::uint64_t connection_id_ = 0;
  bool autocommit_running_ = false;
  // Set while a compiled run goes without its statement context.
  struct DeferredContext {
    bool clock_free = false;
  };
  std::optional<DeferredContext> deferred_context_;
  std::function<void()> between_phases_hook_;
  std::shared_ptr<const QueryResult>* lent_result_ = nullptr;
};

// The error of a broken internal rule: "{} (internal error)".
SqlError internal_error(std::string_view text);

}  // namespace keldorn::sql

/*
 * Binds each entry of the handler table to the executor that does the work. The DDL entries point
 * straight at functions of the included handler headers, while the adapters here take the catalog
 * from the connection and pass on the transaction or reader they were given. None of these
 * adapters begins, commits or drops a transaction, so that stays with the caller. The compiled
 * path can lead back into the connection: run_compiled_statement gives the compiled object one
 * callback for the INSERT itself and one into run_general, which goes through the connection's own
 * table and so meets any replaced handlers.
 */
#include "keldorn-sql/connection/statement_handlers.h"

#include "keldorn-sql/connection/alter_handlers.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/index_handlers.h"
#include "keldorn-sql/connection/matview_handlers.h"
#include "keldorn-sql/connection/statement_traits.h"
#include "keldorn-sql/connection/table_handlers.h"
#include "keldorn-sql/connection/trigger_handlers.h"
#include "keldorn-sql/connection/view_handlers.h"
#include "keldorn-sql/executor/dml/compile_statement.h"
#include "keldorn-sql/executor/dml/query_bodies.h"
#include "keldorn-sql/executor/dml/statement_results.h"
#include "keldorn-sql/executor/explain/explain_statement.h"
#include "keldorn-sql/executor/fk/deferred_checks.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/run_insert.h"
#include "keldorn-sql/executor/write/compiled_insert.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/not_available.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {

ExecResult run_update_statement(WriteTxn& txn, Connection& c, const UpdateStmt& update) {
  return update_with_result(txn, c.catalog(), update);
}

ExecResult run_delete_statement(WriteTxn& txn, Connection& c, const DeleteStmt& del) {
  return delete_with_result(txn, c.catalog(), del);
}

// Plans the inner statement over the reader it is given and turns the plan lines into an ordinary
// query result. The context borrows the connection's catalog for this call.
ExecResult explain_plan(Connection& c, const TableReader& from, const Statement::Explain& explain) {
  ExplainContext context{&c.catalog(), from};
  auto lines = explain_statement(context, *explain.inner);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return ExecutionResult::query(plan_result(std::move(*lines)));
}

// Takes the plan by value and returns it with the figures written into its rows. The explained
// statement's own result feeds the figures and is not returned. A plan that holds no query rows
// comes back unchanged.
ExecResult annotate_plan(ExecutionResult plan, const txn::ReadScope& scope,
                         std::uint64_t start_nanos, const ExecutionResult& result) {
  const std::uint64_t now = platform::monotonic_nanos();
  // The subtraction is unsigned, so a clock reading below the start must not reach it: start 500
  // and now 1700 give 1200, while start 500 and now 400 give 0 instead of a huge number.
  const std::uint64_t elapsed = now >= start_nanos ? now - start_nanos : 0;
  const std::uint64_t scanned = scope.counter ? scope.counter->value() : 0;
  auto* rows = std::get_if<QueryResult>(&plan.node);
  if (rows != nullptr) format_actual_time(*rows, analyze_figures(scanned, elapsed, result));
  return plan;
}

// The sink and the CTE scope are left unnamed because a top-level INSERT uses neither; they are
// there to fit the signature of the table entry.
ExecResult run_insert_statement(WriteTxn& txn, Connection& c, const InsertStmt& insert,
                                std::span<const Value> params, InsertScratch& scratch, RowSink*,
                                CteScope&) {
  return insert_with_result(txn, c.catalog(), insert, params, scratch);
}

// Each call gets a scope of its own, so WITH entries of one query are not visible to the next.
ExecResult run_query_fresh(WriteTxn& txn, Connection& c, const SelectQuery& query) {
  CteScope scope;
  return execute_query_mut(txn, c.catalog(), query, scope);
}

ExecResult run_with_ctes(ReadTxn& snapshot, Connection& c, const SelectQuery& query,
                         CteScope& scope) {
  return execute_with_ctes(TableReader(snapshot, snapshot.cancel()), c.catalog(), query, scope);
}

std::shared_ptr<const CompiledStatement> compile_for_connection(Connection& c,
                                                                const Statement& statement) {
  return compile_statement(c.catalog(), statement);
}

// The statement through this connection's handlers in the transaction it has.
ExecResult run_general(Connection& c, const Statement& statement, std::span<const Value> params) {
  const StatementHandlers& h = c.handlers();
  // The write transaction is asked for first. A SELECT in it goes through query_fresh and not the
  // snapshot path, so that it sees the transaction's own changes. A kind not listed here falls
  // through to the internal error at the end.
  if (txn::WriteTxn* write = c.write_transaction()) {
    if (const auto* insert = statement.get_if<InsertStmt>()) {
      return c.execute_insert(*write, *insert, params);
    }
    if (const auto* query = statement.get_if<SelectQuery>())
      return h.query_fresh(*write, c, *query);
    if (const auto* update = statement.get_if<UpdateStmt>()) return h.update(*write, c, *update);
    if (const auto* del = statement.get_if<DeleteStmt>()) return h.delete_rows(*write, c, *del);
  } else if (txn::ReadTxn* read = c.read_transaction()) {
    if (const auto* query = statement.get_if<SelectQuery>()) return c.execute_query(*read, *query);
    // With just a read transaction open, anything but a SELECT is refused here before an executor
    // sees it.
    return std::unexpected(refused_read_only_mutation());
  }
  return std::unexpected(internal_error("compiled statement outside its transaction"));
}

// Builds the reader from whichever transaction the connection holds, together with that
// transaction's cancel flag, and runs the compiled object over it. With no transaction open
// nothing runs and the caller gets an internal error.
ExecResult run_compiled_statement(Connection& c, const Statement& statement,
                                  const CompiledStatement& compiled,
                                  std::span<const Value> params) {
  // The fallback goes through in_statement_context because the connection may have put off
  // installing the clocks, zone and parameters, which the general executor reads.
  auto general = [&] {
    return c.in_statement_context(params, [&] { return run_general(c, statement, params); });
  };
  // Dereferences the write transaction and the INSERT without a check, so the compiled object may
  // call this only for an INSERT that runs in a write transaction.
  auto run_insert = [&](const PreparedInsert& prepared) {
    return c.execute_insert(*c.write_transaction(), *statement.get_if<InsertStmt>(), params,
                            &prepared);
  };
  // The reference is bound to the named lambda above, which stays alive until execute returns.
  txn::FunctionRef<ExecResult(const PreparedInsert&)> insert = run_insert;
  std::shared_ptr<const QueryResult>* lend = c.take_lent_result_slot();
  auto run_from = [&](const TableReader& from) {
    return compiled.execute(statement, params,
                            CompiledRun{c.catalog(), from, general, &insert, lend});
  };
  if (WriteTxn* write = c.write_transaction()) {
    return run_from(TableReader(*write, write->cancel.get()));
  }
  if (ReadTxn* read = c.read_transaction()) return run_from(TableReader(*read, read->cancel()));
  return std::unexpected(internal_error("compiled statement outside its transaction"));
}

SqlResult<void> run_deferred_checks(WriteTxn& txn, Connection& c) {
  return check_deferred_foreign_keys(txn, c.catalog());
}

using K = Statement::Kind;

// Initialised by field name, which must follow the declaration order of StatementHandlers. An
// entry left out would be a null pointer, not a refusal, so a new field needs a line here too.
const StatementHandlers kDefaultHandlers{
    .create_table = run_create_table,
    .drop_table = run_drop_table,
    .create_index = run_create_index,
    .gather_index_entries = run_gather_index_entries,
    .drop_index = run_drop_index,
    .create_view = run_create_view,
    .drop_view = run_drop_view,
    .create_materialized_view = run_create_matview,
    .refresh_materialized_view = run_refresh_matview,
    .refresh_matview_concurrently = run_refresh_matview_concurrently,
    .drop_materialized_view = run_drop_matview,
    .reindex = run_reindex,
    .create_trigger = run_create_trigger,
    .drop_trigger = run_drop_trigger,
    .alter_table = run_alter_table,
    .truncate = run_truncate,
    .query_fresh = run_query_fresh,
    .update = run_update_statement,
    .delete_rows = run_delete_statement,
    .explain = explain_plan,
    .annotate_analyze = annotate_plan,
    .run_insert = run_insert_statement,
    .with_ctes = run_with_ctes,
    .compile_statement = compile_for_connection,
    .run_compiled = run_compiled_statement,
    .check_deferred_foreign_keys = run_deferred_checks,
};

}  // namespace

// The table has static storage, so the reference stays valid for as long as the program runs.
const StatementHandlers& default_statement_handlers() {
  return kDefaultHandlers;
}

SqlError handler_not_available(Statement::Kind kind, std::string_view owner) {
  return not_available_yet(statement_sql_head(kind), owner);
}

}  // namespace keldorn::sql

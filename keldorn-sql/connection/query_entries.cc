// The query, INSERT and EXPLAIN entries every executor path comes through: a query on a
// read snapshot, one INSERT in a write transaction with the thread's reusable scratch,
// and the EXPLAIN steps in a write and in a read-only transaction; plus the bounded
// query that a read budget confines to a read-only SELECT.
#include <utility>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/statement_traits.h"
#include "keldorn-sql/parser/data_changing_query.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/read_scope.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {}  // namespace

SqlResult<ExecutionResult> Connection::execute_query(txn::ReadTxn& snapshot,
                                                     const SelectQuery& query) {
  for (const auto& cte : query.ctes) {
    if (is_data_changing_body(cte.body)) {
      return std::unexpected(
          SqlError::unsupported("DML CTE bodies require an active write transaction"));
    }
  }
  CteScope scope;
  return handlers_.with_ctes(snapshot, *this, query, scope);
}

SqlResult<ExecutionResult> Connection::execute_insert(txn::WriteTxn& txn, const InsertStmt& insert,
                                                      std::span<const Value> params,
                                                      const PreparedInsert* prepared) {
  if (catalog_.legacy_recovery_reason) {
    return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
  }
  if (auto poisoned = failure_state_error(txn)) {
    return std::unexpected(SqlError::storage(*poisoned));
  }
  if (txn.cancelled()) return std::unexpected(interrupted_error());
  std::uint64_t changes_before = txn.change_count;
  CteScope scope;
  SqlResult<ExecutionResult> result = ExecutionResult::ok();
  {
    InsertScratchLease lease;
    lease.get().prepared = prepared;
    result = handlers_.run_insert(txn, *this, insert, params, lease.get(), nullptr, scope);
  }
  // As in gated_write, cancellation after the last poll leaves a finished INSERT alone.
  if (!result) note_failed_change(txn, changes_before, result.error());
  return result;
}

// EXPLAIN ANALYZE: runs the explained statement under a page-read counter and the
// monotonic clock, then annotates the plan; the statement's own result is dropped.
SqlResult<ExecutionResult> Connection::analyze(ExecutionResult plan, std::uint64_t manager_id,
                                               const Runner& run) {
  txn::ReadScope scope = txn::open_read_scope(manager_id);
  std::uint64_t start = platform::monotonic_nanos();
  auto ran = run();
  SqlResult<ExecutionResult> annotated =
      ran ? handlers_.annotate_analyze(std::move(plan), scope, start, *ran) : ran;
  txn::close_read_scope(scope.counter, scope.manager_id);
  return annotated;
}

SqlResult<ExecutionResult> Connection::explain_in_write(txn::WriteTxn& txn,
                                                        const Statement::Explain& explain,
                                                        std::span<const Value> params) {
  const TableReader from(txn, txn.cancel.get());
  auto plan = handlers_.explain(*this, from, explain);
  if (!plan || !explain.analyze) return plan;
  std::uint64_t manager_id = txn.manager != nullptr ? txn.manager->manager_id : 0;
  return analyze(std::move(*plan), manager_id,
                 [&] { return execute_in_write_transaction(txn, *explain.inner, params); });
}

SqlResult<ExecutionResult> Connection::explain_in_read(txn::ReadTxn& snapshot,
                                                       const Statement::Explain& explain) {
  if (explain.analyze && statement_mutates(*explain.inner)) {
    return std::unexpected(SqlError::unsupported(
        "EXPLAIN ANALYZE of a mutating statement inside a read-only transaction"));
  }
  const TableReader from(snapshot, snapshot.cancel());
  auto plan = handlers_.explain(*this, from, explain);
  if (!plan || !explain.analyze) return plan;
  return analyze(std::move(*plan), snapshot.manager().manager_id,
                 [&] { return execute_in_read_transaction(snapshot, *explain.inner); });
}

SqlResult<QueryResult> Connection::bounded_query(std::string_view sql,
                                                 std::span<const Value> params,
                                                 const txn::ReadBudgetHandle& budget) {
  auto prepared = compile_cached(sql);
  if (!prepared) return std::unexpected(prepared.error());
  if (prepared->parameter_count != params.size()) {
    return std::unexpected(
        SqlError::parameter_count_mismatch(prepared->parameter_count, params.size()));
  }
  const Statement& statement = *prepared->statement;
  const auto* query = statement.get_if<SelectQuery>();
  if (query == nullptr || query_changes_data(*query)) {
    return std::unexpected(
        SqlError::unsupported("bounded queries accept read-only SELECT statements only"));
  }
  SqlResult<ExecutionResult> result = ExecutionResult::ok();
  // Inside a transaction the statement runs as execute would run it, through its
  // compiled object (a keyed read planned once per text), with the budget on the
  // transaction that every read of it goes through.
  if (txn::ReadTxn* read = open_transaction_.read_txn()) {
    txn::ReadBudgetHandle previous = read->read_budget();
    read->set_read_budget(budget);
    result = run_prepared(*prepared, params);
    if (txn::ReadTxn* still = open_transaction_.read_txn()) still->set_read_budget(previous);
  } else if (txn::WriteTxn* write = open_transaction_.write_txn()) {
    txn::ReadBudgetHandle previous = std::exchange(write->read_budget, budget);
    result = run_prepared(*prepared, params);
    if (txn::WriteTxn* still = open_transaction_.write_txn()) still->read_budget = previous;
  } else {
    // Outside one, it runs as an autocommit SELECT runs, on a snapshot of its own that
    // carries the budget: through its compiled object too, not planned anew at every run.
    auto copy = open_own_transaction(TransactionChoice::Read);
    if (!copy) return std::unexpected(copy.error());
    // The legacy gate refuses every bounded query, whatever the statement gates admit.
    if (catalog_.legacy_recovery_reason) {
      open_transaction_.clear();
      return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
    }
    open_transaction_.read_txn()->set_read_budget(budget);
    result = run_autocommit(statement, std::move(*copy),
                            [&] { return run_prepared(*prepared, params); });
  }
  if (!result) return std::unexpected(result.error());
  if (auto* rows = std::get_if<QueryResult>(&result->node)) return std::move(*rows);
  return std::unexpected(SqlError::unsupported("bounded SELECT did not return a query result"));
}

}  // namespace keldorn::sql

/*
 * Compiles an INSERT into a plan and runs it. A run that cannot be matched to the plan goes to the
 * general INSERT. A trivial plan is tried first through its row program, with the parameters
 * passed straight in, and what that program declines falls to the general INSERT with the plan's
 * facts.
 */
#include "keldorn-sql/executor/write/compiled_insert.h"

#include "keldorn-sql/executor/write/insert_scratch.h"
#include "keldorn-sql/executor/write/insert_trivial_fast.h"

namespace keldorn::sql {

namespace {

// The thread's buffers when free, else (an INSERT run inside another on this thread)
// fresh ones.
SqlResult<TrivialInsertOutcome> run_trivial(txn::WriteTxn& txn, Catalog& catalog,
                                            const std::string& table,
                                            const TrivialInsertProgram& program,
                                            std::span<const Value> params) {
  InsertScratchLease lease;
  return insert_trivial_fast(txn, catalog, table, program, params, lease.get());
}

}  // namespace

// An object is returned even when no plan could be made; its runs then take the general road.
std::shared_ptr<const CompiledInsert> CompiledInsert::compile(const Catalog& catalog,
                                                              const InsertStmt& insert) {
  auto compiled = std::make_shared<CompiledInsert>();
  compiled->plan_ = compile_insert_plan(catalog, insert);
  if (compiled->plan_) compiled->table_ = compiled->plan_->prepared.table;
  return compiled;
}

// Without a plan nothing is known of what the run reads, so the answer is yes.
bool CompiledInsert::needs_parameter_context() const {
  if (!plan_) return true;
  if (plan_->trivial) return false;
  return plan_->needs_parameters;
}

bool CompiledInsert::runs_without_statement_context() const {
  return plan_ && plan_->context_free;
}

SqlResult<ExecutionResult> CompiledInsert::execute(const Statement& statement,
                                                   std::span<const Value> params,
                                                   const CompiledRun& run) const {
  const auto* insert = statement.get_if<InsertStmt>();
  if (insert == nullptr) {
    return std::unexpected(SqlError::unsupported("CompiledInsert received non-INSERT statement"));
  }
  txn::WriteTxn* may_write = run.from.write_transaction();
  if (may_write == nullptr) return std::unexpected(refused_read_only_mutation());
  // The plan belongs to the very statement object it was made from: addresses are compared, so an
  // equal INSERT parsed anew takes the general road.
  if (!plan_ || plan_->prepared.statement != insert || run.insert == nullptr) {
    return run.general();
  }
  // A catalog kept for recovery refuses every INSERT; the general road says why.
  if (plan_->trivial && !run.catalog.legacy_recovery_reason) {
    auto outcome = run_trivial(*may_write, run.catalog, table_, *plan_->trivial_program, params);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // Declining is not an error: control drops to the road below, while a failure has already been
    // returned.
    if (outcome->kind == TrivialInsertOutcome::Kind::Handled) {
      return ExecutionResult::rows_affected(outcome->rows_affected);
    }
  }
  return run_compiled_insert(run, *plan_);
}

SqlResult<ExecutionResult> run_compiled_insert(const CompiledRun& run, const InsertPlan& plan) {
  return (*run.insert)(plan.prepared);
}

}  // namespace keldorn::sql

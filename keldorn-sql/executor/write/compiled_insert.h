// The compiled INSERT: the statement's plan fixed once against the catalog of its
// generation (the general INSERT's facts, the row template, the single row's value
// slots and, for the most frequent shape, the trivial row program), then handed to
// every run. A run takes one of three roads: without a plan (a view, a source bound per
// run, a name that does not resolve) the general INSERT; with a trivial program that
// program, unless it declines before writing; otherwise the general INSERT handed the
// plan, which derives nothing per run. Every road gives the general INSERT's rows,
// counts and errors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/write/insert_plan.h"

namespace keldorn::sql {

class CompiledInsert final : public CompiledStatement {
 public:
  // `statement` must outlive the compiled object (both live in the statement cache).
  static std::shared_ptr<const CompiledInsert> compile(const Catalog& catalog,
                                                       const InsertStmt& insert);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool reads_statement_context() const { return !runs_without_statement_context(); }

  // Whether the run reads the statement's parameters through the thread's context.
  bool needs_parameter_context() const;
  // Whether the run needs neither the statement's clock and zones nor its parameters
  // in the thread's context. Only a trivial plan into a table with nothing to check
  // answers yes, and the general INSERT it may hand such a run to reads nothing of the
  // context either: every column it writes is an INTEGER given or computed by a pure
  // expression, with no DEFAULT, CHECK, trigger or foreign key to evaluate.
  bool runs_without_statement_context() const override;
  // An INSERT's defaults and triggers may read the clock.
  bool needs_statement_clock() const { return true; }

  bool has_plan() const { return plan_.has_value(); }
  const std::optional<InsertPlan>& plan() const { return plan_; }

 private:
  std::string table_;  // the catalog's name, when there is a plan
  std::optional<InsertPlan> plan_;
};

// The general INSERT handed the plan's facts: the run's third road.
SqlResult<ExecutionResult> run_compiled_insert(const CompiledRun& run, const InsertPlan& plan);

}  // namespace keldorn::sql

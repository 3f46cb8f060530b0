// The request scopes of a served database: the request's cancellation flag is put in
// force for the database on the worker thread, and the engine-read budget is one shared
// counter that the SQL connection's read-budget stack charges too. The result budget is
// made per request and kept beside it. Only the worker thread pushes and pops, one
// request at a time, so the stacks here need no lock.
#pragma once

#include <memory>
#include <vector>

#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn/cancellation.h"

namespace keldorn {
class Database;
}

namespace keldorn::mcp {

class DatabaseScopeHooks final : public RequestScopeHooks {
 public:
  // A null database puts no cancellation scope in force.
  explicit DatabaseScopeHooks(std::shared_ptr<Database> database)
      : database_(std::move(database)) {}

  void push_cancellation(const buffer::SharedCancelFlag& flag) override;
  void push_engine_reads(const ReadBudgetLimits& limits) override;
  void push_results(const ReadBudgetLimits& limits) override;
  void push_sql_reads() override;
  void pop_sql_reads() override;
  void pop_results() override;
  void pop_engine_reads() override;
  void pop_cancellation() override;

  // The innermost budgets, or null outside a request.
  txn::ReadBudgetHandle engine_reads() const;
  txn::ReadBudgetHandle results() const;

 private:
  std::shared_ptr<Database> database_;
  std::vector<std::unique_ptr<CancellationScope>> cancellations_;
  std::vector<txn::ReadBudgetHandle> engine_reads_;
  std::vector<txn::ReadBudgetHandle> results_;
};

}  // namespace keldorn::mcp

#include "keldorn-mcp/server/dispatch/database_scope_hooks.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mcp {

void DatabaseScopeHooks::push_cancellation(const buffer::SharedCancelFlag& flag) {
  cancellations_.push_back(database_ ? std::make_unique<CancellationScope>(database_.get(), flag)
                                     : nullptr);
}

void DatabaseScopeHooks::push_engine_reads(const ReadBudgetLimits& limits) {
  engine_reads_.push_back(txn::new_read_budget(limits.per_item, limits.total));
}

void DatabaseScopeHooks::push_results(const ReadBudgetLimits& limits) {
  results_.push_back(txn::new_read_budget(limits.per_item, limits.total));
}

void DatabaseScopeHooks::push_sql_reads() {
  sql::Connection::push_read_budget_scope(engine_reads());
}

void DatabaseScopeHooks::pop_sql_reads() {
  // Dispatch pops exactly what it pushed, so the stack is never empty here.
  (void)sql::Connection::pop_read_budget_scope();
}

void DatabaseScopeHooks::pop_results() {
  results_.pop_back();
}

void DatabaseScopeHooks::pop_engine_reads() {
  engine_reads_.pop_back();
}

void DatabaseScopeHooks::pop_cancellation() {
  cancellations_.pop_back();
}

txn::ReadBudgetHandle DatabaseScopeHooks::engine_reads() const {
  return engine_reads_.empty() ? nullptr : engine_reads_.back();
}

txn::ReadBudgetHandle DatabaseScopeHooks::results() const {
  return results_.empty() ? nullptr : results_.back();
}

}  // namespace keldorn::mcp

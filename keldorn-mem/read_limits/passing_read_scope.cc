/*
 * Pushes a fresh budget onto the connection's read scopes and pops it at the end, leaving what
 * current_read_budget answers unchanged.
 */
#include "keldorn-mem/read_limits/passing_read_scope.h"

#include <cstdio>

#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

PassingReadScope::PassingReadScope() {
  const txn::ReadBudgetHandle engine = current_read_budget(ReadBudgetKind::Engine);
  if (!engine) return;
  sql::Connection::push_read_budget_scope(
      txn::new_read_budget(engine->per_item_limit(), engine->remaining()));
  pushed_ = true;
}

PassingReadScope::~PassingReadScope() {
  // Popping without a push of its own would take an outer scope's budget away.
  if (!pushed_) return;
  if (auto popped = sql::Connection::pop_read_budget_scope(); !popped) {
    std::fprintf(stderr, "vizidozir-ive: %s\n", popped.error().message().c_str());
  }
}

}  // namespace keldorn::mem

/*
 * Keeps a request's cancellation and read-limit scopes alive on two stacks, each pop destroying
 * the scope its push created.
 */
#include "keldorn-mcp/server/dispatch/database_scope_hooks.h"

#include "keldorn/database.h"

namespace keldorn::mcp {

void DatabaseScopeHooks::push_cancellation(const buffer::SharedCancelFlag& flag) {
  // Without a database a null entry still takes the place, so pop_cancellation has an entry to
  // remove.
  cancellations_.push_back(database_ ? std::make_unique<CancellationScope>(database_.get(), flag)
                                     : nullptr);
}

void DatabaseScopeHooks::push_read_limits(std::uint64_t max_frame_bytes) {
  read_limits_.push_back(std::make_unique<mem::ReadLimitScope>(max_frame_bytes));
}

void DatabaseScopeHooks::pop_read_limits() {
  read_limits_.pop_back();
}

void DatabaseScopeHooks::pop_cancellation() {
  cancellations_.pop_back();
}

}  // namespace keldorn::mcp

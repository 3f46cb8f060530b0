/*
 * Ties the request's stack entries to a C++ scope. The guard keeps only a reference to the hooks,
 * so they must outlive it.
 */
#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"

namespace keldorn::mcp {

RequestScopeGuard::RequestScopeGuard(RequestScopeHooks& hooks, const buffer::SharedCancelFlag& flag,
                                     std::uint64_t max_frame_bytes)
    : hooks_(hooks) {
  hooks_.push_cancellation(flag);
  hooks_.push_read_limits(max_frame_bytes);
}

RequestScopeGuard::~RequestScopeGuard() {
  hooks_.pop_read_limits();
  hooks_.pop_cancellation();
}

}  // namespace keldorn::mcp

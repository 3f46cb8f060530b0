#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"

#include <algorithm>
#include <limits>

namespace keldorn::mcp {

ReadLimitScope ReadLimitScope::for_frame_limit(std::uint64_t max_frame_bytes) {
  std::uint64_t half = std::max<std::uint64_t>(max_frame_bytes / 2, 1);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t sixteen = max_frame_bytes > kMax / 16 ? kMax : max_frame_bytes * 16;
  return ReadLimitScope{
      .engine_reads = {.total = std::max(sixteen, half), .per_item = half},
      .results = {.total = half, .per_item = half},
  };
}

RequestScopeGuard::RequestScopeGuard(RequestScopeHooks& hooks, const buffer::SharedCancelFlag& flag,
                                     const ReadLimitScope& limits)
    : hooks_(hooks) {
  hooks_.push_cancellation(flag);
  hooks_.push_engine_reads(limits.engine_reads);
  hooks_.push_results(limits.results);
  hooks_.push_sql_reads();
}

RequestScopeGuard::~RequestScopeGuard() {
  hooks_.pop_sql_reads();
  hooks_.pop_results();
  hooks_.pop_engine_reads();
  hooks_.pop_cancellation();
}

}  // namespace keldorn::mcp

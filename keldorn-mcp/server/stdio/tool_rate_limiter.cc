/*
 * Tokens are credited from the elapsed time on each call, with no timer, and then one is spent or
 * the wait is reported. The bucket starts full. Nothing locks the shared token count, so calls
 * must not overlap.
 */
#include "keldorn-mcp/server/stdio/tool_rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace keldorn::mcp {

// Members initialise in declaration order: clock_ must stay ahead of last_refill_, and burst_
// ahead of tokens_.
ToolRateLimiter::ToolRateLimiter(std::uint32_t limit_per_minute, Clock clock)
    : clock_(std::move(clock)),
      limit_per_minute_(limit_per_minute),
      burst_(std::min<std::uint32_t>(limit_per_minute, 20)),
      refill_per_second_(limit_per_minute / 60.0),
      tokens_(burst_),
      last_refill_(clock_()) {}

std::optional<std::uint64_t> ToolRateLimiter::try_acquire() {
  std::uint64_t now = clock_();
  double elapsed = 0;
  if (now > last_refill_) {
    std::uint64_t nanos = now - last_refill_;
    elapsed = static_cast<double>(nanos / 1000000000) +
              static_cast<double>(nanos % 1000000000) / 1000000000.0;
  }
  tokens_ = std::min(tokens_ + elapsed * refill_per_second_, static_cast<double>(burst_));
  last_refill_ = now;
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return std::nullopt;
  }
  // At a limit of 60 the refill is 1 per second, so 0.25 tokens left gives 750 ms.
  double wait_seconds = std::max((1.0 - tokens_) / refill_per_second_, 0.0);
  double wait_nanos = std::round(wait_seconds * 1e9);
  auto millis = static_cast<std::uint64_t>(wait_nanos) / 1000000;
  return std::max<std::uint64_t>(millis, 1);
}

}  // namespace keldorn::mcp

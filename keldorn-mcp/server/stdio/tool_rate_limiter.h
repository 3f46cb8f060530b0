// The per-minute budget of tools/call requests: a token bucket of min(L, 20) tokens that
// refills at L/60 per second. Refused calls still credit the elapsed time, so two
// refusals in a row never count the time between them twice. The clock is a parameter
// so tests can step time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace keldorn::mcp {

class ToolRateLimiter {
 public:
  using Clock = std::function<std::uint64_t()>;  // monotonic nanoseconds

  ToolRateLimiter(std::uint32_t limit_per_minute, Clock clock);

  // Nothing when a token was taken; otherwise the wait in whole milliseconds (at least 1)
  // until one will be there.
  std::optional<std::uint64_t> try_acquire();

  std::uint32_t limit_per_minute() const { return limit_per_minute_; }
  std::uint32_t burst() const { return burst_; }

 private:
  Clock clock_;
  std::uint32_t limit_per_minute_;
  std::uint32_t burst_;
  double refill_per_second_;
  double tokens_;
  std::uint64_t last_refill_;
};

}  // namespace keldorn::mcp

/*
 * Drives ToolRateLimiter with a clock moved by hand, so the waits are exact and no test sleeps.
 * The limit counts calls per minute, and try_acquire returns nullopt for a granted call or the
 * milliseconds until a token is due.
 */
#include "keldorn-mcp/server/stdio/tool_rate_limiter.h"

#include <gtest/gtest.h>

#include <memory>

namespace keldorn::mcp {
namespace {

constexpr std::uint64_t kSecond = 1000000000;

struct SteppedClock {
  // Held by shared pointer so that a clock already given to a limiter sees later changes.
  std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1000 * kSecond);
  ToolRateLimiter::Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::uint64_t nanos) const { *now += nanos; }
};

TEST(ToolRateLimiterTest, BurstIsTheLimitCappedAtTwenty) {
  SteppedClock time;
  EXPECT_EQ(ToolRateLimiter(5, time.clock()).burst(), 5u);
  EXPECT_EQ(ToolRateLimiter(1000, time.clock()).burst(), 20u);
}

TEST(ToolRateLimiterTest, TwentyFirstCallAtOneTwentyWaitsHalfASecond) {
  SteppedClock time;
  ToolRateLimiter limiter(120, time.clock());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(limiter.try_acquire(), std::nullopt) << i;
  // At 120 a minute a token takes 500 ms; 100 ms later 400 are left.
  EXPECT_EQ(limiter.try_acquire(), 500u);
  time.advance(100000000);
  EXPECT_EQ(limiter.try_acquire(), 400u);
}

TEST(ToolRateLimiterTest, RefusalsCreditElapsedTimeOnce) {
  SteppedClock time;
  ToolRateLimiter limiter(1, time.clock());
  ASSERT_EQ(limiter.try_acquire(), std::nullopt);
  EXPECT_EQ(limiter.try_acquire(), 60000u);
  time.advance(30 * kSecond);
  EXPECT_EQ(limiter.try_acquire(), 30000u);
  time.advance(10 * kSecond);
  // Credit is 30 + 10 of the 60 seconds a token takes. Counting the first 30 twice would make 70
  // and grant this call.
  EXPECT_EQ(limiter.try_acquire(), 20000u) << "the thirty seconds before must not count again";
  time.advance(20 * kSecond);
  EXPECT_EQ(limiter.try_acquire(), std::nullopt);
}

TEST(ToolRateLimiterTest, ClockGoingBackwardsCountsAsNoTime) {
  SteppedClock time;
  ToolRateLimiter limiter(1, time.clock());
  ASSERT_EQ(limiter.try_acquire(), std::nullopt);
  *time.now -= 5 * kSecond;
  EXPECT_EQ(limiter.try_acquire(), 60000u);
}

TEST(ToolRateLimiterTest, WaitIsAtLeastOneMillisecond) {
  SteppedClock time;
  ToolRateLimiter limiter(60000, time.clock());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(limiter.try_acquire(), std::nullopt);
  time.advance(999000);  // 0.999 of the 1 ms a token takes
  // The missing 0.001 ms is rounded up, not down to 0.
  EXPECT_EQ(limiter.try_acquire(), 1u);
}

}  // namespace
}  // namespace keldorn::mcp

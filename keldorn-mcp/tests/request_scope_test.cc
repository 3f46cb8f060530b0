#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"
#include "keldorn-mcp/tests/recording_scope_hooks.h"

namespace keldorn::mcp {
namespace {

TEST(ReadLimitScopeTest, SizesForTheStdioFrameLimit) {
  ReadLimitScope scope = ReadLimitScope::for_frame_limit(10485760);
  EXPECT_EQ(scope.engine_reads, (ReadBudgetLimits{167772160, 5242880}));
  EXPECT_EQ(scope.results, (ReadBudgetLimits{5242880, 5242880}));
}

TEST(ReadLimitScopeTest, TinyAndHugeFrameLimits) {
  EXPECT_EQ(ReadLimitScope::for_frame_limit(1).results, (ReadBudgetLimits{1, 1}));
  EXPECT_EQ(ReadLimitScope::for_frame_limit(~0ULL).engine_reads.total, ~0ULL)
      << "16 x F saturates instead of wrapping";
}

TEST(RequestScopeGuardTest, PopsInReverseOrderAlsoAfterAThrow) {
  RecordingScopeHooks hooks;
  auto flag = std::make_shared<buffer::CancelFlag>(0);
  try {
    RequestScopeGuard guard(hooks, flag, ReadLimitScope::for_frame_limit(1024));
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(hooks.events,
            (std::vector<std::string>{"push cancellation", "push engine 16384/512",
                                      "push results 512/512", "push sql", "pop sql", "pop results",
                                      "pop engine", "pop cancellation"}));
  EXPECT_EQ(hooks.depth(), 0);
}

}  // namespace
}  // namespace keldorn::mcp

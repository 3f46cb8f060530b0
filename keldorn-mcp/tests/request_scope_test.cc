/*
 * Throws while a RequestScopeGuard is alive and checks, through the recorded events, that
 * unwinding pops the read limits before the cancellation flag, the reverse of the pushes, and
 * brings the hooks back to depth zero.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"
#include "keldorn-mcp/tests/recording_scope_hooks.h"

namespace keldorn::mcp {
namespace {

TEST(RequestScopeGuardTest, PopsInReverseOrderAlsoAfterAThrow) {
  RecordingScopeHooks hooks;
  auto flag = std::make_shared<buffer::CancelFlag>(0);
  try {
    RequestScopeGuard guard(hooks, flag, 1024);
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"push cancellation", "push read limits 1024",
                                                    "pop read limits", "pop cancellation"}));
  EXPECT_EQ(hooks.depth(), 0);
}

}  // namespace
}  // namespace keldorn::mcp

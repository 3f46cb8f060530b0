#include "platform/deep_recursion.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace keldorn::platform {
namespace {

// A recursion whose frames are large enough to overflow any ordinary stack long
// before the depth is reached.
std::size_t depth_of(std::size_t n) {
  return with_stack_headroom([&]() -> std::size_t {
    volatile char pad[512];
    pad[0] = static_cast<char>(n);
    if (n == 0) return pad[0];
    return 1 + depth_of(n - 1);
  });
}

TEST(DeepRecursion, RunsFarBeyondOneStack) {
  EXPECT_EQ(depth_of(200000), 200000u);
}

TEST(DeepRecursion, ReturnsMoveOnlyResultsAndRunsVoidCalls) {
  auto ptr = with_stack_headroom([] { return std::make_unique<int>(7); });
  EXPECT_EQ(*ptr, 7);
  int touched = 0;
  with_stack_headroom([&] { touched = 1; });
  EXPECT_EQ(touched, 1);
}

TEST(DeepRecursion, MeasuresTheStackOnAnyThread) {
  EXPECT_GT(stack_remaining(), kStackRedZone);
  EXPECT_FALSE(stack_is_low());
  std::size_t other = 0;
  std::thread([&] { other = stack_remaining(); }).join();
  EXPECT_GT(other, 0u);
}

}  // namespace
}  // namespace keldorn::platform

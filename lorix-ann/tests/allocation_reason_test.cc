#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lorix-ann/lorix_error.h"

namespace keldorn::lorix_ann {
namespace {

// A working buffer past the collection's maximum gives its reason text instead of
// ending the build with an exception; one that fits reserves as asked.
TEST(ReserveOrReasonTest, GivesTheCapacityReasonPastTheMaximumAndNothingOtherwise) {
  std::vector<std::uint32_t> ids;
  EXPECT_EQ(reserve_or_reason(ids, ids.max_size() + 1), kCapacityOverflowReason);
  EXPECT_EQ(ids.capacity(), 0u);
  EXPECT_EQ(reserve_or_reason(ids, 1000), std::nullopt);
  EXPECT_GE(ids.capacity(), 1000u);
}

}  // namespace
}  // namespace keldorn::lorix_ann

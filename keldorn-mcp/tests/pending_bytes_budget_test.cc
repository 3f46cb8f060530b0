/*
 * Checks that a byte budget counts reservations up to its limit and that a handle gives back
 * already reserved bytes once, however it ends.
 */
#include "keldorn-mcp/server/stdio/pending_bytes_budget.h"

#include <gtest/gtest.h>

#include <limits>

namespace keldorn::mcp {
namespace {

TEST(PendingBytesBudgetTest, ReservesUpToTheLimitAndRefusesOverflow) {
  PendingBytesBudget budget(100);
  EXPECT_TRUE(budget.try_reserve(60));
  EXPECT_TRUE(budget.try_reserve(40));
  EXPECT_FALSE(budget.try_reserve(1));
  // With 100 bytes used, adding this maximum would wrap a 64-bit sum to 99, under the limit, yet
  // it must be refused.
  EXPECT_FALSE(budget.try_reserve(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(budget.used(), 100u);
}

TEST(PendingBytesBudgetTest, ReleaseSaturatesAtZero) {
  PendingBytesBudget budget(100);
  ASSERT_TRUE(budget.try_reserve(10));
  budget.release(50);
  EXPECT_EQ(budget.used(), 0u);
}

TEST(PendingBytesBudgetTest, ReservationReleasesOnceWhetherReleasedOrDropped) {
  auto budget = std::make_shared<PendingBytesBudget>(100);
  ASSERT_TRUE(budget->try_reserve(30));
  ASSERT_TRUE(budget->try_reserve(20));
  {
    // The handle adopts bytes taken above; counting them again would break the 20 expected below.
    PendingBytesReservation a(budget, 30);
    PendingBytesReservation moved = std::move(a);
    moved.release();
    moved.release();
    EXPECT_EQ(budget->used(), 20u);
    PendingBytesReservation b(budget, 20);
  }
  EXPECT_EQ(budget->used(), 0u);
}

}  // namespace
}  // namespace keldorn::mcp

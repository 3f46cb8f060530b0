#include "keldorn-mem/read_limits/held_read_charges.h"

#include <gtest/gtest.h>

#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/tests/engine_json.h"

namespace keldorn::mem {
namespace {

using testing::engine_json;

// A count sees the engine charges made while it lives against the budget it began
// under, and no others; what it held goes back once.
TEST(HeldReadChargesTest, CountsTheEngineChargesOfItsBudgetAndGivesThemBackOnce) {
  ReadLimitScope request(2000);  // engine 32000, 1000 an item; response 1000
  ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 500).has_value());
  HeldReadBytes held;
  {
    EngineChargeCount count;
    ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 300).has_value());
    ASSERT_TRUE(charge_read_item(ReadBudgetKind::Engine, 4, 6, engine_json("{}")).has_value());
    EXPECT_FALSE(charge_read_bytes(ReadBudgetKind::Engine, 1001).has_value());
    ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Response, 70).has_value());
    {
      EngineChargeCount inner;
      ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 11).has_value());
      EXPECT_EQ(inner.held().bytes(), 11u);
    }
    {
      ReadLimitScope nested(100);  // another engine budget
      ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 40).has_value());
    }
    held = count.held();
  }
  ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 7).has_value());  // after the count
  EXPECT_EQ(held.bytes(), 300u + 26u + 11u);
  EXPECT_EQ(request.engine_budget()->remaining(), 32000u - 500u - 337u - 7u);

  HeldReadBytes moved = std::move(held);
  held.give_back();  // moved from: nothing
  EXPECT_EQ(request.engine_budget()->remaining(), 32000u - 500u - 337u - 7u);
  moved.give_back();
  moved.give_back();
  EXPECT_EQ(request.engine_budget()->remaining(), 32000u - 500u - 7u);
  EXPECT_EQ(request.response_budget()->remaining(), 930u);
}

TEST(HeldReadChargesTest, WithoutABudgetNothingIsHeld) {
  EngineChargeCount count;
  ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 123).has_value());
  HeldReadBytes held = count.held();
  held.give_back();
  EXPECT_EQ(current_read_budget(ReadBudgetKind::Engine), nullptr);
}

}  // namespace
}  // namespace keldorn::mem

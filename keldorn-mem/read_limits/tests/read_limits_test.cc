/*
 * Pins the arithmetic of the request budgets, the JSON size estimates and the rule that a refused
 * charge takes nothing. Where limits are tested, a ReadLimitScope puts its budgets on this
 * thread's stacks, the free charge functions find them there, and the balance is read back through
 * the budget handles. The concurrent case shares one bare ReadBudget between threads instead,
 * because the stacks belong to a single thread.
 */
#include "keldorn-mem/read_limits/read_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/tests/engine_json.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {
namespace {

using testing::engine_json;

// For F = 10485760, S is 5242880 and 16 F is 167772160. At F = 1 the half rounds down to 0, so the
// floor of 1 applies; at the largest F the product would wrap, so it stays at the maximum.
TEST(ReadLimitsTest, RequestBudgetsFromTheFrameLimit) {
  auto budgets = request_budgets(10485760);
  EXPECT_EQ(budgets.engine_remaining, 167772160u);
  EXPECT_EQ(budgets.engine_per_item, 5242880u);
  EXPECT_EQ(budgets.response_remaining, 5242880u);
  EXPECT_EQ(budgets.response_per_item, 5242880u);
  auto tiny = request_budgets(1);
  EXPECT_EQ(tiny.engine_per_item, 1u);
  EXPECT_EQ(tiny.engine_remaining, 16u);
  auto huge = request_budgets(~std::uint64_t{0});
  EXPECT_EQ(huge.engine_remaining, ~std::uint64_t{0});

  ReadLimitScope scope;
  EXPECT_EQ(scope.engine_budget()->remaining(), 167772160u);
  EXPECT_EQ(current_read_budget(ReadBudgetKind::Engine), scope.engine_budget());
  EXPECT_EQ(current_read_budget(ReadBudgetKind::Response), scope.response_budget());
}

// The expected sizes fit 16 bytes per value plus its content: 4 for null, 5 for either boolean,
// the text length of a number or string, and 1 per element or member besides the key's length. So
// [1,2] is 16 + 2 * (17 + 1) = 52, and {"a":1} is 16 + 1 + 1 + 17 = 35.
TEST(ReadLimitsTest, JsonEstimates) {
  struct Case {
    std::string_view text;
    std::uint64_t bytes;
  };
  for (auto c : {Case{"null", 20}, Case{"true", 21}, Case{"false", 21}, Case{"\"\"", 16},
                 Case{"[]", 16}, Case{"{}", 16}, Case{"{\"a\":1}", 35}, Case{"[1,2]", 52},
                 Case{"1", 17}, Case{"1.0", 19}, Case{"\"abc\"", 19}}) {
    EXPECT_EQ(estimate_json_bytes(engine_json(c.text), ~std::uint64_t{0}), c.bytes) << c.text;
  }
  // Past the cap the walk stops: a long array is not walked to its end.
  auto large = engine_json("[1,2,3,4,5,6,7,8,9,10]");
  // Uncapped, this array comes to 197 bytes, so a capped result shows only that 30 was passed and
  // is no measure of the value.
  std::uint64_t capped = estimate_json_bytes(large, 30);
  EXPECT_GT(capped, 30u);
  EXPECT_LT(capped, estimate_json_bytes(large, ~std::uint64_t{0}));
}

TEST(ReadLimitsTest, NoScopeChargesNothing) {
  EXPECT_EQ(current_read_budget(ReadBudgetKind::Engine), nullptr);
  EXPECT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, ~std::uint64_t{0}).has_value());
  EXPECT_TRUE(charge_read_item(ReadBudgetKind::Response, 1u << 30, 1u << 30, engine_json("null"))
                  .has_value());
}

TEST(ReadLimitsTest, ChargesAgainstTheLimitsAndLeaveFailuresUncounted) {
  ReadLimitScope scope(200);  // S = 100: engine 3200 remaining, 100 per item; response 100/100
  struct Step {
    ReadBudgetKind kind;
    std::uint64_t bytes;
    bool passes;
    std::uint64_t remaining_after;
  };
  // The steps run in order on the same two budgets, so each expected balance builds on the ones
  // before it.
  const Step steps[] = {
      {ReadBudgetKind::Response, 100, true, 0},  // need equal to the limit passes
      {ReadBudgetKind::Response, 0, true, 0},    // zero always passes
      {ReadBudgetKind::Response, 1, false, 0},
      {ReadBudgetKind::Engine, 101, false, 3200},  // one over the per-item limit
      {ReadBudgetKind::Engine, 100, true, 3100},
  };
  for (const auto& s : steps) {
    auto charged = charge_read_bytes(s.kind, s.bytes);
    EXPECT_EQ(charged.has_value(), s.passes) << s.bytes;
    auto budget = current_read_budget(s.kind);
    EXPECT_EQ(budget->remaining(), s.remaining_after) << s.bytes;
  }
  // The item needs 50 + 40 + (16 + 16) = 122 bytes, so the per-item limit of 100 refuses it
  // although 3100 remain.
  auto failed =
      charge_read_item(ReadBudgetKind::Engine, 50, 40, engine_json("\"0123456789abcdef\""));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), MemoryErrorKind::ReadLimitExceeded);
  EXPECT_EQ(failed.error().message(),
            "memory read limit exceeded: item is 122 bytes, per-item limit is 100 bytes, 3100 "
            "bytes remain");
  EXPECT_EQ(scope.engine_budget()->remaining(), 3100u);
  EXPECT_TRUE(charge_read_json(ReadBudgetKind::Engine, nullptr).has_value());
  auto one = engine_json("{\"a\":1}");
  EXPECT_TRUE(charge_read_json(ReadBudgetKind::Engine, &one).has_value());
  EXPECT_EQ(scope.engine_budget()->remaining(), 3065u);
}

// Closing the inner scope has to uncover the outer budget, not merely empty the stack.
TEST(ReadLimitsTest, ScopesNestAndUnwind) {
  {
    ReadLimitScope outer(1000);
    {
      ReadLimitScope inner(10);
      EXPECT_EQ(current_read_budget(ReadBudgetKind::Engine), inner.engine_budget());
    }
    EXPECT_EQ(current_read_budget(ReadBudgetKind::Engine), outer.engine_budget());
  }
  EXPECT_EQ(current_read_budget(ReadBudgetKind::Engine), nullptr);
  EXPECT_EQ(current_read_budget(ReadBudgetKind::Response), nullptr);
}

// At most 142 charges of 7 fit into 1000, leaving 6, so the 4000 attempts contend for a budget
// that runs out. The sum of spent and remaining would expose a lost or doubled deduction.
TEST(ReadLimitsTest, ConcurrentChargesNeverOverspend) {
  auto budget = std::make_shared<txn::ReadBudget>(7, 1000);
  std::atomic<std::uint64_t> spent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (budget->charge(7)) spent += 7;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(spent.load(), 1000u);
  EXPECT_EQ(spent.load() + budget->remaining(), 1000u);
}

}  // namespace
}  // namespace keldorn::mem

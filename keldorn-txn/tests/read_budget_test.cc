/*
 * Checks that a charge against a shared read budget is all or nothing: it passes when the amount
 * is within both the per-item limit and what remains, and otherwise reports the numbers and leaves
 * the balance alone. Table cases probe both limits at and just past their edge, and single tests
 * cover the message, the empty handle, repeated refusals and bytes given back. The concurrency
 * tests release their threads together and then compare what was charged plus what remains with
 * the starting amount.
 */
#include "keldorn-txn/read_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace keldorn::txn {
namespace {

// In the granted cases remaining_after is remaining - n; in the refused ones it equals remaining.
struct ChargeCase {
  const char* name;
  std::uint64_t per_item_limit;
  std::uint64_t remaining;
  std::uint64_t n;
  bool ok;
  std::uint64_t remaining_after;
};

class ChargeReadBudget : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(ChargeReadBudget, ChargesOrRefusesWithoutTouchingTheBudget) {
  const ChargeCase& c = GetParam();
  ReadBudgetHandle budget = new_read_budget(c.per_item_limit, c.remaining);
  auto r = charge_read_budget(budget, c.n);
  EXPECT_EQ(r.has_value(), c.ok);
  EXPECT_EQ(budget->remaining(), c.remaining_after);
  // A refusal carries the amount asked, the limit and the balance at that moment, whichever of the
  // two limits caused it.
  if (!r) {
    EXPECT_EQ(r.error().kind(), StorageErrorKind::ReadBudgetExceeded);
    EXPECT_EQ(r.error().size(), c.n);
    EXPECT_EQ(r.error().max_value(), c.per_item_limit);
    EXPECT_EQ(r.error().remaining(), c.remaining);
  }
}

// 101 against a limit of 100 is refused although 1000 remain, and 600 against 599 although the
// limit is 1000. The largest value checks that the comparisons do not overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChargeReadBudget,
    ::testing::Values(ChargeCase{"AtPerItemLimit", 100, 1000, 100, true, 900},
                      ChargeCase{"AbovePerItemLimit", 100, 1000, 101, false, 1000},
                      ChargeCase{"ExactlyWhatRemains", 1000, 600, 600, true, 0},
                      ChargeCase{"MoreThanRemains", 1000, 599, 600, false, 599},
                      ChargeCase{"ZeroOnEmptyBudget", 10, 0, 0, true, 0},
                      ChargeCase{"HugeValue", UINT64_MAX, UINT64_MAX, UINT64_MAX, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 1000 - 100 leaves 900, which would cover 101 bytes; the per-value limit alone refuses them, and
// the text still gives the balance.
TEST(ReadBudgetTest, MessageNamesSizeLimitAndRemaining) {
  ReadBudgetHandle budget = new_read_budget(100, 1000);
  ASSERT_TRUE(charge_read_budget(budget, 100));
  auto r = charge_read_budget(budget, 101);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "read materialization budget exceeded: value is 101 bytes, per-value limit is 100 "
            "bytes, 900 bytes remain");
}

// An empty handle means no limit at all, so even the largest amount passes.
TEST(ReadBudgetTest, NoBudgetChargesNothing) {
  EXPECT_TRUE(charge_read_budget(ReadBudgetHandle{}, UINT64_MAX));
}

// 70 - 50 leaves 20. Had either refused charge of 30 taken anything, the final 20 would no longer
// fit.
TEST(ReadBudgetTest, FailedChargesKeepFailingAndNothingIsRefunded) {
  ReadBudgetHandle budget = new_read_budget(50, 70);
  ASSERT_TRUE(charge_read_budget(budget, 50));
  EXPECT_FALSE(charge_read_budget(budget, 30));
  EXPECT_FALSE(charge_read_budget(budget, 30));
  EXPECT_TRUE(charge_read_budget(budget, 20));
  EXPECT_EQ(budget->remaining(), 0u);
}

TEST(ReadBudgetTest, GivenBackBytesMayBeChargedAgain) {
  ReadBudgetHandle budget = new_read_budget(1000, 1000);
  ASSERT_TRUE(charge_read_budget(budget, 600));
  EXPECT_FALSE(charge_read_budget(budget, 600));
  budget->give_back(600);
  EXPECT_EQ(budget->remaining(), 1000u);
  EXPECT_TRUE(charge_read_budget(budget, 600));
  // The per-item limit still holds for what was given back.
  budget->give_back(600);
  EXPECT_FALSE(charge_read_budget(budget, 1001));
  EXPECT_EQ(budget->remaining(), 1000u);

  // Giving 10 back to UINT64_MAX - 5 would wrap around to 4; the balance has to stop at the
  // maximum instead.
  ReadBudgetHandle huge = new_read_budget(UINT64_MAX, UINT64_MAX - 5);
  huge->give_back(10);
  EXPECT_EQ(huge->remaining(), UINT64_MAX);
}

// Together the charges ask for 1200 of 1000. If the check and the subtraction were separate steps,
// both threads could see 1000 and both succeed.
TEST(ReadBudgetConcurrencyTest, TwoChargesOf600AgainstA1000BudgetExactlyOneWins) {
  for (int round = 0; round < 50; ++round) {
    ReadBudgetHandle budget = new_read_budget(1000, 1000);
    std::atomic<int> wins{0};
    // Without the barrier the first thread could be done before the second has started, and the
    // charges would not meet.
    std::barrier start(2);
    auto charge = [&] {
      start.arrive_and_wait();
      if (charge_read_budget(budget, 600)) wins.fetch_add(1);
    };
    std::thread a(charge), b(charge);
    a.join();
    b.join();
    ASSERT_EQ(wins.load(), 1);
    ASSERT_EQ(budget->remaining(), 400u);
  }
}

// Eight threads charging small, uneven amounts: the sum of the successful charges is
// never above the budget, and together with what remains it is exactly the budget.
TEST(ReadBudgetConcurrencyTest, EightThreadsNeverOverspend) {
  constexpr std::uint64_t kBudget = 1'000'003;
  // The largest amount asked is 61, below the limit of 64, so only a low balance can refuse a
  // charge here.
  ReadBudgetHandle budget = new_read_budget(64, kBudget);
  std::atomic<std::uint64_t> spent{0};
  std::barrier start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::uint64_t local = 0;
      for (int i = 0; i < 40'000; ++i) {
        // Amounts run from 1 to 61, and t shifts the sequence so that the threads differ. All
        // threads together ask for about 9.9 million.
        const std::uint64_t n = 1 + static_cast<std::uint64_t>((i * 7 + t * 13) % 61);
        auto r = charge_read_budget(budget, n);
        if (r) {
          local += n;
        } else {
          ASSERT_EQ(r.error().kind(), StorageErrorKind::ReadBudgetExceeded);
          ASSERT_LT(r.error().remaining(), n);
        }
      }
      // Each thread sums on its own and adds once at the end, so the loop contends on the budget
      // alone.
      spent.fetch_add(local);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(spent.load(), kBudget);
  EXPECT_EQ(spent.load() + budget->remaining(), kBudget);
  // Had 61 or more been left at the end, no charge could have been refused and the whole 9.9
  // million would have been spent.
  EXPECT_LT(budget->remaining(), 62u);  // far more was asked than the budget holds
}

}  // namespace
}  // namespace keldorn::txn

/*
 * Checks how scoped_cancellation picks a flag from the CancellationScope objects alive on the
 * calling thread. Scopes nest, are matched by database address, and end with their block.
 */
#include "keldorn/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace keldorn {
namespace {

SharedCancelFlag new_flag() {
  return std::make_shared<CancelFlag>(0);
}

TEST(CancellationScopeTest, InnermostScopeOfTheSameDatabaseWins) {
  int a = 0, b = 0;  // two databases, by address
  auto flag1 = new_flag(), flag2 = new_flag(), flag3 = new_flag();
  EXPECT_FALSE(scoped_cancellation(&a).found);
  {
    CancellationScope outer_a(&a, flag1);
    CancellationScope inner_b(&b, flag2);
    EXPECT_EQ(scoped_cancellation(&a).flag, flag1);  // B's newer scope is skipped
    EXPECT_EQ(scoped_cancellation(&b).flag, flag2);
    {
      CancellationScope inner_a(&a, flag3);
      EXPECT_EQ(scoped_cancellation(&a).flag, flag3);
    }
    EXPECT_EQ(scoped_cancellation(&a).flag, flag1);
    EXPECT_EQ(cancellation_scope_depth(), 2u);
  }
  EXPECT_FALSE(scoped_cancellation(&a).found);
  EXPECT_FALSE(scoped_cancellation(&b).found);
  EXPECT_EQ(cancellation_scope_depth(), 0u);
}

// found and flag are separate answers: a scope with a null flag still counts as a scope.
TEST(CancellationScopeTest, ANullFlagStillHidesTheDefault) {
  int a = 0;
  CancellationScope scope(&a, nullptr);
  auto found = scoped_cancellation(&a);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.flag, nullptr);
}

TEST(CancellationScopeTest, ScopesBelongToTheirThread) {
  int a = 0;
  auto mine = new_flag(), theirs = new_flag();
  CancellationScope scope(&a, mine);
  SharedCancelFlag seen_before, seen_inside;
  // Starts as true, so the check below passes only if the thread really stored false.
  bool found_before = true;
  std::thread other([&] {
    found_before = scoped_cancellation(&a).found;
    CancellationScope own(&a, theirs);
    seen_inside = scoped_cancellation(&a).flag;
  });
  // The results may be read only after the join, which orders the thread's writes before the reads
  // here.
  other.join();
  EXPECT_FALSE(found_before);
  EXPECT_EQ(seen_inside, theirs);
  EXPECT_EQ(scoped_cancellation(&a).flag, mine);
}

TEST(CancellationScopeTest, EndingScopeReleasesItsFlagReference) {
  int a = 0;
  auto flag = new_flag();
  {
    CancellationScope scope(&a, flag);
    // One reference is the local variable's, the other the scope's own copy.
    EXPECT_EQ(flag.use_count(), 2);
  }
  EXPECT_EQ(flag.use_count(), 1);
}

}  // namespace
}  // namespace keldorn

/*
 * Checks how reads are counted in nested scopes: opening one registers a counter under a manager
 * id for the calling thread, a tally adds to the counters it is handed and to a running total, and
 * closing removes just that counter. A snapshot also holds weak handles of its own, which are
 * merged with the counters of the open scopes when it reads. The registry belongs to the thread
 * and outlives a test, so scopes opened on the main thread must be closed before the test ends.
 */
#include "keldorn-txn/read_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace keldorn::txn {
namespace {

constexpr std::uint64_t kManager = 7;
constexpr std::uint64_t kOtherManager = 8;

// Each test closes what it opened, so the thread's registry is empty between tests.
class ReadScopeTest : public ::testing::Test {
 protected:
  // A scope left open would be counted into by the next test on this thread, so the leak is
  // reported where it arose.
  void TearDown() override {
    EXPECT_TRUE(scoped_read_counters(kManager).empty());
    EXPECT_TRUE(scoped_read_counters(kOtherManager).empty());
  }
};

TEST_F(ReadScopeTest, NestedScopesBothCountAndClosingInnerStopsOnlyIt) {
  std::atomic<std::uint64_t> total{0};
  ReadScope outer = open_read_scope(kManager);
  ReadScope inner = open_read_scope(kManager);
  EXPECT_EQ(outer.manager_id, kManager);
  ASSERT_EQ(scoped_read_counters(kManager),
            (std::vector<ReadCounterHandle>{outer.counter, inner.counter}));

  // A snapshot begun now keeps weak handles on both.
  std::vector<WeakReadCounter> own{outer.counter, inner.counter};
  // Both counters are reached twice, through the registry and through own, yet rise by 5 and not
  // by 10. The total gets the 5 once, not once per counter.
  tally_read({active_read_counters(kManager, own), &total, 5});
  EXPECT_EQ(outer.counter->value(), 5u);
  EXPECT_EQ(inner.counter->value(), 5u);

  close_read_scope(inner.counter, kManager);
  // Only the outer scope is registered now: it reaches 5 + 3 = 8 while inner keeps its 5.
  tally_read({scoped_read_counters(kManager), &total, 3});
  EXPECT_EQ(outer.counter->value(), 8u);
  EXPECT_EQ(inner.counter->value(), 5u);
  EXPECT_EQ(total.load(), 8u);
  close_read_scope(outer.counter, kManager);
}

TEST_F(ReadScopeTest, ScopesAreSeparatedByManager) {
  ReadScope a = open_read_scope(kManager);
  ReadScope b = open_read_scope(kOtherManager);
  EXPECT_EQ(scoped_read_counters(kManager), std::vector<ReadCounterHandle>{a.counter});
  EXPECT_EQ(scoped_read_counters(kOtherManager), std::vector<ReadCounterHandle>{b.counter});
  // The right counter with the wrong manager is not that scope.
  close_read_scope(a.counter, kOtherManager);
  // The close under the other manager must leave the scope registered; a match needs both the
  // counter and the id.
  EXPECT_EQ(scoped_read_counters(kManager).size(), 1u);
  close_read_scope(a.counter, kManager);
  close_read_scope(b.counter, kOtherManager);
}

// A foreign counter, a null one and one closed before are all ignored, so closing twice does no
// harm to the scopes still open.
TEST_F(ReadScopeTest, ClosingAnUnregisteredCounterDoesNothing) {
  ReadScope open = open_read_scope(kManager);
  close_read_scope(std::make_shared<ReadCounter>(), kManager);
  close_read_scope(nullptr, kManager);
  EXPECT_EQ(scoped_read_counters(kManager), std::vector<ReadCounterHandle>{open.counter});
  close_read_scope(open.counter, kManager);
  close_read_scope(open.counter, kManager);  // already closed
}

// Counters are listed in opening order, and taking out the middle one must not swap the last into
// its place.
TEST_F(ReadScopeTest, ClosingAMiddleScopeKeepsTheOrderOfTheOthers) {
  ReadScope s1 = open_read_scope(kManager);
  ReadScope s2 = open_read_scope(kManager);
  ReadScope s3 = open_read_scope(kManager);
  close_read_scope(s2.counter, kManager);
  EXPECT_EQ(scoped_read_counters(kManager),
            (std::vector<ReadCounterHandle>{s1.counter, s3.counter}));
  close_read_scope(s3.counter, kManager);
  close_read_scope(s1.counter, kManager);
}

TEST_F(ReadScopeTest, ZeroTallyAddsNothingButReleasesCounters) {
  std::atomic<std::uint64_t> total{0};
  auto counter = std::make_shared<ReadCounter>();
  tally_read({{counter}, &total, 0});
  EXPECT_EQ(counter->value(), 0u);
  EXPECT_EQ(total.load(), 0u);
  // The tally's copy of the handle is gone once its statement ends, so only the local one is left.
  EXPECT_EQ(counter.use_count(), 1);
}

TEST_F(ReadScopeTest, SnapshotCountersSkipExpiredAndDuplicateHandles) {
  ReadScope scope = open_read_scope(kManager);
  auto other = std::make_shared<ReadCounter>();
  // The third handle comes from a temporary that dies at the end of this declaration, so it has
  // expired before it is first used.
  std::vector<WeakReadCounter> own{scope.counter, other, std::make_shared<ReadCounter>()};
  // scope.counter is both registered and in own but is listed once, ahead of the counters only own
  // knows.
  EXPECT_EQ(active_read_counters(kManager, own),
            (std::vector<ReadCounterHandle>{scope.counter, other}));
  close_read_scope(scope.counter, kManager);
  // Outside the scope the snapshot still counts into the counters that exist.
  EXPECT_EQ(active_read_counters(kManager, own),
            (std::vector<ReadCounterHandle>{scope.counter, other}));
  // This drops the last strong handle, the registry having let go at the close. The weak one in
  // own expires and is skipped.
  scope.counter.reset();
  EXPECT_EQ(active_read_counters(kManager, own), std::vector<ReadCounterHandle>{other});
}

TEST_F(ReadScopeTest, ConnectionScopesForgetCountersThatAreGone) {
  std::vector<WeakReadCounter> connection;
  ReadScope first = open_connection_read_scope(connection, kManager);
  close_read_scope(first.counter, kManager);
  first.counter.reset();
  // Closing a scope does not touch the connection's list; the expired handle stays until the next
  // open.
  ASSERT_EQ(connection.size(), 1u);
  ReadScope second = open_connection_read_scope(connection, kManager);
  // Opening drops expired handles before adding its own, so a long-lived connection's list does
  // not grow with the number of scopes it has had.
  ASSERT_EQ(connection.size(), 1u);
  EXPECT_EQ(connection[0].lock(), second.counter);
  close_read_scope(second.counter, kManager);
}

// The thread leaves its scope open on purpose. The join waits until its thread-local state is
// destroyed, so a counter still alive afterwards would mean that something kept it beyond its
// thread.
TEST_F(ReadScopeTest, ScopesArePerThreadAndDroppedWhenTheThreadEnds) {
  WeakReadCounter left_open;
  std::thread([&] {
    ReadScope s = open_read_scope(kManager);
    left_open = s.counter;
  }).join();
  EXPECT_TRUE(left_open.expired());
  EXPECT_TRUE(scoped_read_counters(kManager).empty());
}

}  // namespace
}  // namespace keldorn::txn

// A write transaction that writes its finished leaves beside its further work: whatever
// it does after (other tables, changes to those very leaves, deletes, a savepoint's
// rollback, a spill), its commit is page for page the commit of the same work without
// the early write; a page it changed after is written by the commit, not taken; a drop
// waits for the helpers and leaves the committed state as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::key_of;
using testing::pattern;

Bytes row_value(int i, std::size_t size) {
  return pattern(size + static_cast<std::size_t>(i % 5), static_cast<std::uint8_t>(i));
}

std::size_t committed_count(TxnManager& manager, std::string_view table) {
  ReadTxn snapshot(manager, nullptr);
  std::size_t rows = 0;
  auto walked = snapshot_for_each(snapshot, table, [&](auto, auto) -> VisitorAnswer<void> {
    ++rows;
    return {};
  });
  EXPECT_TRUE(walked.has_value());
  return rows;
}

void insert_rows(WriteTxn& txn, std::string_view table, int from, int to, std::size_t size) {
  for (int i = from; i < to; ++i) {
    auto put = table_insert(txn, table, key_of(i), row_value(i, size), false);
    ASSERT_TRUE(put.has_value()) << put.error().message();
  }
}

// What a case does after the early write began (or where it would have begun).
using After = std::function<void(WriteTxn&)>;

struct AsideCase {
  std::string name;
  std::size_t value_size;  // above 1920 bytes values go to overflow chains
  After after;
  // How many pages the commit takes as written: the leaves of "t" left as they were,
  // and the few leaves of the other trees.
  std::size_t min_taken;
  std::size_t max_taken;
};

constexpr std::size_t kAny = ~std::size_t{0};

class SpillAsideTest : public testing::TableTxnTest,
                       public ::testing::WithParamInterface<AsideCase> {
 protected:
  // "t" filled, then the case's work after; with `aside`, the early write between.
  void run(WriteTxn& txn, bool aside, std::size_t& taken) {
    const AsideCase& c = GetParam();
    ASSERT_TRUE(create_table(txn, "t").has_value());
    ASSERT_TRUE(create_table(txn, "u").has_value());
    insert_rows(txn, "t", 0, 2000, c.value_size);
    if (aside) {
      auto started = spill_pages_aside(txn, 1);
      ASSERT_TRUE(started.has_value()) << started.error().message();
      if (!*started) GTEST_SKIP() << "no commit helpers on this machine";
    }
    c.after(txn);
    if (aside) {
      const std::size_t before = txn.spilled.digests.size();
      take_spill_aside(txn);
      taken = txn.spilled.digests.size() - before;
    }
  }
};

TEST_P(SpillAsideTest, CommitsWhatTheSameWorkWithoutItCommits) {
  const AsideCase& c = GetParam();
  auto twin_file = std::make_shared<io::MemoryPageIo>();
  ManagerHandle twin = testing::create_on(twin_file);
  ASSERT_NE(twin, nullptr);

  WriteTxn txn = begin();
  std::size_t taken = 0;
  run(txn, true, taken);
  if (IsSkipped()) return;
  EXPECT_GE(taken, c.min_taken);
  EXPECT_LE(taken, c.max_taken);
  ASSERT_TRUE(commit(std::move(txn)).has_value());

  auto twin_txn = begin_write(*twin, nullptr);
  ASSERT_TRUE(twin_txn.has_value());
  std::size_t none = 0;
  run(*twin_txn, false, none);
  ASSERT_TRUE(commit(std::move(*twin_txn)).has_value());

  testing::expect_same_committed_pages(*manager, *twin, /*written_by_theirs_only=*/true);
  manager.reset();
  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(committed_count(**reopened, "t"), committed_count(*twin, "t"));
  EXPECT_EQ(committed_count(**reopened, "u"), committed_count(*twin, "u"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpillAsideTest,
    ::testing::Values(
        AsideCase{"OtherTableAfter", 60, [](WriteTxn& txn) { insert_rows(txn, "u", 0, 3000, 40); },
                  10, kAny},
        // Every leaf of "t" takes new keys in its middle: each gets a copy, none is taken.
        AsideCase{"EveryLeafChangedAfter", 60,
                  [](WriteTxn& txn) {
                    for (int i = 0; i < 2000; i += 5) {
                      Bytes key = key_of(i);
                      key.push_back('x');
                      ASSERT_TRUE(table_insert(txn, "t", key, row_value(i, 60), false).has_value());
                    }
                  },
                  0, 4},
        AsideCase{"DeletesAfter", 60,
                  [](WriteTxn& txn) {
                    for (int i = 0; i < 1000; ++i) {
                      ASSERT_TRUE(table_delete(txn, "t", key_of(i)).has_value());
                    }
                  },
                  5, kAny},
        AsideCase{"SpillAfter", 60,
                  [](WriteTxn& txn) {
                    insert_rows(txn, "u", 0, 500, 40);
                    ASSERT_TRUE(spill_pages(txn, 4).has_value());
                  },
                  0, 0},
        // Leaves naming overflow chains are left to the commit.
        AsideCase{"ChainValues", 3000, [](WriteTxn& txn) { insert_rows(txn, "u", 0, 100, 40); }, 0,
                  4}),
    [](const ::testing::TestParamInfo<AsideCase>& info) { return info.param.name; });

class SpillAsideStateTest : public testing::TableTxnTest {
 protected:
  // "t" with keys [0, 500), committed.
  void SetUp() override {
    TableTxnTest::SetUp();
    WriteTxn txn = begin();
    ASSERT_TRUE(create_table(txn, "t").has_value());
    insert_rows(txn, "t", 0, 500, 60);
    ASSERT_TRUE(commit(std::move(txn)).has_value());
  }

  // The rows of `table` in the committed state, read from the file by a new manager.
  std::size_t count_after_reopen(std::string_view table) {
    manager.reset();
    auto reopened = testing::open_on(file);
    EXPECT_TRUE(reopened.has_value()) << reopened.error().message();
    return reopened ? committed_count(**reopened, table) : 0;
  }

  // Keys [500, 3000) in "t" and the early write begun; false when the machine has no
  // commit helpers.
  bool fill_and_write_aside(WriteTxn& txn) {
    insert_rows(txn, "t", 500, 3000, 60);
    auto started = spill_pages_aside(txn, 16);
    EXPECT_TRUE(started.has_value());
    return started && *started;
  }
};

TEST_F(SpillAsideStateTest, StartsOnlyAboveItsMinimumAndOnceAtATime) {
  WriteTxn txn = begin();
  insert_rows(txn, "t", 500, 520, 60);
  auto few = spill_pages_aside(txn, 64);
  ASSERT_TRUE(few.has_value());
  EXPECT_FALSE(*few);
  EXPECT_EQ(txn.aside, nullptr);
  if (!fill_and_write_aside(txn)) GTEST_SKIP() << "no commit helpers on this machine";
  auto second = spill_pages_aside(txn, 16);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  ASSERT_TRUE(commit(std::move(txn)).has_value());
  EXPECT_EQ(committed_count(*manager, "t"), 3000u);
}

TEST_F(SpillAsideStateTest, DroppedTransactionLeavesTheCommittedState) {
  WriteTxn txn = begin();
  if (!fill_and_write_aside(txn)) GTEST_SKIP() << "no commit helpers on this machine";
  drop_write_txn(std::move(txn));
  EXPECT_EQ(committed_count(*manager, "t"), 500u);
  // The next transaction writes over the ids the dropped one wrote ahead.
  WriteTxn next = begin();
  insert_rows(next, "t", 500, 1500, 60);
  ASSERT_TRUE(commit(std::move(next)).has_value());
  EXPECT_EQ(count_after_reopen("t"), 1500u);
}

TEST_F(SpillAsideStateTest, RollbackToAnEarlierSavepointTakesNothingOfItsUndoneWork) {
  WriteTxn txn = begin();
  insert_rows(txn, "t", 500, 600, 60);
  auto savepoint = create_savepoint(txn);
  ASSERT_TRUE(savepoint.has_value());
  if (!fill_and_write_aside(txn)) GTEST_SKIP() << "no commit helpers on this machine";
  ASSERT_TRUE(rollback_to_savepoint(txn, std::move(*savepoint)).has_value());
  insert_rows(txn, "t", 600, 700, 60);
  ASSERT_TRUE(commit(std::move(txn)).has_value());
  EXPECT_EQ(count_after_reopen("t"), 700u);
}

}  // namespace
}  // namespace keldorn::txn

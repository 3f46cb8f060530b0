// Visitor scans inside the write transaction: order, start keys, early ends, absent
// entries, overflow values read whole, the transaction's own changes, read budgets,
// cancellation without poisoning, and the page maps each scan leaves behind.

#include <gtest/gtest.h>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-txn/read_scope.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::key_of;
using testing::pattern;

// Runs table_for_each and table_scan_from over the same tables and checks what the visitor gets,
// which error comes back and what state the transaction is left in. scan_all hides the difference
// in visitor types, so a test can loop over both scans and collect copies of keys and values in
// Seen. A scan ended by the visitor, the cancel flag or the read budget must leave the transaction
// live. Budgets and cancel flags reach a scan through the transaction, read counts through a scope
// opened on the manager's id.
struct Seen {
  std::vector<Bytes> keys;
  std::vector<Bytes> values;
};

class ScanTest : public testing::TableTxnTest {};

// Both scans from the start, as one table: (name, run) over a collecting visitor.
VisitResult<void> scan_all(bool for_each, WriteTxn& txn, std::string_view table, Seen& seen,
                           const buffer::SharedCancelFlag& cancel_after_first = nullptr) {
  // Copies the bytes, since spans are only views. The flag goes up after the entry is recorded, so
  // the first entry is kept and the scan finds the flag at the next one.
  auto record = [&](std::span<const std::uint8_t> k, std::span<const std::uint8_t> v) {
    seen.keys.emplace_back(k.begin(), k.end());
    seen.values.emplace_back(v.begin(), v.end());
    if (cancel_after_first) cancel_after_first->store(1);
  };
  if (for_each) {
    // This visitor's answer carries no value, so it can end the scan only by returning an error;
    // the other one can also end it by answering false.
    return table_for_each(txn, table, [&](auto k, auto v) -> VisitorAnswer<void> {
      record(k, v);
      return {};
    });
  }
  return table_scan_from(txn, table, {}, [&](auto k, auto v) -> VisitorAnswer<bool> {
    record(k, v);
    return true;
  });
}

TEST_F(ScanTest, BothScansSeeEveryLiveEntryInOrder) {
  WriteTxn setup = begin();
  ASSERT_TRUE(create_table(setup, "t").has_value());
  for (int i = 0; i < 600; ++i) {
    // Keys 5, 105 and so on up to 505 get 9000 bytes and go to overflow chains; the other 594
    // values stay inline.
    const std::size_t size = i % 100 == 5 ? 9000 : 40;
    ASSERT_TRUE(table_insert(setup, "t", key_of(i), pattern(size, std::uint8_t(i)), false));
  }
  testing::publish(std::move(setup));

  for (bool for_each : {true, false}) {
    WriteTxn txn = begin();
    // Uncommitted changes are seen; absent entries are not.
    ASSERT_TRUE(table_insert(txn, "t", key_of(1000), bytes("new"), false).has_value());
    // Committed keys 0 to 599 lose key 7 and gain key 1000, so 600 entries are visited. The read
    // counter also counts the absent one, hence 601. From key 8 on, positions are one behind the
    // keys: position 7 holds key 8 and position 104 holds key 105, a chained value.
    put_absent(txn, "t", key_of(7));
    const std::uint64_t changes = txn.change_count;
    ReadScope scope = open_read_scope(manager->manager_id);
    Seen seen;
    ASSERT_TRUE(scan_all(for_each, txn, "t", seen).has_value()) << for_each;
    close_read_scope(scope.counter, manager->manager_id);
    ASSERT_EQ(seen.keys.size(), 600u);
    EXPECT_EQ(scope.counter->value(), 601u);  // the absent entry is counted
    EXPECT_EQ(seen.keys[0], key_of(0));
    EXPECT_EQ(seen.keys[7], key_of(8));
    EXPECT_EQ(seen.keys.back(), key_of(1000));
    EXPECT_EQ(seen.values[5], pattern(9000, 5));
    EXPECT_EQ(seen.values[104], pattern(9000, 105));
    EXPECT_EQ(seen.values.back(), bytes("new"));
    EXPECT_EQ(txn.state, kTxnLive);
    EXPECT_EQ(txn.change_count, changes);
    drop_write_txn(std::move(txn));
  }
}

TEST_F(ScanTest, ScanFromStartsAtTheNextKeyAndEndsWhenAsked) {
  commit_table("t", 100, 10);
  WriteTxn txn = begin();
  struct Case {
    Bytes start;
    int stop_after;  // visits answered true before false
    std::vector<int> want;
  };
  const Case cases[] = {
      {key_of(10), 3, {10, 11, 12, 13}},
      {bytes("k000010x"), 1, {11, 12}},  // between two keys
      {key_of(98), 100, {98, 99}},       // to the end
      {bytes("z"), 100, {}},             // past every key
      {{}, 0, {0}},                      // false on the first call
  };
  for (const Case& c : cases) {
    std::vector<Bytes> seen;
    ReadScope scope = open_read_scope(manager->manager_id);
    auto r = table_scan_from(txn, "t", c.start, [&](auto k, auto) -> VisitorAnswer<bool> {
      seen.emplace_back(k.begin(), k.end());
      // The key is stored before the count is compared, so the visit that answers false is in the
      // list too. With stop_after 3 from key 10, sizes 1 to 3 answer true and size 4 answers
      // false, giving 10 to 13; with 0 the first visit already ends the scan.
      return static_cast<int>(seen.size()) <= c.stop_after;
    });
    close_read_scope(scope.counter, manager->manager_id);
    ASSERT_TRUE(r.has_value());
    std::vector<Bytes> want;
    for (int i : c.want) want.push_back(key_of(i));
    EXPECT_EQ(seen, want);
    EXPECT_EQ(scope.counter->value(), want.size());
  }
}

TEST_F(ScanTest, EmptyTablesAndVisitorFailures) {
  WriteTxn txn = begin();
  ASSERT_TRUE(create_table(txn, "empty").has_value());
  for (bool for_each : {true, false}) {
    Seen seen;
    EXPECT_TRUE(scan_all(for_each, txn, "empty", seen).has_value());
    EXPECT_TRUE(seen.keys.empty());
  }
  ASSERT_TRUE(table_insert(txn, "empty", key_of(1), bytes("v"), false).has_value());
  auto failing = [](auto, auto) -> VisitorAnswer<void> { return std::unexpected(VisitorFailed{}); };
  auto r = table_for_each(txn, "empty", failing);
  EXPECT_TRUE(r.error().is_visitor_failure());
  EXPECT_EQ(txn.state, kTxnLive);
  // The same visitor would fail on any entry, so a storage error here shows that the missing table
  // is found out before a visit.
  EXPECT_EQ(table_for_each(txn, "missing", failing).error().storage().kind(),
            StorageErrorKind::TableNotFound);
}

TEST_F(ScanTest, CancellationEndsTheScanWithoutPoisoning) {
  commit_table("t", 50, 10);
  for (bool for_each : {true, false}) {
    auto flag = std::make_shared<buffer::CancelFlag>(1);
    WriteTxn txn = begin(flag);
    Seen seen;
    EXPECT_EQ(scan_all(for_each, txn, "t", seen).error().storage().kind(),
              StorageErrorKind::Interrupted);
    EXPECT_TRUE(seen.keys.empty());

    // Set by the first visit: the scan ends at the next entry.
    flag->store(0);
    EXPECT_EQ(scan_all(for_each, txn, "t", seen, flag).error().storage().kind(),
              StorageErrorKind::Interrupted);
    EXPECT_EQ(seen.keys.size(), 1u);
    EXPECT_EQ(txn.state, kTxnLive);
    flag->store(0);
    // Clearing the flag is enough to go on using the transaction; poison would have made this read
    // fail.
    EXPECT_TRUE(table_get(txn, "t", key_of(3)).has_value());
    drop_write_txn(std::move(txn));
  }
}

TEST_F(ScanTest, ReadBudgetEndsTheScanAtTheValueThatDoesNotFit) {
  WriteTxn setup = begin();
  ASSERT_TRUE(create_table(setup, "t").has_value());
  ASSERT_TRUE(table_insert(setup, "t", key_of(0), pattern(100, 0), false));
  ASSERT_TRUE(table_insert(setup, "t", key_of(1), pattern(100, 1), false));
  ASSERT_TRUE(table_insert(setup, "t", key_of(2), pattern(5000, 2), false));
  ASSERT_TRUE(table_insert(setup, "t", key_of(3), pattern(100, 3), false));
  testing::publish(std::move(setup));
  struct Case {
    std::uint64_t per_item;
    std::uint64_t remaining;
    std::size_t visited;
  };
  // Values are 100, 100, 5000 and 100 bytes. From 150, the first leaves 50 and the second does not
  // fit. With a limit of 1000 per value, the 5000 fails however much remains. From 5250, three
  // values use 5200 and the last 100 does not fit in 50. The value that fails is not visited.
  const Case cases[] = {
      {10000, 150, 1},    // the second inline value exceeds what remains
      {1000, 100000, 2},  // the chained value exceeds the per-value limit
      {10000, 5250, 3},   // the last inline value exceeds what remains
  };
  for (bool for_each : {true, false}) {
    for (const Case& c : cases) {
      WriteTxn txn = begin();
      txn.read_budget = new_read_budget(c.per_item, c.remaining);
      Seen seen;
      auto r = scan_all(for_each, txn, "t", seen);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().storage().kind(), StorageErrorKind::ReadBudgetExceeded);
      EXPECT_EQ(seen.keys.size(), c.visited) << for_each;
      EXPECT_EQ(txn.state, kTxnLive);
      drop_write_txn(std::move(txn));
    }
  }
}

TEST_F(ScanTest, OnlyForEachGrowsTheTransactionsPageMap) {
  commit_table("t", 2000, 40);
  WriteTxn txn = begin();
  // Opened before counting, so pages loaded by opening the table are not taken for pages loaded by
  // a scan.
  ASSERT_TRUE(open_table(txn, "t").has_value());
  const std::size_t before = txn.pages.size();
  std::size_t visits = 0;
  ASSERT_TRUE(table_scan_from(txn, "t", key_of(1000), [&](auto, auto) -> VisitorAnswer<bool> {
                return ++visits < 500;
              }).has_value());
  EXPECT_EQ(visits, 500u);
  EXPECT_EQ(txn.pages.size(), before);
  Seen seen;
  ASSERT_TRUE(scan_all(true, txn, "t", seen).has_value());
  EXPECT_GT(txn.pages.size(), before + 10);
}

TEST_F(ScanTest, ForEachRefusesACycleBeforeAnyVisit) {
  WriteTxn txn = begin();
  ASSERT_TRUE(create_table(txn, "t").has_value());
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(table_insert(txn, "t", key_of(i), pattern(40, 1), false).has_value());
  }
  const OpenTable& tree = txn.open_tables.at("t");
  ASSERT_GT(tree.depth, 1);
  // The root's right-most child made the root itself.
  page::PageBody* root = buffer::mutable_page(txn.pages, tree.root).value();
  page::set_right_child(*root, tree.root);
  Seen seen;
  // The root's other children still lead to good leaves, so an empty list means the tree was
  // walked before the first entry was handed over.
  EXPECT_EQ(scan_all(true, txn, "t", seen).error().storage().kind(),
            StorageErrorKind::DatabaseCorrupted);
  EXPECT_TRUE(seen.keys.empty());
}

}  // namespace
}  // namespace keldorn::txn

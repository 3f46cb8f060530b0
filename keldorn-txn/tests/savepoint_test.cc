// Savepoints: what a rollback puts back (tables created, changed and dropped, freed and
// allocated pages, the allocation state, poison, deferred checks), nesting, the fresh
// page stamp that keeps pages existing at a savepoint from being changed in place, and
// the one failure, an exhausted id counter.

#include "keldorn-txn/savepoint.h"

#include <gtest/gtest.h>

#include "keldorn-txn/commit.h"
#include "keldorn-txn/commit_slot.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/tests/table_txn_fixture.h"

namespace keldorn::txn {
namespace {

using testing::bytes;
using testing::key_of;
using testing::pattern;

// Takes a savepoint of a WriteTxn, changes tables, pages, poison or queued checks, rolls back, and
// compares the transaction's fields with what they were before. take and roll_back wrap
// create_savepoint and rollback_to_savepoint and record a failure in the running test; the
// savepoint is moved into the rollback, so each one is spent once. One test commits after the
// rollback and reads through a new transaction, and the last sets the manager's id counter to its
// limit.
class SavepointTest : public testing::TableTxnTest {
 protected:
  static Savepoint take(WriteTxn& txn) {
    auto sp = create_savepoint(txn);
    EXPECT_TRUE(sp.has_value()) << sp.error().message();
    return std::move(*sp);
  }
  static void roll_back(WriteTxn& txn, Savepoint sp) {
    auto r = rollback_to_savepoint(txn, std::move(sp));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(SavepointTest, EachSavepointAndRollbackTakesAFreshStamp) {
  WriteTxn txn = begin();
  // Stamps come from the same counter as transaction ids. If the transaction began as 10, the
  // savepoint takes 11, the rollback takes 12 and next_txn_id is left at 13, while txn_id itself
  // stays 10.
  const std::uint64_t begun = txn.page_stamp;
  Savepoint sp = take(txn);
  EXPECT_EQ(txn.page_stamp, begun + 1);
  EXPECT_EQ(txn.txn_id, begun);
  roll_back(txn, std::move(sp));
  EXPECT_EQ(txn.page_stamp, begun + 2);
  EXPECT_EQ(manager->next_txn_id.load(), begun + 3);
}

TEST_F(SavepointTest, CreatedTableIsGoneAfterRollback) {
  WriteTxn txn = begin();
  // Run before the savepoint so that its effects belong to the state being kept; catalog_changed
  // is read afterwards and must come back to that value, whatever it is.
  ASSERT_TRUE(ensure_catalog_root(txn).has_value());
  const bool catalog_changed = txn.catalog_changed;
  Savepoint sp = take(txn);
  const std::uint32_t high_water = txn.alloc.next_page_id;
  ASSERT_TRUE(create_table(txn, "fresh").has_value());
  // At 5000 bytes the value is stored in an overflow chain, so the rollback has chain pages as
  // well as the root leaf to take back.
  ASSERT_TRUE(table_insert(txn, "fresh", key_of(1), pattern(5000, 1), false).has_value());
  const std::uint32_t root = txn.open_tables.at("fresh").root;
  ASSERT_TRUE(txn.pages.contains(root));

  roll_back(txn, std::move(sp));
  EXPECT_FALSE(txn.open_tables.contains("fresh"));
  EXPECT_FALSE(txn.pages.contains(root));
  EXPECT_EQ(txn.alloc.next_page_id, high_water);
  EXPECT_EQ(txn.catalog_changed, catalog_changed);
  EXPECT_EQ(txn.change_count, 0u);
  EXPECT_EQ(table_get(txn, "fresh", key_of(1)).error().kind(), StorageErrorKind::TableNotFound);
  // The ids handed out after the savepoint are handed out again.
  ASSERT_TRUE(create_table(txn, "again").has_value());
  EXPECT_EQ(txn.open_tables.at("again").root, root);
}

TEST_F(SavepointTest, ChangesToAnExistingTableAreUndone) {
  commit_table("t", 50, 100);
  commit_table("big", 2, 9000);
  WriteTxn txn = begin();
  ASSERT_TRUE(open_table(txn, "t").has_value());
  ASSERT_TRUE(open_table(txn, "big").has_value());
  const OpenTable before = txn.open_tables.at("t");
  Savepoint sp = take(txn);
  const std::size_t freed = txn.freed_pages.size();
  ASSERT_TRUE(table_insert(txn, "t", key_of(3), bytes("replaced"), false).has_value());
  ASSERT_TRUE(table_insert(txn, "t", key_of(1000), bytes("new"), false).has_value());
  ASSERT_TRUE(table_insert(txn, "big", key_of(0), bytes("short now"), false).has_value());
  ASSERT_GT(txn.freed_pages.size(), freed);  // copied leaf and released chain
  // Ids freed since the savepoint sit at the tail, past the earlier count. The rollback must drop
  // these, or pages the restored tables still use would go on being listed as free.
  const std::vector<std::uint32_t> released(txn.freed_pages.begin() + freed, txn.freed_pages.end());

  roll_back(txn, std::move(sp));
  EXPECT_EQ(txn.freed_pages.size(), freed);
  for (std::uint32_t id : released) EXPECT_FALSE(contains(txn.freed_pages, id));
  EXPECT_EQ(txn.open_tables.at("t").root, before.root);
  // Replacing key 3 adds no entry and key 1000 adds one, so the count goes from 50 to 51 and must
  // return to 50.
  EXPECT_EQ(txn.open_tables.at("t").entry_count, 50u);
  EXPECT_EQ(get(txn, "t", key_of(3)), pattern(100, 3));
  EXPECT_EQ(table_get(txn, "t", key_of(1000)).value(), std::nullopt);
  EXPECT_EQ(get(txn, "big", key_of(0)), pattern(9000, 0));
}

TEST_F(SavepointTest, DroppedTableComesBack) {
  commit_table("t", 300, 100);
  WriteTxn txn = begin();
  // The table has not been opened yet here, so there is no open entry for the rollback to put
  // back, and the reads below must find the table through the catalog again.
  Savepoint sp = take(txn);
  ASSERT_TRUE(drop_table(txn, "t").has_value());
  EXPECT_FALSE(txn.open_tables.contains("t"));
  EXPECT_FALSE(txn.freed_pages.empty());
  roll_back(txn, std::move(sp));
  EXPECT_TRUE(txn.freed_pages.empty());
  EXPECT_FALSE(txn.catalog_changed);
  // Seeds are one byte wide: 299 wraps to 43, the same as in the committed row.
  EXPECT_EQ(get(txn, "t", key_of(299)), pattern(100, std::uint8_t(299)));
  EXPECT_EQ(table_entry_count(txn, "t").value(), 300u);
}

TEST_F(SavepointTest, RollbackClearsPoisonTakenAfterALiveSavepoint) {
  commit_table("t", 3, 10);
  WriteTxn txn = begin();
  Savepoint sp = take(txn);
  poison(txn, StorageError::page_id_exhausted());
  EXPECT_EQ(table_get(txn, "t", key_of(1)).error().kind(), StorageErrorKind::TransactionFailed);
  roll_back(txn, std::move(sp));
  EXPECT_EQ(txn.state, kTxnLive);
  EXPECT_EQ(get(txn, "t", key_of(1)), pattern(10, 1));

  // A savepoint of a poisoned transaction keeps the poison.
  poison(txn, StorageError::interrupted());
  // Taking a savepoint works on a poisoned transaction and records kTxnCancelled. Rollback returns
  // to the recorded state, so it lifts poison only when the savepoint is older than the poison.
  Savepoint poisoned = take(txn);
  roll_back(txn, std::move(poisoned));
  EXPECT_EQ(txn.state, kTxnCancelled);
}

TEST_F(SavepointTest, NestedSavepointsUnwindInnerFirst) {
  commit_table("t", 5, 10);
  WriteTxn txn = begin();
  // Written before the outer savepoint, so it must outlive both rollbacks. It makes the final
  // count 5 + 1 = 6, with keys 101 and 102 both gone.
  ASSERT_TRUE(table_insert(txn, "t", key_of(100), bytes("before outer"), false).has_value());
  Savepoint outer = take(txn);
  const std::uint64_t changes = txn.change_count;
  ASSERT_TRUE(table_insert(txn, "t", key_of(101), bytes("in outer"), false).has_value());
  Savepoint inner = take(txn);
  ASSERT_TRUE(table_insert(txn, "t", key_of(102), bytes("in inner"), false).has_value());
  ASSERT_TRUE(create_table(txn, "u").has_value());

  roll_back(txn, std::move(inner));
  EXPECT_EQ(get(txn, "t", key_of(101)), bytes("in outer"));
  EXPECT_EQ(table_get(txn, "t", key_of(102)).value(), std::nullopt);
  EXPECT_FALSE(txn.open_tables.contains("u"));

  roll_back(txn, std::move(outer));
  EXPECT_EQ(get(txn, "t", key_of(100)), bytes("before outer"));
  EXPECT_EQ(table_get(txn, "t", key_of(101)).value(), std::nullopt);
  EXPECT_EQ(txn.change_count, changes);
  EXPECT_EQ(txn.open_tables.at("t").entry_count, 6u);
}

TEST_F(SavepointTest, PagesOfTheSavepointAreCopiedAgainAfterRollback) {
  WriteTxn txn = begin();
  ASSERT_TRUE(create_table(txn, "t").has_value());
  ASSERT_TRUE(table_insert(txn, "t", key_of(1), bytes("one"), false).has_value());
  const std::uint32_t leaf = txn.open_tables.at("t").root;
  // Private to the transaction: changed in place.
  ASSERT_TRUE(table_insert(txn, "t", key_of(2), bytes("two"), false).has_value());
  ASSERT_EQ(txn.open_tables.at("t").root, leaf);

  Savepoint sp = take(txn);
  ASSERT_TRUE(table_insert(txn, "t", key_of(3), bytes("three"), false).has_value());
  EXPECT_NE(txn.open_tables.at("t").root, leaf);
  roll_back(txn, std::move(sp));
  ASSERT_EQ(txn.open_tables.at("t").root, leaf);
  // Copies the page body, not the pointer, so a write to the page in place would show up in the
  // comparison at the end.
  const auto image = *txn.pages.at(leaf);

  // The rollback took a stamp of its own instead of going back to the old one. With the leaf
  // stamped 10, the savepoint moves the transaction to 11 and the rollback to 12, so the leaf
  // still differs and is copied. Going back to 10 would let this insert write into it.
  ASSERT_TRUE(table_insert(txn, "t", key_of(4), bytes("four"), false).has_value());
  EXPECT_NE(txn.open_tables.at("t").root, leaf);
  EXPECT_TRUE(contains(txn.freed_pages, leaf));
  EXPECT_EQ(*txn.pages.at(leaf), image);  // the savepoint's page is never written
}

TEST_F(SavepointTest, RolledBackWorkNeverReachesTheCommit) {
  commit_table("t", 300, 100);
  WriteTxn txn = begin();
  ASSERT_TRUE(table_insert(txn, "t", key_of(1), bytes("kept"), false).has_value());
  Savepoint sp = take(txn);
  ASSERT_TRUE(create_table(txn, "gone").has_value());
  ASSERT_TRUE(table_insert(txn, "gone", key_of(1), pattern(20000, 1), false).has_value());
  // Had the rollback not undone this drop, the commit would publish a state without t, and the row
  // written before the savepoint would be lost with it.
  ASSERT_TRUE(drop_table(txn, "t").has_value());
  roll_back(txn, std::move(sp));
  auto committed = commit(std::move(txn));
  ASSERT_TRUE(committed.has_value()) << committed.error().message();

  WriteTxn next = begin();
  EXPECT_EQ(get(next, "t", key_of(1)), bytes("kept"));
  EXPECT_EQ(get(next, "t", key_of(299)), pattern(100, std::uint8_t(299)));
  EXPECT_EQ(open_table(next, "gone").error().kind(), StorageErrorKind::TableNotFound);
}

PendingFkCheck fk(std::uint32_t foreign_key) {
  PendingFkCheck check;
  check.child_table = "child";
  check.foreign_key = foreign_key;
  return check;
}

TEST_F(SavepointTest, DeferredChecksQueuedAfterTheSavepointAreDropped) {
  WriteTxn txn = begin();
  queue_fk_check(txn, fk(0));
  Savepoint sp = take(txn);
  queue_fk_check(txn, fk(1));
  queue_fk_check(txn, fk(2));
  txn.verified_keys["t"] = bytes("k");
  roll_back(txn, std::move(sp));
  ASSERT_EQ(pending_fk_checks(txn).size(), 1u);
  EXPECT_EQ(pending_fk_checks(txn)[0].foreign_key, 0u);
  EXPECT_TRUE(txn.verified_keys.empty());
}

TEST_F(SavepointTest, ExhaustedIdCounter) {
  WriteTxn txn = begin();
  Savepoint sp = take(txn);
  ASSERT_TRUE(create_table(txn, "t").has_value());
  const std::uint64_t stamp = txn.page_stamp;
  const std::uint64_t saved = manager->next_txn_id.load();
  manager->next_txn_id.store(kCorruptTxnIdBit);

  // Taking one changes nothing.
  EXPECT_EQ(create_savepoint(txn).error().kind(), StorageErrorKind::TxnIdExhausted);
  EXPECT_EQ(txn.page_stamp, stamp);
  EXPECT_EQ(txn.state, kTxnLive);

  // Rolling back poisons with state 1 and leaves everything else as it was.
  EXPECT_EQ(rollback_to_savepoint(txn, std::move(sp)).error().kind(),
            StorageErrorKind::TxnIdExhausted);
  EXPECT_EQ(txn.state, kTxnIdExhaustedState);
  EXPECT_EQ(txn.page_stamp, stamp);
  EXPECT_TRUE(txn.open_tables.contains("t"));
  // This poison keeps its own error kind: later calls report TxnIdExhausted, where page-id poison
  // makes them report TransactionFailed.
  EXPECT_EQ(create_table(txn, "u").error().kind(), StorageErrorKind::TxnIdExhausted);
  // The manager belongs to the fixture, so its counter is put back before the transaction and the
  // fixture go away.
  manager->next_txn_id.store(saved);
}

}  // namespace
}  // namespace keldorn::txn

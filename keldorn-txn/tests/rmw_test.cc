// Single-key read-modify-write and insert-or-get: absent keys, growth into a chain and
// shrinking back inline with the old chain released, visitor failures that change
// nothing, key limits, present and absent keys for insert-or-get with the chain it
// wrote for nothing released, the append fast path, and the read-budget failure that
// poisons and a savepoint that recovers from it.

#include <gtest/gtest.h>

#include "keldorn-txn/commit.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_rmw.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::key_of;
using testing::pattern;

class RmwTest : public testing::TableTxnTest {};

// Replaces the buffer by `next`.
struct SetTo {
  Bytes next;
  // Tests read this back from their own object after the call, so the visitor has to be taken by
  // reference.
  int calls = 0;
  VisitorAnswer<void> operator()(std::vector<std::uint8_t>& value) {
    ++calls;
    value = next;
    return {};
  }
};

TEST_F(RmwTest, UpdateWithGrowsIntoAChainAndShrinksBackInline) {
  commit_table("t", 10, 100);
  WriteTxn txn = begin();
  Bytes scratch;
  SetTo grow{pattern(5000, 9)};
  // The 100-byte value grows to 5000 bytes, too long to stay in the leaf. The cell then refers to
  // a chain, and chain_of follows that reference to the page ids.
  ASSERT_TRUE(table_update_with(txn, "t", key_of(4), scratch, grow).value());
  EXPECT_EQ(grow.calls, 1);
  EXPECT_EQ(scratch.size(), 5000u);  // the inline value was read into the scratch buffer
  const auto chained = cell_of(txn, "t", key_of(4));
  ASSERT_EQ(chained->val_type, page::ValType::Overflow);
  EXPECT_EQ(get(txn, "t", key_of(4)), pattern(5000, 9));
  // The ids are collected while the chain is still in use, because the shrunken cell no longer
  // leads to them.
  const auto chain = chain_of(txn, chained->value);
  EXPECT_EQ(chain.size(), 1u);
  EXPECT_EQ(txn.change_count, 1u);

  Bytes seen;
  auto shrink = [&](std::vector<std::uint8_t>& value) -> VisitorAnswer<void> {
    seen = value;
    value.assign(10, 0x42);
    return {};
  };
  ASSERT_TRUE(table_update_with(txn, "t", key_of(4), scratch, shrink).value());
  EXPECT_EQ(seen, pattern(5000, 9));
  const auto inline_cell = cell_of(txn, "t", key_of(4));
  EXPECT_EQ(inline_cell->val_type, page::ValType::Inline);
  EXPECT_EQ(inline_cell->value, Bytes(10, 0x42));
  for (std::uint32_t id : chain) EXPECT_TRUE(contains(txn.freed_pages, id));
  // Both rewrites replace the value of an existing key, so the ten rows stay ten.
  EXPECT_EQ(txn.open_tables.at("t").entry_count, 10u);
}

TEST_F(RmwTest, UpdateWithOfAnAbsentKeyOrAFailingVisitorChangesNothing) {
  commit_table("t", 10, 100);
  WriteTxn txn = begin();
  Bytes scratch;
  SetTo visitor{bytes("x")};
  // The table holds key_of(0) to key_of(9), so neither key has a cell.
  for (const Bytes& key : {key_of(100), bytes("k000003x")}) {
    EXPECT_FALSE(table_update_with(txn, "t", key, scratch, visitor).value());
  }
  // Here a cell exists but is marked absent, and it must count as a missing key. With the two keys
  // above that makes three calls, none of which may reach the visitor.
  put_absent(txn, "t", key_of(5));
  const std::uint64_t changes = txn.change_count;
  EXPECT_FALSE(table_update_with(txn, "t", key_of(5), scratch, visitor).value());
  EXPECT_EQ(visitor.calls, 0);
  EXPECT_EQ(txn.change_count, changes);

  auto failing = [](std::vector<std::uint8_t>& value) -> VisitorAnswer<void> {
    // The visitor spoils its buffer before failing. The stored value must still be intact
    // afterwards, so the buffer must not be written back on failure.
    value.clear();
    return std::unexpected(VisitorFailed{});
  };
  auto r = table_update_with(txn, "t", key_of(2), scratch, failing);
  EXPECT_TRUE(r.error().is_visitor_failure());
  // A visitor's failure leaves the transaction usable, unlike the read-budget failure tested
  // further down.
  EXPECT_EQ(txn.state, kTxnLive);
  EXPECT_EQ(get(txn, "t", key_of(2)), pattern(100, 2));
  EXPECT_EQ(txn.change_count, changes);
}

TEST_F(RmwTest, UpdateReturningHandsBackTheVisitorsAnswer) {
  commit_table("t", 3, 20);
  WriteTxn txn = begin();
  Bytes scratch;
  auto report_length = [](std::vector<std::uint8_t>& value) -> VisitorAnswer<std::size_t> {
    value.push_back(1);
    return value.size();
  };
  auto present = table_update_returning<std::size_t>(txn, "t", key_of(1), scratch, report_length);
  // The visitor measures after adding a byte, so 20 stored bytes give 21. An absent key gives an
  // empty optional, since the visitor has nothing to answer for.
  EXPECT_EQ(present.value(), std::optional<std::size_t>(21));
  EXPECT_EQ(get(txn, "t", key_of(1)).size(), 21u);
  auto absent = table_update_returning<std::size_t>(txn, "t", key_of(7), scratch, report_length);
  EXPECT_EQ(absent.value(), std::nullopt);
}

TEST_F(RmwTest, KeyLimitIsCheckedBeforeTheTableIsOpened) {
  WriteTxn txn = begin();
  ASSERT_TRUE(create_table(txn, "t").has_value());
  // A key of 2048 bytes is the longest accepted, and both the insert and the update must take it.
  ASSERT_TRUE(table_insert(txn, "t", Bytes(2048, 'a'), bytes("v"), false).has_value());
  Bytes scratch;
  SetTo visitor{bytes("w")};
  EXPECT_TRUE(table_update_with(txn, "t", Bytes(2048, 'a'), scratch, visitor).value());
  // Both the key and the table name are bad here. Getting KeyTooLarge rather than a missing-table
  // error shows which check comes first.
  auto r = table_update_with(txn, "no such table", Bytes(2049, 'a'), scratch, visitor);
  EXPECT_EQ(r.error().storage().kind(), StorageErrorKind::KeyTooLarge);
  EXPECT_EQ(r.error().storage().size(), 2049u);
  EXPECT_EQ(r.error().storage().max(), 2048u);
  auto g = table_insert_or_get(txn, "no such table", Bytes(2049, 'a'), bytes("v"));
  EXPECT_EQ(g.error().kind(), StorageErrorKind::KeyTooLarge);
  EXPECT_EQ(txn.state, kTxnLive);
}

TEST_F(RmwTest, InsertOrGet) {
  WriteTxn setup = begin();
  ASSERT_TRUE(create_table(setup, "t").has_value());
  // Even keys from 0 to 18 give ten rows. Key 4 gets 9000 bytes and so is stored as a chain, the
  // others 50 bytes inline.
  for (int i = 0; i < 20; i += 2) {
    ASSERT_TRUE(
        table_insert(setup, "t", key_of(i), pattern(i == 4 ? 9000 : 50, std::uint8_t(i)), false));
  }
  testing::publish(std::move(setup));
  WriteTxn txn = begin();

  // Present: the stored bytes, nothing written; a chain written for the new value is
  // released again.
  struct Case {
    int key;
    std::size_t new_size;
    std::size_t stored_size;
  };
  for (const Case c : {Case{2, 10, 50}, Case{4, 10, 9000}, Case{6, 3000, 50}}) {
    const std::size_t freed = txn.freed_pages.size();
    auto got = table_insert_or_get(txn, "t", key_of(c.key), pattern(c.new_size, 1));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(**got, pattern(c.stored_size, std::uint8_t(c.key)));
    EXPECT_EQ(txn.change_count, 0u);
    // Only the new value's length matters: 3000 bytes is over 1920, so its chain page was written
    // before the key was found and is freed again. Key 4 frees nothing, as its stored chain stays
    // in use and the 10 new bytes need none.
    EXPECT_EQ(txn.freed_pages.size() - freed, c.new_size > 1920 ? 1u : 0u);
  }
  EXPECT_EQ(txn.open_tables.at("t").entry_count, 10u);

  // Absent, or present only as an absent cell: inserted.
  put_absent(txn, "t", key_of(8));
  // Key 3 has no cell at all, while key 8 has one marked absent. Both count as inserts, which
  // makes the two changes checked below.
  for (int key : {3, 8}) {
    EXPECT_EQ(table_insert_or_get(txn, "t", key_of(key), pattern(4000, 7)).value(), std::nullopt);
    EXPECT_EQ(get(txn, "t", key_of(key)), pattern(4000, 7));
  }
  EXPECT_EQ(txn.change_count, 2u);

  // Past the end of a table with a cached append path: the fast path, no descent.
  ASSERT_TRUE(table_insert(txn, "t", key_of(100), bytes("a"), false).has_value());
  ASSERT_TRUE(txn.open_tables.at("t").append_path.has_value());
  const std::uint32_t leaf = txn.open_tables.at("t").append_path->leaf;
  EXPECT_EQ(table_insert_or_get(txn, "t", key_of(101), bytes("b")).value(), std::nullopt);
  EXPECT_EQ(txn.open_tables.at("t").append_path->leaf, leaf);
  EXPECT_EQ(get(txn, "t", key_of(101)), bytes("b"));
}

TEST_F(RmwTest, StoredValueOverTheBudgetPoisonsUntilASavepointIsRolledBack) {
  WriteTxn setup = begin();
  ASSERT_TRUE(create_table(setup, "t").has_value());
  ASSERT_TRUE(table_insert(setup, "t", key_of(1), pattern(500, 1), false));
  ASSERT_TRUE(table_insert(setup, "t", key_of(2), pattern(6000, 2), false));
  testing::publish(std::move(setup));

  for (int key : {1, 2}) {
    WriteTxn txn = begin();
    // The stored values, 500 bytes inline and 6000 in a chain, are both over the first limit of
    // 100 and far below the second, so the first one trips in each round.
    txn.read_budget = new_read_budget(100, 1 << 20);
    // The savepoint has to exist before the failing call, since rolling back to it is what makes
    // the transaction live again.
    auto sp = create_savepoint(txn);
    ASSERT_TRUE(sp.has_value());
    auto r = table_insert_or_get(txn, "t", key_of(key), bytes("new"));
    EXPECT_EQ(r.error().kind(), StorageErrorKind::ReadBudgetExceeded);
    EXPECT_EQ(txn.state, kTxnFailed);
    EXPECT_EQ(table_insert(txn, "t", key_of(9), bytes("v"), false).error().kind(),
              StorageErrorKind::TransactionFailed);

    ASSERT_TRUE(rollback_to_savepoint(txn, std::move(*sp)).has_value());
    EXPECT_EQ(txn.state, kTxnLive);
    // Without the budget, the get below can read the value of 500 or 6000 bytes that was refused
    // before.
    txn.read_budget.reset();
    EXPECT_EQ(table_insert_or_get(txn, "t", key_of(10 + key), bytes("v")).value(), std::nullopt);
    EXPECT_EQ(get(txn, "t", key_of(key)).size(), key == 1 ? 500u : 6000u);
    // Each round commits its own new key, 11 and then 12, so the second round starts from the
    // first one's result.
    auto committed = commit(std::move(txn));
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  }
  WriteTxn after = begin();
  EXPECT_EQ(get(after, "t", key_of(11)), bytes("v"));
  EXPECT_EQ(get(after, "t", key_of(12)), bytes("v"));
  EXPECT_EQ(get(after, "t", key_of(2)), pattern(6000, 2));
}

TEST_F(RmwTest, PoisonedTransactionRefusesToCommit) {
  commit_table("t", 3, 10);
  WriteTxn txn = begin();
  // The rows hold 10 bytes each, so reading any of them goes over a limit of 5.
  txn.read_budget = new_read_budget(5, 1000);
  ASSERT_FALSE(table_insert_or_get(txn, "t", key_of(1), bytes("new")).has_value());
  ASSERT_EQ(txn.state, kTxnFailed);
  EXPECT_EQ(commit(std::move(txn)).error().kind(), StorageErrorKind::TransactionFailed);
  // The refused commit must still give up the writer's place, or no later write transaction could
  // begin.
  EXPECT_FALSE(manager->writer_active.load());
}

}  // namespace
}  // namespace keldorn::txn

// The write transaction's life: the single-writer slot, id exhaustion and reopen
// refusal, the entry check and poisoning, committed page loads with their checks, the
// scan source's borrowing, and dropping without a trace.

#include "keldorn-txn/write_txn.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-txn/held_writes.h"
#include "keldorn-txn/tests/publish_stub.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using testing::create_on;
using testing::file_bytes;

using testing::bytes;

// Each test gets a fresh in-memory file and a manager on it. A transaction occupies the manager's
// one writer slot until it is dropped, so a test that needs several in turn must drop each before
// the next begin.
class WriteTxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = create_on(file);
    ASSERT_NE(manager, nullptr);
  }
  // ASSERT macros need a void function, so a refused begin is recorded with EXPECT_TRUE, and
  // error() is evaluated only on that failure. Tests that expect a refusal call begin_write
  // directly.
  WriteTxn begin(buffer::SharedCancelFlag cancel = nullptr) {
    auto txn = begin_write(*manager, std::move(cancel));
    EXPECT_TRUE(txn.has_value()) << txn.error().message();
    return std::move(*txn);
  }
  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
};

// The test compares only addresses, so nothing here needs to be kept: holds denies every table,
// and both writes succeed without touching the transaction.
class NoHeldWrites final : public HeldWrites {
 public:
  bool holds(std::string_view) const override { return false; }
  StorageResult<void> write_table(WriteTxn&, std::string_view) override { return {}; }
  StorageResult<void> write_all(WriteTxn&) override { return {}; }
  void discard() override {}
};

// Each lookup answers the writes kept for exactly this transaction at that moment, on
// any thread: none once they are released or replaced, none for a later transaction of
// the manager or for another manager's. Another manager keeps writes throughout, so no
// lookup is answered by there being none kept anywhere.
TEST_F(WriteTxnTest, HeldWritesAreTheTransactionsOwnAsTheyAreKeptAndReleased) {
  ManagerHandle other = create_on(std::make_shared<io::MemoryPageIo>());
  ASSERT_NE(other, nullptr);
  auto other_txn = begin_write(*other, nullptr);
  ASSERT_TRUE(other_txn.has_value());
  HeldWrites& others = keep_held_writes(*other_txn, std::make_unique<NoHeldWrites>());

  WriteTxn first = begin();
  EXPECT_EQ(held_writes(first), nullptr);
  HeldWrites& kept = keep_held_writes(first, std::make_unique<NoHeldWrites>());
  EXPECT_EQ(held_writes(first), &kept);
  EXPECT_EQ(held_writes(first), &kept);
  release_held(first);
  // This null check is what proves the release, because the object made next may be given the
  // freed address.
  EXPECT_EQ(held_writes(first), nullptr);
  HeldWrites& again = keep_held_writes(first, std::make_unique<NoHeldWrites>());
  EXPECT_EQ(held_writes(first), &again);
  // Dropped while it still keeps writes, so that the null answer for the second transaction also
  // covers a predecessor that never released.
  drop_write_txn(std::move(first));

  WriteTxn second = begin();
  EXPECT_EQ(held_writes(second), nullptr);
  HeldWrites& before = keep_held_writes(second, std::make_unique<NoHeldWrites>());
  EXPECT_EQ(held_writes(second), &before);
  // The new object is built while the earlier one is still kept, so their addresses differ and a
  // stale answer would show.
  HeldWrites& replaced = keep_held_writes(second, std::make_unique<NoHeldWrites>());
  EXPECT_EQ(held_writes(second), &replaced);
  // Asking for the other manager's transaction in between shows that an answer for one transaction
  // is not repeated for the next one asked about.
  EXPECT_EQ(held_writes(*other_txn), &others);
  EXPECT_EQ(held_writes(second), &replaced);
  HeldWrites* seen_elsewhere = nullptr;
  // The join comes before the comparison, so the thread's write to the captured local is finished
  // when it is read.
  std::thread([&] { seen_elsewhere = held_writes(second); }).join();
  EXPECT_EQ(seen_elsewhere, &replaced);
  release_held(second);
  EXPECT_EQ(held_writes(second), nullptr);
  drop_write_txn(std::move(second));
  release_held(*other_txn);
  drop_write_txn(std::move(*other_txn));
}

TEST_F(WriteTxnTest, OneWriterAtATime) {
  WriteTxn first = begin();
  EXPECT_EQ(first.txn_id, 2u);
  EXPECT_EQ(first.page_stamp, 2u);
  EXPECT_EQ(first.state, kTxnLive);
  // Page 0 already exists and is the root of the one-level default tree, so the first page to hand
  // out is 1.
  EXPECT_EQ(first.alloc.next_page_id, 1u);
  EXPECT_EQ(first.default_tree.root, 0u);
  EXPECT_EQ(first.default_tree.depth, 1);
  // The refused attempt uses up no id: the first transaction has 2 and the one begun after the
  // drop gets 3.
  EXPECT_EQ(begin_write(*manager, nullptr).error().kind(),
            StorageErrorKind::WriteTransactionActive);
  drop_write_txn(std::move(first));
  WriteTxn second = begin();
  EXPECT_EQ(second.txn_id, 3u);  // ids are not given back
}

TEST_F(WriteTxnTest, RefusalsReleaseTheWriterSlot) {
  manager->reopen_required.store(true);
  EXPECT_EQ(begin_write(*manager, nullptr).error().kind(), StorageErrorKind::ReopenRequired);
  // Were the slot kept after a refusal, the next begin would answer WriteTransactionActive instead
  // of the kind expected below.
  EXPECT_FALSE(manager->writer_active.load());
  manager->reopen_required.store(false);
  manager->next_txn_id.store(kCorruptTxnIdBit);
  EXPECT_EQ(begin_write(*manager, nullptr).error().kind(), StorageErrorKind::TxnIdExhausted);
  EXPECT_FALSE(manager->writer_active.load());
}

TEST_F(WriteTxnTest, PoisonedStatesAnswerTheirKind) {
  // The error passed to poison, the state it leaves, and the kind later calls answer. The last two
  // differ in kind for page id exhaustion: poison returns PageIdExhausted, but every later call
  // checked here gets TransactionFailed.
  struct Case {
    StorageErrorKind failure;
    std::uint8_t state;
    StorageErrorKind answer;
  };
  const Case cases[] = {
      {StorageErrorKind::Interrupted, kTxnCancelled, StorageErrorKind::Interrupted},
      {StorageErrorKind::TxnIdExhausted, kTxnIdExhaustedState, StorageErrorKind::TxnIdExhausted},
      {StorageErrorKind::PageIdExhausted, kTxnFailed, StorageErrorKind::TransactionFailed},
  };
  // Matched to the cases by index, so a new case needs its error at the same position.
  const StorageError errors[] = {StorageError::interrupted(), StorageError::txn_id_exhausted(),
                                 StorageError::page_id_exhausted()};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WriteTxn txn = begin();
    EXPECT_EQ(poison(txn, errors[i]).kind(), cases[i].failure);
    EXPECT_EQ(txn.state, cases[i].state);
    // A later failure does not overwrite the first.
    poison(txn, StorageError::database_corrupted());
    EXPECT_EQ(txn.state, cases[i].state);
    EXPECT_EQ(entry_check(txn).error().kind(), cases[i].answer);
    EXPECT_EQ(create_table(txn, "t").error().kind(), cases[i].answer);
    drop_write_txn(std::move(txn));
    EXPECT_FALSE(manager->writer_active.load());
  }
}

TEST_F(WriteTxnTest, CancellationDuringAMutationKeepsItAndPoisons) {
  auto flag = std::make_shared<buffer::CancelFlag>(0);
  WriteTxn txn = begin(flag);
  ASSERT_TRUE(create_table(txn, "a").has_value());
  // Set while the insert runs: the insert is in place, the answer is Interrupted.
  ASSERT_TRUE(table_insert(txn, "a", bytes("k"), bytes("v"), false).has_value());
  // Raised between the insert and a direct call of closing_check, which makes the moment of
  // cancellation exact.
  flag->store(1);
  EXPECT_EQ(closing_check(txn).error().kind(), StorageErrorKind::Interrupted);
  EXPECT_EQ(txn.state, kTxnCancelled);
  // Lowering the flag does not revive the transaction: the poisoned state answers from now on.
  flag->store(0);
  EXPECT_EQ(table_get(txn, "a", bytes("k")).error().kind(), StorageErrorKind::Interrupted);
  // Read from the open table directly, since table_get is now refused. The count of 1 shows the
  // insert was not undone.
  EXPECT_EQ(txn.open_tables.at("a").entry_count, 1u);
}

TEST_F(WriteTxnTest, CommittedPageLoadsAreChecked) {
  // Page 0 is the only page: the high-water mark is 1.
  {
    WriteTxn txn = begin();
    auto loaded = txn_page_entry(txn, 0);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_FALSE(manager->pool.sieve_get(0));  // a write-transaction load is not cached
    // The mark is exclusive: with a high-water mark of 1, page 1 is the first id refused, and the
    // error carries that id.
    auto beyond = txn_page_entry(txn, 1);
    EXPECT_EQ(beyond.error().kind(), StorageErrorKind::PageOutOfBounds);
    EXPECT_EQ(beyond.error().page().value, 1u);
    drop_write_txn(std::move(txn));
  }

  // A cached body that names another page, or a newer transaction, is refused.
  struct Case {
    std::uint32_t stored_id;
    std::uint64_t stored_txn;
  };
  // The first body says page 5 where page 0 is asked for. The second has the right id but stamp 9,
  // while the writers in this loop have ids 3 and 4.
  for (const Case c : {Case{5, 1}, Case{0, 9}}) {
    auto body = page::new_page(c.stored_id, 2, c.stored_txn);
    manager->pool.sieve_remove(0);
    manager->pool.sieve_insert(0, buffer::share_page(body));
    WriteTxn txn = begin();
    EXPECT_EQ(txn_fetch_page(txn, 0).error().kind(), StorageErrorKind::DatabaseCorrupted);
    // A refused page load reports corruption without poisoning the transaction.
    EXPECT_EQ(txn.state, kTxnLive);
    drop_write_txn(std::move(txn));
  }
}

TEST_F(WriteTxnTest, ScanSourceBorrowsTransactionPages) {
  WriteTxn txn = begin();
  ASSERT_TRUE(txn_fetch_page(txn, 0).has_value());
  // Put straight into the map although 7 lies beyond the high-water mark: the scan finds the
  // transaction's own pages there, while 8, in neither place, is out of bounds.
  txn.pages[7] = buffer::new_private_page(page::new_page(7, 2, txn.page_stamp));
  ScanSource scan(txn);
  const long before = txn.pages.at(7).use_count();
  auto own = scan.page_arc(7).value();
  EXPECT_FALSE(own.shared);
  EXPECT_EQ(own.body, txn.pages.at(7).get());
  // The count is unchanged while the answer is still held, so the scan takes no reference and the
  // body pointer lasts only as long as the map keeps the page.
  EXPECT_EQ(txn.pages.at(7).use_count(), before);
  EXPECT_EQ(scan.load(8).error().kind(), StorageErrorKind::PageOutOfBounds);
  // A committed page outside the transaction's map comes from the pool.
  txn.pages.erase(0);
  auto pooled = scan.page_arc(0).value();
  EXPECT_TRUE(pooled.shared);
  // The scan does not add the page it fetched to the transaction's map.
  EXPECT_FALSE(txn.pages.contains(0));
}

TEST_F(WriteTxnTest, DropLeavesTheFileUntouchedAndIdsReusable) {
  const auto before = file_bytes(*file);
  std::vector<std::uint32_t> first_ids;
  for (int round = 0; round < 2; ++round) {
    WriteTxn txn = begin();
    ASSERT_TRUE(create_table(txn, "notes").has_value());
    for (int i = 0; i < 500; ++i) {
      auto key = bytes(fmt::format("key{}", 1000 + i));
      // Sizes run from 100 to 3593 bytes. Values stay inline up to 1920, reached at i = 260, so
      // the later ones need overflow chains and the compared ids cover both tree and chain pages.
      ASSERT_TRUE(table_insert(txn, "notes", key, std::vector<std::uint8_t>(100 + i * 7, 1), false)
                      .has_value());
    }
    if (round == 0) {
      first_ids = txn.alloc.allocated_pages;
    } else {
      // Unlike transaction ids, page ids return with the drop: the same inserts get the same pages
      // in the same order.
      EXPECT_EQ(txn.alloc.allocated_pages, first_ids);
    }
    drop_write_txn(std::move(txn));
    EXPECT_FALSE(manager->writer_active.load());
  }
  EXPECT_EQ(file_bytes(*file), before);
}

TEST_F(WriteTxnTest, DroppingAFinishedTransactionLeavesTheNextWriter) {
  WriteTxn txn = begin();
  // Finished state is set by hand and the slot freed, so the next writer can begin while this
  // object still exists.
  txn.finished = true;
  manager->writer_active.store(false);
  WriteTxn next = begin();
  // Dropped only after the next writer has taken the slot. Clearing the slot here would let a
  // third writer in beside it, so a finished transaction must leave it alone.
  drop_write_txn(std::move(txn));
  EXPECT_TRUE(manager->writer_active.load());
  drop_write_txn(std::move(next));
  EXPECT_FALSE(manager->writer_active.load());
}

}  // namespace
}  // namespace keldorn::txn

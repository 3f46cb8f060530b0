/*
 * Drives a whole database through real files: admission of a single writer, cancellation flags,
 * erasure of atom and region keys, and recovery from a changed header bit. Most tests create a
 * database through the fixture, act on it and then check both the returned error and the state
 * left behind. The erasure tests add a handle and a listener: a tombstone or forget call first
 * meets the pins, then changes the key store, and the work returned by the listener ends up in the
 * handle's pending list.
 */
#include "keldorn/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "keldorn-txn/commit.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn {
namespace {

namespace fs = std::filesystem;

SharedCancelFlag new_cancel_flag() {
  return std::make_shared<CancelFlag>(0);
}

class DatabaseCoreTest : public testing::DatabaseTest {};

TEST_F(DatabaseCoreTest, SecondWriterFailsAtOnceUntilTheFirstEnds) {
  auto db = create();
  ASSERT_TRUE(db);
  auto first = db->begin_write();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Two refusals in a row show that a failed begin_write leaves the first writer's slot alone; if
  // it freed the slot, the second attempt would be admitted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = db->begin_write();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), StorageErrorKind::WriteTransactionActive);
  }
  const std::uint64_t first_id = first->txn_id;
  txn::drop_write_txn(std::move(*first));
  auto third = db->begin_write();
  ASSERT_TRUE(third.has_value());
  // The refused attempts used up no id: the next admitted writer gets exactly first_id + 1.
  EXPECT_EQ(third->txn_id, first_id + 1);
}

TEST_F(DatabaseCoreTest, RacingThreadsGetExactlyOneWriter) {
  auto db = create();
  ASSERT_TRUE(db);
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> admitted{0}, refused{0};
    std::atomic<bool> go{false};
    // Both threads spin on go so that their begin_write calls fall close together. Each thread
    // then adds to one of the two counters.
    auto racer = [&] {
      while (!go.load()) {
      }
      auto txn = db->begin_write();
      if (txn) {
        ++admitted;
        // Hold the slot until the other thread has been turned away.
        while (admitted.load() + refused.load() < 2) {
        }
        txn::drop_write_txn(std::move(*txn));
      } else if (txn.error().kind() == StorageErrorKind::WriteTransactionActive) {
        // The admitted thread spins until the counters sum to 2, so this increment is what lets it
        // drop its transaction. Another kind of error would be counted nowhere and leave it
        // spinning.
        ++refused;
      }
    };
    std::thread a(racer), b(racer);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(admitted.load(), 1);
    ASSERT_EQ(refused.load(), 1);
  }
}

TEST_F(DatabaseCoreTest, ReopenRequiredRefusesWritersButNotReaders) {
  auto db = create();
  ASSERT_TRUE(db);
  // Sets the flag directly in the manager, which spares the test from provoking a failure that
  // would raise it.
  db->manager().reopen_required = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto w = db->begin_write();
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), StorageErrorKind::ReopenRequired);
    // A refusal must leave the writer slot free; a slot that stayed taken would turn away later
    // writers for the wrong reason.
    EXPECT_FALSE(db->manager().writer_active.load());
  }
  {
    // The enclosing block ends the snapshot before the database is closed below.
    auto snapshot = db->begin_read();
    EXPECT_EQ(snapshot.cancel(), nullptr);
  }
  // The old instance has to go before open() can take the file again. The flag is not carried
  // over, so the reopened database admits a writer.
  db.reset();
  db = open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->begin_write().has_value());
}

TEST_F(DatabaseCoreTest, TransactionIdsExhaustedRefuseWriters) {
  auto db = create();
  ASSERT_TRUE(db);
  // A counter at 2^63 already has to be refused, long before a 64-bit id could wrap to zero and
  // break the rising order of ids.
  db->manager().next_txn_id = std::uint64_t{1} << 63;
  auto w = db->begin_write();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind(), StorageErrorKind::TxnIdExhausted);
  EXPECT_FALSE(db->manager().writer_active.load());
}

// Scopes of two databases nest on one thread, and each database must see its own: a still reports
// flag1 although the scope of b, with flag2, is the inner one.
TEST_F(DatabaseCoreTest, InnermostScopeOfTheSameDatabaseWins) {
  auto a = create();
  ASSERT_TRUE(a);
  testing::ScratchDir other;
  // The fixture's builder is tied to db_path, so the second database is set up by hand in its own
  // directory, with the same cheap key derivation and passphrase.
  DatabaseBuilder b_builder(other.file("b.db"));
  b_builder.options().argon2_preset = 0;
  b_builder.set_passphrase(testing::kPassphrase);
  auto b = std::move(b_builder).create_database();
  ASSERT_TRUE(b.has_value());

  EXPECT_EQ(a->current_cancellation(), nullptr);  // a fresh database has no default
  auto flag1 = new_cancel_flag(), flag2 = new_cancel_flag(), fallback = new_cancel_flag();
  a->with_cancellation_scope(flag1, [&] {
    (*b)->with_cancellation_scope(flag2, [&] {
      EXPECT_EQ(a->current_cancellation(), flag1);
      EXPECT_EQ((*b)->current_cancellation(), flag2);
      auto snapshot = a->begin_read();
      // A snapshot exposes its flag as a raw pointer, while a write transaction carries the shared
      // one; hence get() here and not for the writer below.
      EXPECT_EQ(snapshot.cancel(), flag1.get());
      auto w = (*b)->begin_write();
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(w->cancel, flag2);
      txn::drop_write_txn(std::move(*w));
    });
  });
  a->set_default_cancellation(fallback);
  // Both scopes have ended, so a falls back to the default just set. The default belongs to one
  // database: b still reports null.
  EXPECT_EQ(a->current_cancellation(), fallback);
  EXPECT_EQ((*b)->current_cancellation(), nullptr);
  // The scope call passes on what the callable returns, here a bool stored as 1. It also shows
  // that a scope takes precedence over the default.
  int seen = a->with_cancellation_scope(flag2, [&] { return a->current_cancellation() == flag2; });
  EXPECT_EQ(seen, 1);
  // Another thread has no scopes and sees the default.
  SharedCancelFlag other_thread;
  a->with_cancellation_scope(flag1, [&] {
    std::thread t([&] { other_thread = a->current_cancellation(); });
    // Joined inside the scope, so the lookup runs while flag1 is in force on the calling thread.
    // The new thread must still get the fallback.
    t.join();
  });
  EXPECT_EQ(other_thread, fallback);
  // Clearing the default and putting another in force are both seen.
  a->set_default_cancellation(nullptr);
  EXPECT_EQ(a->current_cancellation(), nullptr);
  EXPECT_EQ(a->begin_read().cancel(), nullptr);
  a->set_default_cancellation(flag1);
  EXPECT_EQ(a->current_cancellation(), flag1);
  EXPECT_EQ(a->begin_read().cancel(), flag1.get());
}

struct Tag : ErasureWork {
  explicit Tag(std::string n) : name(std::move(n)) {}
  std::string name;
};

// Records what it is told and returns one work item per call, so the length of a handle's pending
// list counts the notifications. One object serves both interfaces.
class Listener : public AtomErasureListener, public RegionErasureListener {
 public:
  ErasureWorkList on_atoms_erased(std::span<const std::uint64_t> ids) override {
    atom_calls.emplace_back(ids.begin(), ids.end());
    ErasureWorkList work;
    work.push_back(std::make_unique<Tag>("atoms"));
    return work;
  }
  std::unique_ptr<ErasureWork> on_region_erased(std::uint64_t region_id) override {
    region_calls.push_back(region_id);
    return std::make_unique<Tag>("region");
  }
  std::vector<std::vector<std::uint64_t>> atom_calls;
  std::vector<std::uint64_t> region_calls;
};

class DatabaseErasureTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    // Region keys must be on for these tests: without them, reading atom records fails with
    // RegionKeysDisabled.
    db = create(/*region_keys=*/true);
    ASSERT_TRUE(db);
    handle.emplace(db);
    db->add_atom_listener(listener);
    db->add_region_listener(listener);
  }
  // Live keys for atoms 1..n in slots 0..n-1 at generation 1.
  void put_atoms(std::uint64_t n) {
    // The store is reached through this lock, so the lock stays in scope until the last write is
    // done.
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(/*create=*/true);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    for (std::uint64_t atom = 1; atom <= n; ++atom) {
      auto slot = (*store)->allocate_atom_slot();
      ASSERT_TRUE(slot.has_value());
      // A new store hands out slots in ascending order, so atom 3 lands in slot 2. The slot
      // numbers written out in the tests depend on this.
      ASSERT_EQ(*slot, atom - 1);
      auto wrapped = testing::test_wrapped_key(static_cast<std::uint8_t>(atom));
      ASSERT_TRUE((*store)->write_live(*slot, atom, wrapped).has_value());
    }
  }

  std::shared_ptr<Database> db;
  std::optional<DatabaseHandle> handle;
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(DatabaseErasureTest, PinnedAtomRefusesTheBatchBeforeAnyStoreAccess) {
  // A repeated id takes one pin per occurrence, so a single release() has two pins of atom 5 to
  // undo.
  const std::uint64_t pinned[] = {5, 5};
  auto pins = db->pin_in_use_many(pinned);
  // Atom 4 is not pinned but shares the refusal: one pinned atom turns away the whole batch.
  const TombstoneRequest batch[] = {{.atom_id = 4, .slot = 3, .generation = 1},
                                    {.atom_id = 5, .slot = 4, .generation = 1}};
  auto r = db->tombstone_batch(*handle, batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "memory atom 5 is in use by an external callback");
  EXPECT_TRUE(listener->atom_calls.empty());
  EXPECT_TRUE(handle->pending_work().empty());
  // No atom key has been written, so there is no store file yet, and the refused batch must not
  // create one. Getting the in-use error instead of the missing-store one shows that pins are
  // checked first.
  EXPECT_FALSE(fs::exists(db->key_slot_stores().atom_store_path()));

  pins.release();
  EXPECT_FALSE(db->pins().atoms.pinned(5));  // both pins of the repeated id went
  r = db->tombstone_batch(*handle, batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("is missing"), std::string::npos) << r.error().message();
  ASSERT_EQ(listener->atom_calls.size(), 1u);  // told even though the store is missing
  EXPECT_EQ(handle->pending_work().size(), 1u);
}

TEST_F(DatabaseErasureTest, TombstoneBatchErasesAndHandsWorkToTheHandle) {
  put_atoms(4);
  // Descending on purpose: records must come back in the order asked for, slot 3 with atom 4
  // before slot 1 with atom 2.
  const std::uint32_t order[] = {3, 1};
  auto records = db->read_atom_records(order);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].owner_id, 4u);
  EXPECT_EQ((*records)[1].owner_id, 2u);

  const TombstoneRequest batch[] = {{.atom_id = 2, .slot = 1, .generation = 1},
                                    {.atom_id = 4, .slot = 3, .generation = 1}};
  auto receipts = db->tombstone_batch(*handle, batch);
  ASSERT_TRUE(receipts.has_value()) << receipts.error().message();
  // The first, third and fourth values are the atom, its slot and the generation of the tombstone:
  // atom 4 in slot 3 was live at generation 1 and is erased at 2.
  EXPECT_EQ(*receipts, (std::vector<TombstoneReceipt>{{2, 1, 1, 2}, {4, 1, 3, 2}}));
  auto record = db->read_atom_record(3);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->is_tombstone());
  EXPECT_EQ(record->generation, 2u);
  EXPECT_EQ(listener->atom_calls, (std::vector<std::vector<std::uint64_t>>{{2, 4}}));

  // Both slots already hold tombstones, so the repeat succeeds without receipts. The listener is
  // still told, which brings the pending work to 1 + 1 = 2.
  auto again = db->tombstone_batch(*handle, batch);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(handle->pending_work().size(), 2u);
}

TEST_F(DatabaseErasureTest, RegionPinnedTwiceNeedsTwoReleases) {
  auto wrapped = testing::test_wrapped_key(9);
  auto reserved = db->reserve_region_slot(42, wrapped);
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message();
  // The first reservation in a new store gets slot 0 at generation 1, the values that the forget
  // calls below pass in.
  EXPECT_EQ(*reserved, (RegionSlotReservation{0, 1}));
  auto live = db->list_live_region_slots();
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(*live, (std::vector<LiveRegionSlot>{{42, 0, 1}}));

  auto first = db->pin_in_use(42);
  auto second = db->pin_in_use(42);
  // Each round checks the refusal before it drops a pin, so the second round fails on the one pin
  // that is left.
  for (int released = 0; released < 2; ++released) {
    auto r = db->forget_region_key(*handle, 0, 42, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageErrorKind::RegionInUse);
    EXPECT_EQ(r.error().region_id(), 42u);
    (released == 0 ? first : second).release();
  }
  // Refused calls must not reach the listener; it hears of region 42 once, after both pins are
  // gone.
  EXPECT_TRUE(listener->region_calls.empty());
  ASSERT_TRUE(db->forget_region_key(*handle, 0, 42, 1).has_value());
  EXPECT_EQ(listener->region_calls, (std::vector<std::uint64_t>{42}));
  EXPECT_EQ(handle->pending_work().size(), 1u);
  auto slot = db->read_region_slot(0);
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(slot->is_tombstone());
}

TEST_F(DatabaseErasureTest, PinsKeepTheDatabaseOpen) {
  auto pin = db->pin_in_use(1);
  // With the handle and the fixture's pointer gone, the pin alone must keep the database open and
  // its lock held.
  handle.reset();
  db.reset();
  // Goes through the builder because open() would record a test failure for the error expected
  // here.
  auto locked = builder(true).open_database();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind(), StorageErrorKind::DatabaseLocked);
  pin.release();
  EXPECT_TRUE(open(true));
}

TEST_F(DatabaseCoreTest, AtomRecordsNeedRegionKeys) {
  auto db = create(/*region_keys=*/false);
  ASSERT_TRUE(db);
  const std::uint32_t slots[] = {0};
  auto r = db->read_atom_records(slots);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StorageErrorKind::RegionKeysDisabled);
  EXPECT_EQ(db->read_atom_record(0).error().kind(), StorageErrorKind::RegionKeysDisabled);
}

// The active-slot bit of the header is covered by no MAC: flipped with no commit in
// progress, the open still takes the newer commit, and the next commit writes over the
// older slot, so a reopen after it keeps every committed value.
TEST_F(DatabaseCoreTest, FlippedActiveSlotBitLosesNoCommit) {
  // The span views the text's own storage, so the text must outlive it; the keys used here are
  // string literals.
  auto as_bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  auto put = [&](Database& db, std::string_view key) {
    auto txn = db.begin_write();
    ASSERT_TRUE(txn.has_value()) << txn.error().message();
    auto table = txn::ensure_table(*txn, "t");
    ASSERT_TRUE(table.has_value());
    // The first put finds no table and creates it; later ones, also after a reopen, insert into
    // the existing one.
    if (!*table) {
      ASSERT_TRUE(txn::create_table(*txn, "t").has_value());
    }
    ASSERT_TRUE(txn::table_insert(*txn, "t", as_bytes(key), as_bytes(key), false).has_value());
    auto committed = txn::commit(std::move(*txn));
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  };
  auto present = [&](Database& db, std::string_view key) {
    auto snapshot = db.begin_read();
    auto value = snapshot.snapshot_get("t", as_bytes(key));
    // Two layers: the outer has_value tells that the read succeeded, the inner one that the key
    // was found.
    return value.has_value() && value->has_value();
  };
  auto flip_active_bit = [&] {
    std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(txn::kCommitFlagsOffset);
    char flags = 0;
    file.get(flags);
    ASSERT_EQ(flags & txn::kCommitInProgressBit, 0);
    // A file stream has one position for reading and writing, and get() moved it past the flag
    // byte. The seek goes back to that byte and is also required when switching from reading to
    // writing.
    file.seekp(txn::kCommitFlagsOffset);
    file.put(static_cast<char>(flags ^ txn::kActiveSlotBit));
  };
  {
    // Closed at the end of the block, so the flip changes a file that no open database is using.
    auto db = create();
    ASSERT_TRUE(db);
    put(*db, "first");
    put(*db, "last");
  }
  flip_active_bit();
  {
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_TRUE(present(*db, "first"));
    EXPECT_TRUE(present(*db, "last"));
    // If this commit took the flipped bit at its word, it would write over the slot of the newest
    // commit. The second reopen shows that all three keys survived.
    put(*db, "after");
  }
  auto db = open();
  ASSERT_TRUE(db);
  for (std::string_view key : {"first", "last", "after"}) {
    EXPECT_TRUE(present(*db, key)) << key;
  }
}

}  // namespace
}  // namespace keldorn

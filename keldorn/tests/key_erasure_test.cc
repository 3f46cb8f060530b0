/*
 * Erases atom and region keys through the free functions, with real store files but with pins and
 * listeners supplied by the test. A call receives a context that ties together the stores, the
 * listeners, the pins and a list of pending work. Pins are consulted first and a pinned id ends
 * the call silently; after that the listeners are told even when the erasure itself fails. The
 * tests therefore compare three things: the result, the bytes in the store file and the calls that
 * the listeners recorded.
 */
#include "keldorn/key_erasure.h"

#include <gtest/gtest.h>

#include <set>

#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace key_erasure_test {

using testing::kFileId;

class FakePins : public ErasurePins {
 public:
  std::optional<std::uint64_t> first_pinned_atom(
      std::span<const std::uint64_t> atom_ids) const override {
    // Answers in the order of the request: for ids 1, 5, 6 with 5 and 6 pinned it returns 5, and
    // that is the id the error message names.
    for (auto id : atom_ids) {
      if (atoms.contains(id)) return id;
    }
    return std::nullopt;
  }
  bool region_pinned(std::uint64_t region_id) const override { return regions.contains(region_id); }
  std::set<std::uint64_t> atoms;
  std::set<std::uint64_t> regions;
};

struct Tag : ErasureWork {
  explicit Tag(std::string n) : name(std::move(n)) {}
  std::string name;
};

// Puts its own name in front of each work item, so the pending list shows which listener ran and
// in what order.
class RecordingListener : public AtomErasureListener, public RegionErasureListener {
 public:
  RecordingListener(std::string name, KeySlotStores* stores)
      : name_(std::move(name)), stores_(stores) {}
  ErasureWorkList on_atoms_erased(std::span<const std::uint64_t> atom_ids) override {
    atom_calls.emplace_back(atom_ids.begin(), atom_ids.end());
    // Runs with no store lock held: touching the store again must not deadlock.
    const std::uint32_t slot[] = {0};
    (void)stores_->read_atom_records(slot);
    ErasureWorkList work;
    work.push_back(std::make_unique<Tag>(name_ + ":atoms"));
    return work;
  }
  std::unique_ptr<ErasureWork> on_region_erased(std::uint64_t region_id) override {
    region_calls.push_back(region_id);
    (void)stores_->read_region_slot(0);
    return std::make_unique<Tag>(name_ + ":region");
  }
  std::vector<std::vector<std::uint64_t>> atom_calls;
  std::vector<std::uint64_t> region_calls;

 private:
  std::string name_;
  // Borrowed from the fixture, which declares the stores before the listeners and so destroys them
  // after the listeners.
  KeySlotStores* stores_;
};

class KeyErasureTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir;  // first: the paths below are made from it
  std::string db = dir.file("mem.db");
  std::array<std::uint8_t, 32> key = testing::test_mac_key();
  // Initialized from db and key, so it has to stay below them; members are built in declaration
  // order.
  KeySlotStores stores{db, kFileId, key};
  ErasureListeners listeners;
  FakePins pins;
  ErasureWorkList pending;
  std::shared_ptr<RecordingListener> first = std::make_shared<RecordingListener>("first", &stores);
  std::shared_ptr<RecordingListener> second =
      std::make_shared<RecordingListener>("second", &stores);

  void SetUp() override {
    // Registers first before second, the order in which the tests expect their work items.
    for (auto& l : {first, second}) {
      listeners.add_atom_listener(l);
      listeners.add_region_listener(l);
    }
  }
  // Built anew for each call but over the fixture's own members, so a test can change the pins
  // between two calls.
  ErasureContext context() { return {stores, listeners, pins, pending}; }
  // Writes live keys for atoms 1..n into slots 0..n-1 at generation 1.
  void put_atoms(std::uint64_t n) {
    auto lock = stores.lock_atom_store();
    auto store = lock.store(true);
    ASSERT_TRUE(store);
    for (std::uint64_t atom = 1; atom <= n; ++atom) {
      auto slot = (*store)->allocate_atom_slot();
      ASSERT_TRUE((*store)->write_live(*slot, atom,
                                       testing::test_wrapped_key(static_cast<std::uint8_t>(atom))));
    }
  }
  std::vector<std::string> pending_names() {
    std::vector<std::string> names;
    // The cast holds because the recording listeners are the source of this work, and they return
    // Tag objects.
    for (auto& item : pending) names.push_back(static_cast<Tag&>(*item).name);
    return names;
  }
};

TEST_F(KeyErasureTest, BatchErasesEveryCopyAndTellsTheListeners) {
  put_atoms(3);
  // A request gives atom, slot and generation. Atom 3 sits in slot 2 because put_atoms fills the
  // slots from 0.
  const TombstoneRequest batch[] = {{1, 0, 1}, {3, 2, 1}};
  auto receipts = tombstone_batch(context(), batch);
  ASSERT_TRUE(receipts) << receipts.error().message();
  EXPECT_EQ(*receipts, (std::vector<TombstoneReceipt>{{1, 1, 0, 2}, {3, 1, 2, 2}}));

  auto bytes = testing::read_file(stores.atom_store_path());
  for (std::uint32_t slot : {0u, 2u}) {
    // A slot is kept in two copies, and both must be tombstones with an empty key; a copy left
    // behind would still hold the wrapped key.
    for (std::uint8_t copy : {0, 1}) {
      auto record =
          decode_slot_copy(key, std::span(bytes).subspan(slot_copy_offset(slot, copy), 512));
      ASSERT_TRUE(record);
      EXPECT_TRUE(record->is_tombstone());
      EXPECT_EQ(record->generation, 2u);
      EXPECT_EQ(record->wrapped_key, WrappedSlotKey{});
    }
  }
  // Searches the whole file, which also finds key bytes left outside the two decoded slots. The
  // key of atom 2 was not in the batch and must still be there.
  EXPECT_FALSE(testing::contains(bytes, testing::test_wrapped_key(1)));
  EXPECT_FALSE(testing::contains(bytes, testing::test_wrapped_key(3)));
  EXPECT_TRUE(testing::contains(bytes, testing::test_wrapped_key(2)));
  EXPECT_EQ(first->atom_calls, (std::vector<std::vector<std::uint64_t>>{{1, 3}}));
  EXPECT_EQ(pending_names(), (std::vector<std::string>{"first:atoms", "second:atoms"}));

  // Repeating the batch: nothing left to erase, the listeners are still told.
  auto again = tombstone_batch(context(), batch);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // The repeat must not change a byte, so the tombstones stay at generation 2 and do not move on
  // to 3.
  EXPECT_EQ(testing::read_file(stores.atom_store_path()), bytes);
  EXPECT_EQ(first->atom_calls.size(), 2u);
  // The erased slots are handed out again, the most recently freed first.
  auto lock = stores.lock_atom_store();
  // The batch named slot 0 before slot 2, so slot 2 is the one freed last and comes back first.
  EXPECT_EQ(*(*lock.store(false))->allocate_atom_slot(), 2u);
}

TEST_F(KeyErasureTest, EmptyBatchDoesNothing) {
  // No store file exists here, so an empty batch that still went to the store would fail with the
  // missing-store error.
  auto receipts = tombstone_batch(context(), {});
  ASSERT_TRUE(receipts);
  EXPECT_TRUE(receipts->empty());
  EXPECT_TRUE(first->atom_calls.empty());
}

TEST_F(KeyErasureTest, PinnedAtomRefusesTheBatchUntouched) {
  put_atoms(6);
  // Two pinned atoms settle which one is reported: 5, the first of them in the batch.
  pins.atoms = {5, 6};
  auto before = testing::read_file(stores.atom_store_path());
  const TombstoneRequest batch[] = {{1, 0, 1}, {5, 4, 1}, {6, 5, 1}};
  auto r = tombstone_batch(context(), batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::AtomInUse);
  EXPECT_EQ(r.error().message(), "memory atom 5 is in use by an external callback");
  EXPECT_EQ(testing::read_file(stores.atom_store_path()), before);
  EXPECT_TRUE(first->atom_calls.empty());
  EXPECT_TRUE(pending.empty());
}

TEST_F(KeyErasureTest, PinnedAtomOpensNoStoreFile) {
  pins.atoms = {5};
  const TombstoneRequest batch[] = {{5, 0, 1}};
  auto r = tombstone_batch(context(), batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::AtomInUse);  // not the missing-store error
  EXPECT_TRUE(first->atom_calls.empty());
}

TEST_F(KeyErasureTest, BatchFailuresStillTellTheListeners) {
  struct Case {
    const char* name;
    // False in the first case only, and that case has to stay first: once put_atoms has run, the
    // store file remains for the cases after it.
    bool with_store;
    std::vector<TombstoneRequest> batch;
    std::string message;
  };
  const Case cases[] = {
      {"no atom key written yet",
       false,
       {{1, 0, 1}},
       fmt::format("I/O error: atom key store '{}' is missing", dir.file("mem.keldorn-atomkeys"))},
      {"same slot twice, before any slot is read",
       true,
       {{1, 9999, 1}, {2, 9999, 1}},
       "region key store is corrupt: duplicate atom slot 9999 in tombstone batch"},
      {"wrong generation",
       true,
       {{1, 0, 1}, {2, 1, 5}},
       "region key store is corrupt: atom slot 1 holds atom 2 at gen 1 not 5"},
      {"free slot",
       true,
       {{9, 7, 1}},
       "region key store is corrupt: forget of atom slot 7 which holds no live key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creates the store once, with atoms 1 and 2 in slots 0 and 1, and lets the later cases share
    // it. Another put_atoms would take further slots and upset the expected messages.
    if (c.with_store && !std::filesystem::exists(stores.atom_store_path())) put_atoms(2);
    auto before =
        c.with_store ? testing::read_file(stores.atom_store_path()) : std::vector<std::uint8_t>{};
    // Cleared for each case, so that the count of 1 below stands for this call alone.
    first->atom_calls.clear();
    auto r = tombstone_batch(context(), c.batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(first->atom_calls.size(), 1u);
    if (c.with_store) {
      // In the wrong-generation case the first request is valid, so an unchanged file shows that
      // the whole batch is checked before a key is erased.
      EXPECT_EQ(testing::read_file(stores.atom_store_path()), before);
    }
  }
}

TEST_F(KeyErasureTest, AtomThatNoLongerOwnsItsSlotGetsNoReceipt) {
  put_atoms(2);
  // Slot 0 was erased and reused by atom 7; atom 1's stale request is skipped.
  const TombstoneRequest erase[] = {{1, 0, 1}};
  ASSERT_TRUE(tombstone_batch(context(), erase));
  {
    auto lock = stores.lock_atom_store();
    auto store = *lock.store(false);
    ASSERT_EQ(*store->allocate_atom_slot(), 0u);
    // Generations run on across owners: atom 1 was live at 1, its tombstone took 2, and atom 7
    // goes live at 3.
    ASSERT_EQ(*store->write_live(0, 7, testing::test_wrapped_key(7)), 3u);
  }
  const TombstoneRequest batch[] = {{1, 0, 1}, {2, 1, 1}};
  auto receipts = tombstone_batch(context(), batch);
  ASSERT_TRUE(receipts) << receipts.error().message();
  // Skipping atom 1 is no failure and does not stop the batch: atom 2 is still erased and gets the
  // only receipt.
  EXPECT_EQ(*receipts, (std::vector<TombstoneReceipt>{{2, 1, 1, 2}}));
  const std::uint32_t slot[] = {0};
  auto records = stores.read_atom_records(slot);
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0].owner_id, 7u);
  EXPECT_TRUE((*records)[0].is_live());
}

TEST_F(KeyErasureTest, ForgetRegionKey) {
  auto reserved = stores.reserve_region_slot(4, testing::test_wrapped_key(4));
  ASSERT_TRUE(reserved);

  pins.regions = {4};
  // The slot and generation come from the reservation, so the pin is the only reason for this call
  // to fail.
  auto pinned = forget_region_key(context(), reserved->slot, 4, reserved->generation);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().message(), "memory region 4 is in use by another operation");
  EXPECT_TRUE(first->region_calls.empty());

  pins.regions.clear();
  ASSERT_TRUE(forget_region_key(context(), reserved->slot, 4, reserved->generation));
  EXPECT_EQ(first->region_calls, std::vector<std::uint64_t>{4});
  EXPECT_EQ(pending_names(), (std::vector<std::string>{"first:region", "second:region"}));
  EXPECT_FALSE(testing::contains(testing::read_file(stores.region_store_path()),
                                 testing::test_wrapped_key(4)));
  // Already erased at a later generation than the one given: success.
  ASSERT_TRUE(forget_region_key(context(), reserved->slot, 4, reserved->generation));
  // A failure is reported after the listeners have been told.
  auto wrong = forget_region_key(context(), 5, 4, 1);
  ASSERT_FALSE(wrong);
  // Three calls: the erasure, its successful repeat and the failure on slot 5. The pinned attempt
  // at the start is not among them.
  EXPECT_EQ(first->region_calls.size(), 3u);
}

TEST_F(KeyErasureTest, GoneListenersAreDroppedInOrder) {
  put_atoms(1);
  // The fixture holds the last strong reference, so this destroys the listener. The registration
  // must not keep it alive, and the next call must pass over it.
  first.reset();
  const TombstoneRequest batch[] = {{1, 0, 1}};
  ASSERT_TRUE(tombstone_batch(context(), batch));
  EXPECT_EQ(pending_names(), std::vector<std::string>{"second:atoms"});
  EXPECT_EQ(second->atom_calls.size(), 1u);
}

TEST_F(KeyErasureTest, DisabledRegionKeys) {
  KeySlotStores disabled{db, kFileId, {}};
  const TombstoneRequest batch[] = {{1, 0, 1}};
  // The context is spelled out because context() would use the fixture's stores, where region keys
  // are enabled.
  auto r = tombstone_batch({disabled, listeners, pins, pending}, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::RegionKeysDisabled);
  // The atom listeners are told here too, although the disabled stores erased nothing.
  EXPECT_EQ(first->atom_calls.size(), 1u);
  auto f = forget_region_key({disabled, listeners, pins, pending}, 0, 1, 1);
  EXPECT_EQ(f.error().kind(), StorageErrorKind::RegionKeysDisabled);
}

}  // namespace key_erasure_test
}  // namespace
}  // namespace keldorn

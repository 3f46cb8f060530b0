/*
 * Drives the region key store through its reservations, reads, listings and erasures, and checks
 * the results against the bytes on disk. A slot has two copies, and the valid one with the higher
 * generation decides its state: a reservation writes a live copy, and forgetting writes tombstones
 * that remove the wrapped key. Several tests patch one copy by hand to imitate an interrupted
 * write, then check what a direct read reports and what a load or cleanup repairs.
 */
#include "keldorn/region_key_store.h"

#include <gtest/gtest.h>

#include "keldorn/key_slot_file.h"
#include "keldorn/key_slot_stores.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

using testing::kFileId;

class RegionStoreTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir;  // first: the paths below are made from it
  std::string db = dir.file("mem.db");
  // The stores are given only the database path, so this name must match the one they derive from
  // mem.db.
  std::string path = dir.file("mem.keldorn-regions");
  std::array<std::uint8_t, 32> key = testing::test_mac_key();
  KeySlotStores stores{db, kFileId, key};

  // The region number, cut to eight bits, seeds the wrapped key. Tests can therefore rebuild the
  // key of region 2 with test_wrapped_key(2) and search the file for it.
  RegionSlotReservation reserve(std::uint64_t region) {
    auto r = stores.reserve_region_slot(
        region, testing::test_wrapped_key(static_cast<std::uint8_t>(region)));
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }
};

TEST_F(RegionStoreTest, FirstReservationCreatesTheFile) {
  EXPECT_EQ(reserve(7), (RegionSlotReservation{0, 1}));
  // 66560 is 1024 bytes ahead of the slots plus 64 slots of 1024 bytes, two copies each.
  EXPECT_EQ(testing::file_size(path), 66560u);
  auto record = stores.read_region_slot(0);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->is_live());
  EXPECT_EQ(record->owner_id, 7u);
  EXPECT_EQ(record->wrapped_key, testing::test_wrapped_key(7));
}

TEST_F(RegionStoreTest, SixtyFifthReservationGrows) {
  // Fills slots 0 to 63 exactly, so the file must not have grown yet.
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(reserve(100 + i).slot, i);
  EXPECT_EQ(testing::file_size(path), 66560u);
  EXPECT_EQ(reserve(200), (RegionSlotReservation{64, 1}));
  // Growth adds another 64 slots: 66560 + 65536 = 132096.
  EXPECT_EQ(testing::file_size(path), 132096u);
  auto live = stores.list_live_region_slots();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->size(), 65u);
  EXPECT_EQ(live->back(), (LiveRegionSlot{200, 64, 1}));
}

TEST_F(RegionStoreTest, TombstonedSlotIsReusedFirstFitAtTheNextGeneration) {
  reserve(1);
  reserve(2);
  reserve(3);
  ASSERT_TRUE(stores.forget_region_slot(1, 2, 1));
  // Neither copy may still contain the key once the erasure has returned.
  EXPECT_FALSE(testing::contains(testing::read_file(path), testing::test_wrapped_key(2)));
  // Slot 1 was live at generation 1 and its tombstone took 2, so the new key gets 3. The
  // generation never restarts on reuse, which keeps an old binding from matching the new owner.
  EXPECT_EQ(reserve(4), (RegionSlotReservation{1, 3}));
  EXPECT_EQ(reserve(5), (RegionSlotReservation{3, 1}));
  auto live = stores.list_live_region_slots();
  ASSERT_TRUE(live);
  // The listing follows slot order, not region order, so region 4 in slot 1 comes before region 3
  // in slot 2.
  EXPECT_EQ(*live, (std::vector<LiveRegionSlot>{{1, 0, 1}, {4, 1, 3}, {3, 2, 1}, {5, 3, 1}}));
}

TEST_F(RegionStoreTest, ForgetRefusalsAndRepeat) {
  reserve(1);
  reserve(2);
  ASSERT_TRUE(stores.forget_region_slot(1, 2, 1));
  struct Case {
    std::uint32_t slot;
    std::uint64_t region;
    std::uint64_t expected;
    std::string message;
  };
  // Forgetting at expected generation N leaves a tombstone at N + 1. Slot 1 already has one at 2,
  // so expecting 2 would call for 3 and is refused, while the largest generation has no successor
  // at all. Slot 64 is the first one past the initial 64.
  const Case cases[] = {
      {0, 1, 0, "slot 0 holds region 1 at gen 1 not 0"},
      {0, 9, 1, "slot 0 holds region 1 not 9"},
      {2, 1, 0, "forget of slot 2 which holds no live key"},
      {1, 2, 2, "region slot 1 is tombstoned at gen 2 before 3"},
      {1, 2, kMaxGeneration, "region slot 1 generation cannot advance past 18446744073709551615"},
      {64, 1, 1, "slot 64 out of bounds"},
  };
  // Taken before the refusals, so that the comparison after the loop shows that none of them wrote
  // anything.
  auto before = testing::read_file(path);
  for (const auto& c : cases) {
    auto r = stores.forget_region_slot(c.slot, c.region, c.expected);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_EQ(testing::read_file(path), before);
  // Already erased at a later generation: success, scrubbing a damaged sibling.
  auto winner = *stores.read_region_slot(1);
  // Zeroes the copy that did not win the read, which leaves the winner as the only valid
  // tombstone.
  testing::patch_file(path, sibling_copy_offset(1, winner.copy), std::vector<std::uint8_t>(512, 0));
  ASSERT_TRUE(stores.forget_region_slot(1, 2, 1));
  EXPECT_TRUE(is_valid_tombstone(key, *read_block_at(path, sibling_copy_offset(1, winner.copy))));
}

TEST_F(RegionStoreTest, ReadBeforeLoadChangesNothing) {
  reserve(1);
  // A second object on the same files that has not loaded the store yet, so its first read goes
  // straight to disk.
  KeySlotStores fresh{db, kFileId, key};
  // A tombstone whose sibling still holds the key, and a file with a partial slot:
  // a load would scrub and cut, the direct read must not.
  testing::patch_file(path, slot_copy_offset(0, 0), encode_tombstone_copy(key, 2));
  auto bytes = testing::read_file(path);
  // 300 bytes is less than one slot, so the file ends in a fragment that belongs to no whole slot.
  bytes.resize(bytes.size() + 300);
  testing::write_file(path, bytes);
  auto record = fresh.read_region_slot(0);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_TRUE(record->is_tombstone());
  EXPECT_EQ(testing::read_file(path), bytes);
  // The fragment starts where slot 64 would be, but it must not make that slot readable.
  auto beyond = fresh.read_region_slot(64);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text(), "slot 64 out of bounds");
  // Loading does scrub and cut.
  ASSERT_TRUE(fresh.list_live_region_slots());
  // The fragment is gone: 66860 bytes are back to 66560.
  EXPECT_EQ(testing::file_size(path), 66560u);
  EXPECT_FALSE(testing::contains(testing::read_file(path), testing::test_wrapped_key(1)));
}

// Only a reservation may create the file. The other calls must report its absence, since an empty
// new store would hide the loss of the keys.
TEST_F(RegionStoreTest, MissingStoreIsNotCreatedByListingOrForgetting) {
  auto list = stores.list_live_region_slots();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(),
            fmt::format("I/O error: region key store '{}' is missing", path));
  EXPECT_FALSE(stores.forget_region_slot(0, 1, 1));
  EXPECT_FALSE(stores.read_region_slot(0));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RegionStoreTest, StoreOfAnotherDatabaseOrKey) {
  reserve(1);
  struct Case {
    const char* name;
    std::uint64_t file_id;
    std::uint8_t key_seed;
  };
  // The fixture's key uses seed 7, so the first row changes the file id alone and the second the
  // MAC key alone.
  const Case cases[] = {{"other file id", kFileId + 1, 7}, {"wrong MAC key", kFileId, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeySlotStores other{db, c.file_id, testing::test_mac_key(c.key_seed)};
    // The reservation is included because it may create a store, yet it must not replace one it
    // can't verify.
    for (auto r : {other.list_live_region_slots().error(), other.read_region_slot(0).error(),
                   other.reserve_region_slot(2, testing::test_wrapped_key(2)).error()}) {
      EXPECT_EQ(r.message(),
                "region key store is corrupt: no valid header copy (wrong key or corrupt store)");
    }
  }
}

TEST_F(RegionStoreTest, NoStoreKeyDisablesEveryOperation) {
  KeySlotStores disabled{db, kFileId, {}};
  EXPECT_EQ(disabled.reserve_region_slot(1, testing::test_wrapped_key(1)).error().kind(),
            StorageErrorKind::RegionKeysDisabled);
  EXPECT_EQ(disabled.read_region_slot(0).error().kind(), StorageErrorKind::RegionKeysDisabled);
  EXPECT_EQ(disabled.list_live_region_slots().error().kind(), StorageErrorKind::RegionKeysDisabled);
  const std::uint32_t slots[] = {0};
  // Atom reads report the same kind as the region calls when there is no store key.
  EXPECT_EQ(disabled.read_atom_records(slots).error().kind(), StorageErrorKind::RegionKeysDisabled);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RegionStoreTest, CleanupOfAReservationWhoseLiveCopyDidNotPersist) {
  // The final true lets load create the file, which does not exist yet.
  auto store = RegionStore::load(path, kFileId, key, true);
  ASSERT_TRUE(store);
  // Slot 0 was free: the live copy tore into the losing copy B.
  auto live = encode_live_copy(key, 9, 1, testing::test_wrapped_key(9));
  // The key occupies bytes 20 to 59 and the tag starts at 60, so 50 bytes leave 30 key bytes on
  // disk without a valid tag. The cleanup has to remove them although the copy can't be decoded.
  testing::patch_file(path, slot_copy_offset(0, 1), std::span(live).first(50));
  ASSERT_TRUE(store->clean_reserved_slot(0, 9));
  for (std::uint8_t copy : {0, 1}) {
    auto record = decode_slot_copy(key, *read_block_at(path, slot_copy_offset(0, copy)));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->is_tombstone());
    EXPECT_EQ(record->generation, 1u);  // one higher than the free slot's
  }
  // Slot 1 was tombstoned at 2: the cleanup only scrubs, the generation stays.
  testing::patch_file(path, slot_copy_offset(1, 0), encode_tombstone_copy(key, 2));
  testing::patch_file(path, slot_copy_offset(1, 1), std::span(live).first(50));
  ASSERT_TRUE(store->clean_reserved_slot(1, 9));
  EXPECT_TRUE(is_valid_tombstone(key, *read_block_at(path, slot_copy_offset(1, 1))));
  // Both slots are usable again, lowest first.
  auto again = store->reserve(10, testing::test_wrapped_key(10));
  ASSERT_TRUE(again);
  // Slot 0 goes from tombstone 1 to live 2, and slot 1 below from tombstone 2 to live 3.
  EXPECT_EQ(*again, (RegionSlotReservation{0, 2}));
  auto after = store->reserve(11, testing::test_wrapped_key(11));
  EXPECT_EQ(*after, (RegionSlotReservation{1, 3}));
  // A live key of another region is never touched by a cleanup.
  auto r = store->clean_reserved_slot(0, 12);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "reserved region slot 0 changed owner from 12 to 10");
}

TEST_F(RegionStoreTest, RetiredSlotIsSkippedAndBindingRangeIsEnforced) {
  auto store = RegionStore::load(path, kFileId, key, true);
  ASSERT_TRUE(store);
  // The next generation would be past the largest one a binding can hold, so the slot can't be
  // used again and the reservation moves on to slot 1.
  auto retired = encode_tombstone_copy(key, kMaxBindableGeneration);
  testing::patch_file(path, slot_copy_offset(0, 0), retired);
  testing::patch_file(path, slot_copy_offset(0, 1), retired);
  auto r = store->reserve(1, testing::test_wrapped_key(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->slot, 1u);
}

TEST_F(RegionStoreTest, TornTombstoneLeavesTheSlotFullyLiveOrFullyErased) {
  reserve(5);  // live at 1 in copy B
  auto live = *read_block_at(path, slot_copy_offset(0, 1));
  auto tomb = encode_tombstone_copy(key, 2);
  // The cuts fall inside the state, just before the key, just before the tag, and past the tag's
  // end at byte 92.
  for (std::size_t cut : {1, 20, 60, 300}) {
    SCOPED_TRACE(cut);
    // Puts back the blank and live copies, because the previous round ended with tombstone bytes
    // in both.
    testing::patch_file(path, slot_copy_offset(0, 0), encode_blank_copy(key));
    testing::patch_file(path, slot_copy_offset(0, 1), live);
    testing::patch_file(path, slot_copy_offset(0, 0), std::span(tomb).first(cut));
    auto first = RegionStore::read_slot_unloaded(path, kFileId, key, 0);
    ASSERT_TRUE(first);
    // A cut past the MAC leaves a whole tombstone, the rest of the block being zero.
    EXPECT_TRUE(cut < 92 ? first->is_live() : first->is_tombstone() && first->generation == 2);
    // Second half of the erasure: copy A is now a whole tombstone at 2, so it outranks copy B
    // however much of B was overwritten.
    testing::patch_file(path, slot_copy_offset(0, 0), tomb);
    testing::patch_file(path, slot_copy_offset(0, 1), std::span(tomb).first(cut));
    auto second = RegionStore::read_slot_unloaded(path, kFileId, key, 0);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->is_tombstone());
    EXPECT_EQ(second->generation, 2u);
  }
}

}  // namespace
}  // namespace keldorn

#include "keldorn/atom_key_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "keldorn/atom_live_write.h"
#include "keldorn/key_slot_stores.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

using testing::kFileId;

// Slots of a live batch that lie together, read in one piece, and apart, one by one;
// each slot's key belongs to atom 100 + slot.
struct SlotSet {
  const char* name;
  std::vector<std::uint32_t> slots;
};
const SlotSet kSlotSets[] = {{"neighbours", {3, 4, 5, 6}}, {"scattered", {0, 1000, 2000, 2047}}};

std::vector<AtomKeyWrite> keys_for(const std::vector<std::uint32_t>& slots) {
  std::vector<AtomKeyWrite> keys;
  for (std::uint32_t slot : slots) {
    keys.push_back({slot, 100 + slot, testing::test_wrapped_key(static_cast<std::uint8_t>(slot))});
  }
  return keys;
}

class AtomStoreTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir;  // first: the path below is made from it
  std::string path = dir.file("mem.keldorn-atomkeys");
  std::array<std::uint8_t, 32> key = testing::test_mac_key();

  AtomStore create() {
    auto store = AtomStore::load(path, kFileId, key, true);
    EXPECT_TRUE(store) << store.error().message();
    return std::move(*store);
  }
  // A new store in place of any earlier one, with `count` slots free.
  AtomStore fresh_with_room_for(std::size_t count) {
    std::filesystem::remove(path);
    auto store = create();
    EXPECT_TRUE(store.ensure_free(count));
    return store;
  }
  StorageResult<AtomStore> reload() { return AtomStore::load(path, kFileId, key, false); }
  // A batch read of `slots` answers each as a read of that slot alone does.
  void expect_batch_reads_as_alone(const AtomStore& store, std::span<const std::uint32_t> slots,
                                   const char* when) {
    auto batch = store.read_slots(slots);
    ASSERT_TRUE(batch) << when;
    ASSERT_EQ(batch->size(), slots.size()) << when;
    auto file = open_store_read_only(path);
    ASSERT_TRUE(file);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      auto alone = store.read_slot(*file, slots[i]);
      const auto& got = (*batch)[i];
      ASSERT_EQ(got.has_value(), alone.has_value()) << when << " slot " << slots[i];
      if (!alone) {
        EXPECT_EQ(got.error().message(), alone.error().message()) << when << " slot " << slots[i];
        continue;
      }
      EXPECT_EQ(got->owner_id, alone->owner_id) << when << " slot " << slots[i];
      EXPECT_EQ(got->generation, alone->generation) << when << " slot " << slots[i];
      EXPECT_EQ(got->copy, alone->copy) << when << " slot " << slots[i];
      EXPECT_EQ(got->is_live(), alone->is_live()) << when << " slot " << slots[i];
    }
  }
  // A read of `slots` from the file without loading it answers each as the loaded store
  // does, while the file holds every slot the store counts.
  void expect_unloaded_reads_as_loaded(const AtomStore& store,
                                       std::span<const std::uint32_t> slots) {
    auto loaded = store.read_slots(slots);
    auto unloaded = read_atom_slot_batch(path, kFileId, key, slots);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(unloaded) << unloaded.error().message();
    ASSERT_EQ(unloaded->size(), slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const auto& want = (*loaded)[i];
      const auto& got = (*unloaded)[i];
      ASSERT_EQ(got.has_value(), want.has_value()) << "slot " << slots[i];
      if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << "slot " << slots[i];
        continue;
      }
      EXPECT_EQ(got->owner_id, want->owner_id) << "slot " << slots[i];
      EXPECT_EQ(got->generation, want->generation) << "slot " << slots[i];
      EXPECT_EQ(got->copy, want->copy) << "slot " << slots[i];
    }
  }
  // Allocates a slot and writes atom `atom`'s live key into it.
  std::pair<std::uint32_t, std::uint64_t> put(AtomStore& store, std::uint64_t atom) {
    auto slot = store.allocate_atom_slot();
    EXPECT_TRUE(slot);
    auto gen =
        store.write_live(*slot, atom, testing::test_wrapped_key(static_cast<std::uint8_t>(atom)));
    EXPECT_TRUE(gen) << gen.error().message();
    return {*slot, *gen};
  }
  SlotRecord winner(const AtomStore& store, std::uint32_t slot) {
    auto record = store.read_slot(slot);
    EXPECT_TRUE(record) << record.error().message();
    return *record;
  }
};

TEST_F(AtomStoreTest, MissingStoreIsRefusedWithoutCreate) {
  auto store = reload();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(store.error().message(),
            fmt::format("I/O error: atom key store '{}' is missing", path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AtomStoreTest, ExistenceCheckFailureIsReportedNotCreated) {
  testing::write_file(dir.file("plain"), {0});
  auto store = AtomStore::load(dir.file("plain/mem.keldorn-atomkeys"), kFileId, key, true);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(store.error().message().find("is missing"), std::string::npos);
}

TEST_F(AtomStoreTest, FreshStoreHandsOutSlotsInOrderAndGrowsAtThe257th) {
  auto store = create();
  EXPECT_EQ(testing::file_size(path), 263168u);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(*store.allocate_atom_slot(), i);
  EXPECT_EQ(testing::file_size(path), 263168u);
  ASSERT_EQ(*store.allocate_atom_slot(), 256u);
  EXPECT_EQ(testing::file_size(path), 1024u + 512u * 1024u);
  EXPECT_EQ(store.slot_count(), 512u);
  EXPECT_EQ(*store.allocate_atom_slot(), 257u);
  // The grown header is durable: a reload counts 512 slots.
  auto again = reload();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->slot_count(), 512u);
}

// A growth writes its new count into both header copies, so that either one torn by the
// write, left as it was before the growth or damaged later still leaves the grown count
// in force.
TEST_F(AtomStoreTest, GrowthWritesBothHeaderCopies) {
  auto store = create();
  auto header = [&](std::uint64_t offset) {
    auto bytes = testing::read_file(path);
    return decode_header_copy(KeySlotStoreKind::Atom, key, kFileId,
                              std::span(bytes).subspan(offset, kKeySlotBlockSize));
  };
  // A header copy's slot count and generation.
  using Count = std::pair<std::uint32_t, std::uint64_t>;
  auto count_at = [&](std::uint64_t offset) {
    auto decoded = header(offset);
    EXPECT_TRUE(decoded);
    return decoded ? Count{decoded->slot_count, decoded->generation} : Count{};
  };
  ASSERT_TRUE(store.ensure_free(257));
  EXPECT_EQ(count_at(0), (Count{512, 2}));
  EXPECT_EQ(count_at(kKeySlotBlockSize), (Count{512, 2}));
  auto before = testing::read_file(path);
  ASSERT_TRUE(store.ensure_free(513));
  EXPECT_EQ(count_at(0), (Count{768, 3}));
  EXPECT_EQ(count_at(kKeySlotBlockSize), (Count{768, 3}));
  const auto grown = testing::read_file(path);

  struct Damage {
    const char* name;
    std::uint64_t offset;
    bool zeroed;  // else the copy as it was before the growth
  };
  const Damage damages[] = {{"copy A zeroed", 0, true},
                            {"copy B zeroed", kKeySlotBlockSize, true},
                            {"copy A before the growth", 0, false},
                            {"copy B before the growth", kKeySlotBlockSize, false}};
  for (const auto& damage : damages) {
    auto bytes = grown;
    auto copy = bytes.begin() + static_cast<std::ptrdiff_t>(damage.offset);
    if (damage.zeroed) {
      std::fill_n(copy, kKeySlotBlockSize, std::uint8_t{0});
    } else {
      std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(damage.offset), kKeySlotBlockSize,
                  copy);
    }
    testing::write_file(path, bytes);
    auto again = reload();
    ASSERT_TRUE(again) << damage.name << ": " << again.error().message();
    EXPECT_EQ(again->slot_count(), 768u) << damage.name;
  }
}

// An unsettled growth hands its slots out at once but leaves the file counting the old
// slots until it is settled; a slot handed out for a caller that does not settle it
// settles the growth first, and a growth over an unsettled one settles that one first.
TEST_F(AtomStoreTest, UnsettledGrowthCountsOnDiskOnlyOnceSettled) {
  auto store = create();
  // Read without loading: a load would cut the slots the file does not count yet.
  auto counted = [&] {
    auto file = platform::File::open(path, platform::OpenOptions::read_only());
    EXPECT_TRUE(file);
    if (!file) return 0u;
    auto count = read_atom_store_header(*file, kFileId, key);
    EXPECT_TRUE(count) << count.error().message();
    return count ? *count : 0u;
  };
  ASSERT_TRUE(store.ensure_free_unsettled(300));
  EXPECT_EQ(store.slot_count(), 512u);
  EXPECT_EQ(store.settled_slot_count(), 256u);
  EXPECT_EQ(counted(), 256u);
  // The 256 settled slots go first; the caller that settles takes an unsettled one as is.
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(store.allocate_atom_slot());
  auto unsettled = store.allocate_atom_slot(/*unsettled=*/true);
  ASSERT_TRUE(unsettled);
  EXPECT_EQ(*unsettled, 256u);
  EXPECT_EQ(counted(), 256u);
  auto settled_first = store.allocate_atom_slot();
  ASSERT_TRUE(settled_first);
  EXPECT_EQ(*settled_first, 257u);
  EXPECT_EQ(store.settled_slot_count(), 512u);
  EXPECT_EQ(counted(), 512u);

  ASSERT_TRUE(store.ensure_free_unsettled(store.free_slots().size() + 1));
  EXPECT_EQ(counted(), 512u);
  ASSERT_TRUE(store.ensure_free_unsettled(store.free_slots().size() + 1));
  EXPECT_EQ(store.slot_count(), 1024u);
  EXPECT_EQ(counted(), 768u);
  ASSERT_TRUE(store.settle_growth());
  ASSERT_TRUE(store.settle_growth());
  EXPECT_EQ(counted(), 1024u);
  EXPECT_EQ(store.settled_slot_count(), 1024u);
  auto loaded = reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->slot_count(), 1024u);
}

TEST_F(AtomStoreTest, LiveWriteGoesOverTheLosingCopy) {
  auto store = create();
  auto [slot, gen] = put(store, 5);
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(gen, 1u);
  auto record = winner(store, slot);
  EXPECT_TRUE(record.is_live());
  EXPECT_EQ(record.owner_id, 5u);
  EXPECT_EQ(record.copy, 1);  // copy A (blank) won before, so B took the key
  EXPECT_EQ(record.wrapped_key, testing::test_wrapped_key(5));
}

TEST_F(AtomStoreTest, TombstoneErasesBothCopies) {
  auto store = create();
  auto [slot, gen] = put(store, 5);
  ASSERT_TRUE(store.tombstone_atom_slot(slot, 5, gen));
  auto bytes = testing::read_file(path);
  EXPECT_FALSE(testing::contains(bytes, testing::test_wrapped_key(5)));
  for (std::uint8_t copy : {0, 1}) {
    auto record =
        decode_slot_copy(key, std::span(bytes).subspan(slot_copy_offset(slot, copy), 512));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->is_tombstone());
    EXPECT_EQ(record->generation, 2u);
  }
  // The slot is back on top of the free list.
  EXPECT_EQ(store.free_slots().back(), slot);
}

TEST_F(AtomStoreTest, TombstoneTwiceScrubsAndSucceeds) {
  auto store = create();
  auto [slot, gen] = put(store, 5);
  ASSERT_TRUE(store.tombstone_atom_slot(slot, 5, gen));
  // The sibling somehow lost its tombstone: the repeat puts it back, same generation.
  testing::patch_file(path, slot_copy_offset(slot, 0), std::vector<std::uint8_t>(512, 0));
  ASSERT_TRUE(store.tombstone_atom_slot(slot, 5, gen));
  auto record = winner(store, slot);
  EXPECT_TRUE(record.is_tombstone());
  EXPECT_EQ(record.generation, 2u);
  EXPECT_TRUE(is_valid_tombstone(key, *read_block_at(path, slot_copy_offset(slot, 0))));
}

TEST_F(AtomStoreTest, TombstoneRefusals) {
  auto store = create();
  auto [slot, gen] = put(store, 5);  // slot 0 live at 1
  auto [erased, erased_gen] = put(store, 6);
  ASSERT_TRUE(store.tombstone_atom_slot(erased, 6, erased_gen));  // slot 1 tombstoned at 2
  struct Case {
    std::uint32_t slot;
    std::uint64_t atom;
    std::uint64_t expected;
    std::string message;
  };
  const Case cases[] = {
      {slot, 5, 0, "atom slot 0 holds atom 5 at gen 1 not 0"},
      {slot, 5, 7, "atom slot 0 holds atom 5 at gen 1 not 7"},
      {slot, 9, 1, "atom slot 0 holds atom 5 not 9"},
      {2, 5, 0, "forget of atom slot 2 which holds no live key"},
      {erased, 6, 2, "atom slot 1 is tombstoned at gen 2 before 3"},
      {erased, 6, kMaxGeneration,
       "atom slot 1 generation cannot advance past 18446744073709551615"},
      {store.slot_count(), 5, 1, "atom slot 256 out of bounds"},
  };
  auto before = testing::read_file(path);
  for (const auto& c : cases) {
    auto r = store.tombstone_atom_slot(c.slot, c.atom, c.expected);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), StorageErrorKind::RegionStoreCorrupt);
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_EQ(testing::read_file(path), before);
}

TEST_F(AtomStoreTest, LoadScrubsATombstoneWhoseSiblingStillHoldsTheKey) {
  {
    auto store = create();
    put(store, 5);
  }
  // Copy B holds the live key at 1; a tombstone at 2 lands in copy A only.
  testing::patch_file(path, slot_copy_offset(0, 0), encode_tombstone_copy(key, 2));
  ASSERT_TRUE(testing::contains(testing::read_file(path), testing::test_wrapped_key(5)));
  auto store = reload();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_FALSE(testing::contains(testing::read_file(path), testing::test_wrapped_key(5)));
  EXPECT_TRUE(is_valid_tombstone(key, *read_block_at(path, slot_copy_offset(0, 1))));
  EXPECT_EQ(store->free_slots().back(), 0u);
}

TEST_F(AtomStoreTest, ReleaseOfAReservedSlotWhoseKeyNeverLanded) {
  auto store = create();
  auto slot = *store.allocate_atom_slot();
  ASSERT_TRUE(store.release_reserved_atom_slot(slot, 5));
  for (std::uint8_t copy : {0, 1}) {
    auto record = decode_slot_copy(key, *read_block_at(path, slot_copy_offset(slot, copy)));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->is_tombstone());
    EXPECT_EQ(record->generation, 1u);
  }
  EXPECT_EQ(*store.allocate_atom_slot(), slot);
}

TEST_F(AtomStoreTest, ReleaseOfAReservedSlotCases) {
  auto store = create();
  // The key landed: it is erased.
  auto [landed, gen] = put(store, 5);
  ASSERT_TRUE(store.release_reserved_atom_slot(landed, 5));
  EXPECT_TRUE(winner(store, landed).is_tombstone());
  EXPECT_EQ(winner(store, landed).generation, gen + 1);
  // A torn live copy (garbage in the losing copy): cleaned to tombstones.
  auto torn = *store.allocate_atom_slot();
  auto live = encode_live_copy(key, 8, 1, testing::test_wrapped_key(8));
  testing::patch_file(path, slot_copy_offset(torn, 1), std::span(live).first(45));
  ASSERT_TRUE(store.release_reserved_atom_slot(torn, 8));
  EXPECT_TRUE(winner(store, torn).is_tombstone());
  EXPECT_FALSE(testing::contains(testing::read_file(path), std::span(live).subspan(20, 25)));
  // Someone else's key is refused.
  auto [other, other_gen] = put(store, 6);
  auto r = store.release_reserved_atom_slot(other, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            fmt::format("reserved atom slot {} changed owner from 7 to 6", other));
  EXPECT_TRUE(winner(store, other).is_live());
  (void)other_gen;
}

TEST_F(AtomStoreTest, RetiredSlotIsNeverHandedOut) {
  create();
  // Slot 0 tombstoned at the last bindable generation, slot 1 live at it.
  testing::patch_file(path, slot_copy_offset(0, 0),
                      encode_tombstone_copy(key, kMaxBindableGeneration));
  testing::patch_file(path, slot_copy_offset(0, 1),
                      encode_tombstone_copy(key, kMaxBindableGeneration));
  auto store = reload();
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->allocate_atom_slot(), 1u);
  store->release_atom_slot(0, kMaxBindableGeneration);
  EXPECT_NE(store->free_slots().back(), 0u);
  // A free slot already at that generation cannot take a key: the binding range ends.
  testing::patch_file(path, slot_copy_offset(1, 0),
                      testing::raw_slot_copy(key, 0, 0, kMaxBindableGeneration));
  auto w = store->write_live(1, 5, testing::test_wrapped_key(5));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "atom slot 1 generation exceeds the database binding range");
}

TEST_F(AtomStoreTest, LoadRefusals) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    std::uint64_t file_id;
    std::uint8_t key_seed;
    std::string message;
  };
  auto good = new_store_file_image(KeySlotStoreKind::Atom, key, kFileId);
  const std::string no_header = "no valid atom-store header copy (wrong key or corrupt store)";
  const Case cases[] = {
      {"empty file", {}, kFileId, 7, "atom store smaller than header"},
      {"shorter than the header", std::vector<std::uint8_t>(1023, 0), kFileId, 7,
       "atom store smaller than header"},
      {"wrong MAC key", good, kFileId, 8, no_header},
      {"store of another database", good, kFileId + 1, 7, no_header},
      {"region store in the atom path",
       new_store_file_image(KeySlotStoreKind::Region, key, kFileId), kFileId, 7, no_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(path, c.content);
    auto store = AtomStore::load(path, c.file_id, testing::test_mac_key(c.key_seed), false);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), StorageErrorKind::RegionStoreCorrupt);
    EXPECT_EQ(store.error().text(), c.message);
    EXPECT_EQ(testing::read_file(path), c.content);  // refusals change nothing
  }
}

TEST_F(AtomStoreTest, SlotWithoutAValidCopyFailsTheLoad) {
  create();
  testing::patch_file(path, slot_offset(3), std::vector<std::uint8_t>(1024, 0));
  auto store = reload();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text(), "atom slot 3: no valid copy");
}

TEST_F(AtomStoreTest, LengthRulesOnLoad) {
  struct Case {
    const char* name;
    std::int64_t length_change;
    std::uint32_t header_count;
    std::uint32_t expected_count;
  };
  const Case cases[] = {
      {"ends in the middle of a slot", -300, 256, 255},
      {"interrupted growth: appended slots cut off", 262144, 256, 256},
      {"longer than the header's count by a partial slot", 700, 256, 256},
      {"header claims more than the file holds", 0, 300, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    create();
    auto bytes = testing::read_file(path);
    if (c.length_change > 0) {
      auto blanks = blank_slots_image(key, 256);
      bytes.insert(bytes.end(), blanks.begin(), blanks.begin() + c.length_change);
    } else {
      bytes.erase(bytes.end() + c.length_change, bytes.end());
    }
    auto header = encode_header_copy(KeySlotStoreKind::Atom, key, {kFileId, c.header_count, 1});
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(header.begin(), header.end(), bytes.begin() + 512);
    testing::write_file(path, bytes);
    auto store = reload();
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->slot_count(), c.expected_count);
    EXPECT_EQ(testing::file_size(path), store_file_length(std::min(c.expected_count, 256u)));
  }
}

TEST_F(AtomStoreTest, GrowthAfterAFailedGrowthKeepsSlotsAligned) {
  auto store = create();
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(store.allocate_atom_slot());
  // A torn append from an earlier attempt that never got its header.
  auto blanks = blank_slots_image(key, 1);
  auto bytes = testing::read_file(path);
  bytes.insert(bytes.end(), blanks.begin(), blanks.begin() + 700);
  testing::write_file(path, bytes);
  ASSERT_EQ(*store.allocate_atom_slot(), 256u);
  auto again = reload();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->slot_count(), 512u);
}

TEST_F(AtomStoreTest, HeaderCopiesWithEqualGenerationsTakeCopyA) {
  create();
  // Copy A counts 255 slots, copy B 256, both at generation 1.
  testing::patch_file(path, 0, encode_header_copy(KeySlotStoreKind::Atom, key, {kFileId, 255, 1}));
  auto store = reload();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->slot_count(), 255u);
}

TEST_F(AtomStoreTest, TornLiveWriteKeepsTheOldState) {
  auto store = create();
  auto [slot, gen] = put(store, 5);
  ASSERT_TRUE(store.tombstone_atom_slot(slot, 5, gen));  // tombstone at 2 in both copies
  // A reuse whose live copy tore part way: every cut point leaves the tombstone in force.
  auto live = encode_live_copy(key, 9, 3, testing::test_wrapped_key(9));
  for (std::size_t cut : {1, 19, 20, 59, 60, 91}) {
    SCOPED_TRACE(cut);
    testing::patch_file(path, slot_copy_offset(slot, 1), encode_tombstone_copy(key, 2));
    testing::patch_file(path, slot_copy_offset(slot, 1), std::span(live).first(cut));
    auto again = reload();
    ASSERT_TRUE(again) << again.error().message();
    auto record = again->read_slot(slot);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->is_tombstone());
    EXPECT_EQ(record->generation, 2u);
  }
}

TEST_F(AtomStoreTest, TornTombstoneLeavesTheSlotFullyLiveOrFullyErased) {
  auto live = encode_live_copy(key, 5, 1, testing::test_wrapped_key(5));
  auto tomb = encode_tombstone_copy(key, 2);
  for (std::size_t cut : {1, 20, 59, 91, 511}) {
    SCOPED_TRACE(cut);
    // First write (over the losing copy A) torn: still live.
    std::filesystem::remove(path);
    auto store = create();
    put(store, 5);  // live in copy B, blank in A
    testing::patch_file(path, slot_copy_offset(0, 0), std::span(tomb).first(cut));
    auto a = reload();
    ASSERT_TRUE(a) << a.error().message();
    auto first = a->read_slot(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->is_live() || (first->is_tombstone() && first->generation == 2));
    // Second write (over the old live copy B) torn after the first landed: erased, and
    // the load scrubs what is left of the key.
    testing::patch_file(path, slot_copy_offset(0, 0), tomb);
    testing::patch_file(path, slot_copy_offset(0, 1), live);
    testing::patch_file(path, slot_copy_offset(0, 1), std::span(tomb).first(cut));
    auto b = reload();
    ASSERT_TRUE(b) << b.error().message();
    auto second = b->read_slot(0);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->is_tombstone());
    EXPECT_EQ(second->generation, 2u);
    EXPECT_FALSE(testing::contains(testing::read_file(path), testing::test_wrapped_key(5)));
  }
}

TEST_F(AtomStoreTest, SlotsLiveAndUnloadedReads) {
  auto store = create();
  auto [slot, gen] = put(store, 5);
  auto file = open_store_read_only(path);
  ASSERT_TRUE(file);
  const AtomSlotQuery queries[] = {{5, slot, gen}, {5, slot, gen + 1}, {6, slot, gen}, {5, 1, 0}};
  auto live = AtomStore::slots_live(store.slot_count(), *file, key, queries);
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, (std::vector<bool>{true, false, false, false}));
  const AtomSlotQuery beyond[] = {{5, 256, 1}};
  auto out = AtomStore::slots_live(store.slot_count(), *file, key, beyond);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "atom slot 256 out of bounds");

  // Reading without a loaded store, over a file whose header claims more than it holds.
  testing::patch_file(path, 0, encode_header_copy(KeySlotStoreKind::Atom, key, {kFileId, 999, 5}));
  const std::uint32_t slots[] = {slot, 255, 256};
  auto before = testing::read_file(path);
  auto results = read_atom_slot_batch(path, kFileId, key, slots);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_TRUE((*results)[0]->is_live());
  EXPECT_TRUE((*results)[1]->is_free());
  EXPECT_EQ((*results)[2].error().text(), "atom slot 256 out of bounds");
  EXPECT_EQ(testing::read_file(path), before);
  auto wrong = read_atom_slot_batch(path, kFileId, testing::test_mac_key(1), slots);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "no valid atom-store header copy (wrong key or corrupt store)");
}

// A batch read answers every slot as a read of that slot alone would, in request order,
// whether its slots lie together, apart, repeated, damaged, beyond the count or beyond
// the end of a file shorter than the count.
TEST_F(AtomStoreTest, ReadSlotsAnswersEachSlotAsItsOwnRead) {
  auto store = create();
  for (std::uint64_t atom = 1; atom <= 200; ++atom) put(store, atom);
  ASSERT_EQ(store.slot_count(), 256u);
  // Slot 7 loses its first copy; slot 9 loses both.
  testing::patch_file(path, slot_copy_offset(7, 0), std::vector<std::uint8_t>(512, 0));
  testing::patch_file(path, slot_offset(9), std::vector<std::uint8_t>(1024, 0));
  const std::vector<std::uint32_t> slots = {150, 3,  4,   9,   7,   199, 3,   0,  100,
                                            109, 64, 127, 128, 255, 256, 201, 250};
  auto check = [&](const char* when) { expect_batch_reads_as_alone(store, slots, when); };
  check("whole file");
  expect_unloaded_reads_as_loaded(store, slots);
  auto batch = store.read_slots(slots);
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)[0]->owner_id, 151u);
  EXPECT_EQ((*batch)[3].error().text(), "atom slot 9: no valid copy");
  EXPECT_EQ((*batch)[14].error().text(), "atom slot 256 out of bounds");
  EXPECT_TRUE((*batch)[15]->is_free());
  // The file ends inside slot 128 while the store still counts 256 slots.
  std::filesystem::resize_file(path, slot_offset(128) + 100);
  check("short file");
  batch = store.read_slots(slots);
  ASSERT_TRUE(batch);
  EXPECT_TRUE((*batch)[11]->is_live());
  EXPECT_FALSE((*batch)[12]);
}

// A batch of slots too far apart to share reads, as a recall over a large store asks
// for, is read as many independent reads side by side; each slot is still answered as
// its own read, damaged, repeated, beyond the count or beyond the end of the file.
TEST_F(AtomStoreTest, ReadSlotsOfManyScatteredSlotsAnswersEachAsItsOwnRead) {
  auto store = create();
  ASSERT_TRUE(store.ensure_free(2048));
  std::vector<AtomKeyWrite> keys;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    auto slot = store.allocate_atom_slot();
    ASSERT_TRUE(slot);
    keys.push_back({*slot, 1000u + i, testing::test_wrapped_key(static_cast<std::uint8_t>(i))});
  }
  ASSERT_TRUE(store.write_live_batch(keys));
  ASSERT_GE(store.slot_count(), 2048u);
  testing::patch_file(path, slot_copy_offset(110, 0), std::vector<std::uint8_t>(512, 0));
  testing::patch_file(path, slot_offset(550), std::vector<std::uint8_t>(1024, 0));
  std::vector<std::uint32_t> slots;
  for (std::uint32_t i = 0; i < 100; ++i) slots.push_back(1990 - 20 * i);
  for (const std::uint32_t extra : {110u, 550u, 2047u, 0u, 770u, 770u, 5000u, 1234u}) {
    slots.push_back(extra);
  }
  ASSERT_GE(slots.size(), 100u);
  expect_batch_reads_as_alone(store, slots, "whole file");
  expect_unloaded_reads_as_loaded(store, slots);
  auto batch = store.read_slots(slots);
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)[0]->owner_id, 1000u + 1990u);
  EXPECT_EQ((*batch)[slots.size() - 2].error().text(), "atom slot 5000 out of bounds");
  // The file ends inside slot 1200 while the store still counts every slot.
  std::filesystem::resize_file(path, slot_offset(1200) + 700);
  expect_batch_reads_as_alone(store, slots, "short file");
}

TEST_F(AtomStoreTest, LiveWriteBatch) {
  auto store = create();
  const AtomKeyWrite keys[] = {{0, 10, testing::test_wrapped_key(10)},
                               {1, 11, testing::test_wrapped_key(11)}};
  auto gens = store.write_live_batch(keys);
  ASSERT_TRUE(gens) << gens.error().message();
  EXPECT_EQ(*gens, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(winner(store, 1).owner_id, 11u);
  // A slot that already holds a live key is never overwritten.
  auto again = store.write_live(0, 12, testing::test_wrapped_key(12));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "atom slot 0 already holds a live key of atom 10");
  EXPECT_EQ(winner(store, 0).owner_id, 10u);
  const AtomKeyWrite twice[] = {{2, 1, {}}, {2, 2, {}}};
  auto dup = store.write_live_batch(twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate atom slot 2 in live write batch");
}

// A staged live write is in the file before it settles, and the store takes its slots
// as live at once; settling flushes and reads each new copy back, so one that changed
// in between fails it, whether the slots lay together or apart.
TEST_F(AtomStoreTest, StagedLiveWriteSettlesByReadingEveryCopyBack) {
  for (const SlotSet& c : kSlotSets) {
    SCOPED_TRACE(c.name);
    auto store = fresh_with_room_for(2048);
    const std::vector<AtomKeyWrite> keys = keys_for(c.slots);
    auto staged = stage_live_write(store, keys);
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(staged->generations, std::vector<std::uint64_t>(c.slots.size(), 1));
    for (std::uint32_t slot : c.slots) {
      SlotRecord record = winner(store, slot);
      EXPECT_TRUE(record.is_live());
      EXPECT_EQ(record.owner_id, 100u + slot);
    }
    ASSERT_TRUE(settle_live_write(*staged));

    // The second slot's new copy torn after staging: settling names it.
    std::vector<AtomKeyWrite> next;
    for (std::uint32_t slot : c.slots) next.push_back({slot + 1 == 2048 ? 1 : slot + 7, 1, {}});
    auto torn = stage_live_write(store, next);
    ASSERT_TRUE(torn) << torn.error().message();
    testing::patch_file(path, torn->offsets[1], std::vector<std::uint8_t>(60, 0));
    auto settled = settle_live_write(*torn);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().text(),
              fmt::format("write_live of atom slot {} did not persist", next[1].slot));
  }
  // Staging refuses what the whole write refuses, before writing anything.
  auto store = AtomStore::load(path, kFileId, key, false);
  ASSERT_TRUE(store);
  const AtomKeyWrite live[] = {{0, 9, {}}};
  auto refused = stage_live_write(*store, live);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "atom slot 0 already holds a live key of atom 100");
}

// Making room for a batch ahead grows the file once by whole blocks, and the slots then
// come out exactly as allocating one by one (growing at each empty free list) gives.
TEST_F(AtomStoreTest, EnsureFreeGrowsOnceAndKeepsTheOrderOfBlockByBlockGrowth) {
  struct Case {
    std::uint32_t taken;  // allocated before
    std::size_t count;
    std::uint32_t slot_count;
  };
  const Case cases[] = {{0, 256, 256},   {0, 257, 512},     {100, 156, 256},
                        {100, 157, 512}, {200, 1000, 1280}, {256, 1, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.taken << " taken, " << c.count << " asked");
    std::filesystem::remove(path);
    const std::string step_path = dir.file("steps.keldorn-atomkeys");
    std::filesystem::remove(step_path);
    auto store = create();
    auto steps = AtomStore::load(step_path, kFileId, key, true);
    ASSERT_TRUE(steps);
    for (std::uint32_t i = 0; i < c.taken; ++i) {
      ASSERT_TRUE(store.allocate_atom_slot());
      ASSERT_TRUE(steps->allocate_atom_slot());
    }
    ASSERT_TRUE(store.ensure_free(c.count));
    EXPECT_EQ(store.slot_count(), c.slot_count);
    EXPECT_EQ(testing::file_size(path), 1024u + 1024u * c.slot_count);
    for (std::size_t i = 0; i < c.count; ++i) {
      auto slot = store.allocate_atom_slot();
      auto expected = steps->allocate_atom_slot();
      ASSERT_TRUE(slot && expected);
      ASSERT_EQ(*slot, *expected) << i;
    }
    EXPECT_EQ(store.slot_count(), steps->slot_count());
    auto again = reload();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->slot_count(), c.slot_count);
  }
}

// Neighbouring slots are read in one piece, scattered ones one by one; both give the
// same generations, winners and refusals.
TEST_F(AtomStoreTest, LiveWriteBatchOverNeighbouringAndScatteredSlots) {
  for (const SlotSet& c : kSlotSets) {
    SCOPED_TRACE(c.name);
    auto store = fresh_with_room_for(2048);
    const std::vector<AtomKeyWrite> keys = keys_for(c.slots);
    auto gens = store.write_live_batch(keys);
    ASSERT_TRUE(gens) << gens.error().message();
    EXPECT_EQ(*gens, std::vector<std::uint64_t>(c.slots.size(), 1));
    for (std::uint32_t slot : c.slots) {
      SlotRecord record = winner(store, slot);
      EXPECT_TRUE(record.is_live());
      EXPECT_EQ(record.owner_id, 100u + slot);
      EXPECT_EQ(record.wrapped_key, testing::test_wrapped_key(static_cast<std::uint8_t>(slot)));
    }
    // Again over the last slot, now live: refused, and nothing of the batch is written.
    std::vector<AtomKeyWrite> second = {{7, 1, {}}, {c.slots.back(), 2, {}}};
    auto refused = store.write_live_batch(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              fmt::format("atom slot {} already holds a live key of atom {}", c.slots.back(),
                          100 + c.slots.back()));
    EXPECT_FALSE(winner(store, second[0].slot).is_live());
    const AtomKeyWrite outside[] = {{9, 1, {}}, {store.slot_count(), 2, {}}};
    auto out_of_bounds = store.write_live_batch(outside);
    ASSERT_FALSE(out_of_bounds);
    EXPECT_EQ(out_of_bounds.error().text(),
              fmt::format("atom slot {} out of bounds", store.slot_count()));
  }
}

// A live batch changes one copy of each of its slots, the one that lost, and no other
// byte of the file: not the winners of its slots, nor a live slot lying between them,
// whether the slots are written in one piece or one by one.
TEST_F(AtomStoreTest, LiveWriteBatchChangesOnlyTheLosingCopiesOfItsSlots) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> slots;
  };
  // "twins" takes slots whose copies the store wrote itself (blank, or tombstoned as 9),
  // whose winners it knows without checking a MAC.
  const Case cases[] = {
      {"neighbours", {3, 4, 6, 7, 9}}, {"scattered", {0, 1000, 2000}}, {"twins", {9, 10, 11, 12}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    auto store = create();
    ASSERT_TRUE(store.ensure_free(2048));
    // Slots 5 and 8 hold keys already; 9 has been written and tombstoned, so both its
    // copies hold the tombstone.
    const AtomKeyWrite earlier[] = {{5, 55, testing::test_wrapped_key(55)},
                                    {8, 88, testing::test_wrapped_key(88)},
                                    {9, 99, testing::test_wrapped_key(99)}};
    ASSERT_TRUE(store.write_live_batch(earlier));
    ASSERT_TRUE(store.tombstone_atom_slot(9, 99, 1));
    const auto before = testing::read_file(path);
    std::vector<AtomKeyWrite> keys;
    std::vector<std::uint64_t> losing;
    for (std::uint32_t slot : c.slots) {
      keys.push_back(
          {slot, 100 + slot, testing::test_wrapped_key(static_cast<std::uint8_t>(slot))});
      losing.push_back(sibling_copy_offset(slot, winner(store, slot).copy));
    }
    auto gens = store.write_live_batch(keys);
    ASSERT_TRUE(gens) << gens.error().message();
    const auto after = testing::read_file(path);
    ASSERT_EQ(after.size(), before.size());
    for (std::uint64_t block = 0; block < before.size(); block += kKeySlotBlockSize) {
      const bool written = std::find(losing.begin(), losing.end(), block) != losing.end();
      const bool same =
          std::equal(before.begin() + block, before.begin() + block + kKeySlotBlockSize,
                     after.begin() + block);
      EXPECT_EQ(same, !written) << "block at " << block;
    }
    for (std::size_t i = 0; i < c.slots.size(); ++i) {
      SlotRecord record = winner(store, c.slots[i]);
      EXPECT_EQ(record.owner_id, 100u + c.slots[i]);
      EXPECT_EQ(record.generation, (*gens)[i]);
    }
    EXPECT_EQ(winner(store, 5).owner_id, 55u);
    EXPECT_EQ(winner(store, 8).owner_id, 88u);
  }
}

// A twin is a free slot whose copies the store itself last wrote as one canonical free
// copy: blank slots of a new file or a growth, and tombstoned ones. Anything else, and
// everything a load reads, is not known; a live write goes into either.
TEST_F(AtomStoreTest, TwinsAreTheFreeSlotsWhoseCopiesTheStoreWroteItself) {
  auto store = create();
  EXPECT_EQ(store.twin_generation(0), 0u);
  EXPECT_EQ(store.twin_generation(255), 0u);
  EXPECT_EQ(store.twin_generation(256), std::nullopt);
  auto [slot, gen] = put(store, 7);
  EXPECT_EQ(store.twin_generation(slot), std::nullopt);
  ASSERT_TRUE(store.tombstone_atom_slot(slot, 7, gen));
  EXPECT_EQ(store.twin_generation(slot), gen + 1);
  const AtomKeyWrite batch[] = {{1, 11, {}}, {2, 12, {}}};
  ASSERT_TRUE(store.write_live_batch(batch));
  const TombstoneRequest erase[] = {{11, 1, 1}, {12, 2, 1}};
  ASSERT_TRUE(store.tombstone_batch(erase));
  EXPECT_EQ(store.twin_generation(1), 2u);
  EXPECT_EQ(store.twin_generation(2), 2u);
  store.release_atom_slot(2, 2);
  EXPECT_EQ(store.twin_generation(2), std::nullopt);
  ASSERT_TRUE(store.ensure_free(store.free_slots().size() + 1));
  EXPECT_EQ(store.twin_generation(256), 0u);

  auto again = reload();
  ASSERT_TRUE(again);
  for (std::uint32_t s : {0u, 1u, 256u}) EXPECT_EQ(again->twin_generation(s), std::nullopt);
  const AtomKeyWrite after[] = {{0, 20, {}}, {1, 21, {}}, {2, 22, {}}};
  auto gens = again->write_live_batch(after);
  ASSERT_TRUE(gens) << gens.error().message();
  EXPECT_EQ(*gens, (std::vector<std::uint64_t>{3, 3, 3}));
  for (const auto& key : after) EXPECT_EQ(winner(*again, key.slot).owner_id, key.atom_id);
}

TEST_F(AtomStoreTest, ListLiveReportsOnlyLiveWinnersInSlotOrder) {
  auto store = create();
  put(store, 5);
  auto [slot6, gen6] = put(store, 6);
  put(store, 7);
  ASSERT_TRUE(store.tombstone_atom_slot(slot6, 6, gen6));
  auto live = store.list_live();
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_EQ(*live, (std::vector<LiveAtomSlot>{{.atom_id = 5, .slot = 0, .generation = 1},
                                              {.atom_id = 7, .slot = 2, .generation = 1}}));
}

TEST_F(AtomStoreTest, ReloadBringsALoadedStoreBackToItsFile) {
  KeySlotStores stores(dir.file("mem.keldorn"), kFileId, key);
  ASSERT_EQ(stores.atom_store_path(), path);
  {
    auto lock = stores.lock_atom_store();
    auto loaded = lock.store(true);
    ASSERT_TRUE(loaded) << loaded.error().message();
    for (std::uint64_t atom : {9, 10}) {
      auto slot = (*loaded)->allocate_atom_slot();
      ASSERT_TRUE(slot);
      ASSERT_TRUE((*loaded)->write_live(*slot, atom, testing::test_wrapped_key(atom)));
    }
  }
  // Another writer erases the key behind the loaded store's back: the loaded free list
  // still misses the slot until the store is reloaded.
  auto other = reload();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->tombstone_atom_slot(0, 9, 1));
  auto lock = stores.lock_atom_store();
  EXPECT_EQ(lock.loaded()->free_slots().back(), 2u);
  auto live = lock.reload_listing_live();
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_EQ(*live, (std::vector<LiveAtomSlot>{{.atom_id = 10, .slot = 1, .generation = 1}}));
  ASSERT_NE(lock.loaded(), nullptr);
  EXPECT_EQ(lock.loaded()->free_slots().back(), 0u);
  EXPECT_EQ(lock.loaded()->list_live(), *live);
}

// A store is read a piece of slots at a time: the slots on either side of each piece's
// edge, and the last slot of a short last piece, load, list and scrub like any other.
TEST_F(AtomStoreTest, LoadAndListingReadEverySlotAcrossPieceEdges) {
  const std::uint32_t live_slots[] = {0, 255, 256, 511, 512, 699};
  const std::uint32_t erased_slots[] = {254, 257, 698};
  {
    auto store = create();
    ASSERT_TRUE(store.ensure_free(700));
    ASSERT_EQ(store.slot_count(), 768u);
    for (std::uint32_t slot : live_slots) {
      ASSERT_TRUE(store.write_live(slot, 1000 + slot,
                                   testing::test_wrapped_key(static_cast<std::uint8_t>(slot))));
    }
  }
  // Each erased slot keeps its old live key in copy B under a tombstone at 2 in copy A,
  // as a tombstone torn before its second write leaves it.
  for (std::uint32_t slot : erased_slots) {
    testing::patch_file(
        path, slot_copy_offset(slot, 1),
        testing::raw_slot_copy(key, 1, 2000 + slot, 1, testing::test_wrapped_key(99)));
    testing::patch_file(path, slot_copy_offset(slot, 0), encode_tombstone_copy(key, 2));
  }
  std::vector<LiveAtomSlot> expected;
  for (std::uint32_t slot : live_slots) {
    expected.push_back({.atom_id = 1000 + slot, .slot = slot, .generation = 1});
  }

  KeySlotStores stores(dir.file("mem.keldorn"), kFileId, key);
  auto lock = stores.lock_atom_store();
  auto live = lock.reload_listing_live();
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_EQ(*live, expected);
  EXPECT_EQ(lock.loaded()->list_live(), expected);
  EXPECT_FALSE(testing::contains(testing::read_file(path), testing::test_wrapped_key(99)));
  for (std::uint32_t slot : erased_slots) {
    EXPECT_TRUE(is_valid_tombstone(key, *read_block_at(path, slot_copy_offset(slot, 1)))) << slot;
  }
  // Free: every slot but the live ones, lowest first.
  const auto& free = lock.loaded()->free_slots();
  EXPECT_EQ(free.size(), 768u - std::size(live_slots));
  EXPECT_EQ(free.back(), 1u);
  EXPECT_EQ(free.front(), 767u);

  // A bad slot in a later piece fails a load with its own number.
  testing::patch_file(path, slot_offset(600), std::vector<std::uint8_t>(1024, 0));
  auto broken = reload();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "atom slot 600: no valid copy");

  // A file cut short behind the loaded store: the listing reads what the file holds and
  // names the first slot it lacks.
  std::filesystem::resize_file(path, slot_offset(300) + 512);
  auto cut = lock.loaded()->list_live();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "atom slot 300 out of bounds");
}

}  // namespace
}  // namespace keldorn

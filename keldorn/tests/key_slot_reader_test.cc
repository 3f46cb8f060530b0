// A loaded store reads its slots through one kept handle and skips the MAC of a slot
// whose bytes it verified last; these cases change the file between two reads of the
// same slot, through the database's stores, for both store kinds.
#include "keldorn/key_slot_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "keldorn/key_slot_stores.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

using testing::kFileId;

class KeySlotReaderTest : public ::testing::TestWithParam<KeySlotStoreKind> {
 protected:
  testing::ScratchDir dir;  // first: the paths below are made from it
  std::string db = dir.file("mem.db");
  std::array<std::uint8_t, 32> key = testing::test_mac_key();
  std::optional<KeySlotStores> owned{std::in_place, db, kFileId, key};
  KeySlotStores& stores = *owned;
  static constexpr std::uint64_t kOwner = 9;

  // Unloaded stores over no files, as a new database's.
  void start_over() {
    std::filesystem::remove(stores.atom_store_path());
    std::filesystem::remove(stores.region_store_path());
    owned.emplace(db, kFileId, key);
  }
  bool atom() const { return GetParam() == KeySlotStoreKind::Atom; }
  std::string path() const {
    return atom() ? stores.atom_store_path() : stores.region_store_path();
  }

  // Writes the owner's key into a fresh slot of a new store: slot 0 at generation 1,
  // in copy B over the blank copy A.
  void put() {
    if (atom()) {
      auto lock = stores.lock_atom_store();
      auto store = lock.store(true);
      ASSERT_TRUE(store) << store.error().message();
      auto slot = (*store)->allocate_atom_slot();
      ASSERT_TRUE(slot);
      ASSERT_EQ(*slot, 0u);
      auto gen = (*store)->write_live(0, kOwner, testing::test_wrapped_key(kOwner));
      ASSERT_TRUE(gen) << gen.error().message();
    } else {
      auto reserved = stores.reserve_region_slot(kOwner, testing::test_wrapped_key(kOwner));
      ASSERT_TRUE(reserved) << reserved.error().message();
      ASSERT_EQ(*reserved, (RegionSlotReservation{0, 1}));
    }
  }
  void erase() {
    if (atom()) {
      const TombstoneRequest request{.atom_id = kOwner, .slot = 0, .generation = 1};
      auto erased = stores.tombstone_atom_slots(std::span(&request, 1));
      ASSERT_TRUE(erased) << erased.error().message();
    } else {
      auto erased = stores.forget_region_slot(0, kOwner, 1);
      ASSERT_TRUE(erased) << erased.error().message();
    }
  }
  StorageResult<SlotRecord> read() {
    if (!atom()) return stores.read_region_slot(0);
    const std::uint32_t slot = 0;
    auto records = stores.read_atom_records(std::span(&slot, 1));
    if (!records) return std::unexpected(std::move(records.error()));
    return records->front();
  }
};

std::string kind_name(const ::testing::TestParamInfo<KeySlotStoreKind>& info) {
  return info.param == KeySlotStoreKind::Atom ? "Atom" : "Region";
}

TEST_P(KeySlotReaderTest, ReadsSeeTheFileErasedOrReplacedSinceTheLastRead) {
  put();
  ASSERT_TRUE(read());
  // An older image of the store, taken while the key was live.
  std::filesystem::copy_file(path(), dir.file("older"));
  erase();
  auto erased = read();
  ASSERT_TRUE(erased) << erased.error().message();
  EXPECT_TRUE(erased->is_tombstone());

  ASSERT_EQ(::rename(dir.file("older").c_str(), path().c_str()), 0);
  auto replaced = read();
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(replaced->is_live());
  EXPECT_EQ(replaced->owner_id, kOwner);
  EXPECT_EQ(replaced->generation, 1u);

  ASSERT_EQ(::unlink(path().c_str()), 0);
  auto missing = read();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(missing.error().io_kind(), platform::OsErrorKind::NotFound);
}

// After one verified read, one byte of copy A (blank), copy B (the live winner), both
// or neither is flipped in place, and the slot is read again.
TEST_P(KeySlotReaderTest, ASlotReadAgainIsVerifiedAgainWhenAnyByteChanged) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> flipped;  // offsets within the slot
    std::optional<SlotState> winner;     // none: no valid copy
  };
  const std::vector<Case> cases = {
      {"nothing", {}, SlotState::Live},
      {"blank copy A", {5}, SlotState::Live},
      {"blank copy A past its tag", {200}, SlotState::Live},
      {"live copy B's last covered byte",
       {kKeySlotBlockSize + kKeySlotCoveredSize - 1},
       SlotState::Free},
      {"live copy B's key", {kKeySlotBlockSize + 30}, SlotState::Free},
      {"live copy B's tag", {kKeySlotBlockSize + 70}, SlotState::Free},
      {"live copy B past its tag", {kKeySlotBlockSize + 300}, SlotState::Live},
      {"both copies", {0, kKeySlotBlockSize + 4}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    put();
    auto first = read();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->is_live());
    for (std::uint64_t at : c.flipped) {
      auto bytes = testing::read_file(path());
      const std::uint8_t flipped[] = {static_cast<std::uint8_t>(bytes[slot_offset(0) + at] ^ 1)};
      testing::patch_file(path(), slot_offset(0) + at, flipped);
    }
    auto again = read();
    if (!c.winner) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().kind(), StorageErrorKind::RegionStoreCorrupt);
      continue;
    }
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->state, *c.winner);
    EXPECT_EQ(again->generation, *c.winner == SlotState::Live ? 1u : 0u);
  }
}

// Batched reads of several atom slots take each slot's winner from its bytes as the
// file holds them now: a slot the store erased reads as its tombstone, a slot changed
// behind the store is verified again, and an older image renamed over the store brings
// back what it holds.
TEST(KeySlotReaderBatch, EachSlotOfABatchFollowsTheFileAfterItWasVerified) {
  testing::ScratchDir dir;
  const std::string db = dir.file("mem.db");
  const std::array<std::uint8_t, 32> key = testing::test_mac_key();
  KeySlotStores stores(db, kFileId, key);
  const std::uint64_t owners[] = {11, 12, 13};
  {
    auto lock = stores.lock_atom_store();
    auto store = lock.store(true);
    ASSERT_TRUE(store) << store.error().message();
    for (const std::uint64_t owner : owners) {
      auto slot = (*store)->allocate_atom_slot();
      ASSERT_TRUE(slot);
      auto gen = (*store)->write_live(*slot, owner, testing::test_wrapped_key(owner));
      ASSERT_TRUE(gen) << gen.error().message();
    }
  }
  const std::uint32_t all[] = {0, 1, 2};
  auto states = [&](std::span<const std::uint32_t> slots) {
    std::vector<SlotState> out;
    auto records = stores.read_atom_records(slots);
    EXPECT_TRUE(records) << records.error().message();
    if (records) {
      for (const SlotRecord& r : *records) out.push_back(r.state);
    }
    return out;
  };
  using enum SlotState;
  ASSERT_EQ(states(all), (std::vector<SlotState>{Live, Live, Live}));
  std::filesystem::copy_file(stores.atom_store_path(), dir.file("older"));

  const TombstoneRequest request{.atom_id = 12, .slot = 1, .generation = 1};
  ASSERT_TRUE(stores.tombstone_atom_slots(std::span(&request, 1)));
  EXPECT_EQ(states(all), (std::vector<SlotState>{Live, Tombstoned, Live}));

  // Slot 2's live copy B loses a bit of its key: the blank copy A wins.
  auto bytes = testing::read_file(stores.atom_store_path());
  const std::uint64_t at = slot_offset(2) + kKeySlotBlockSize + 30;
  const std::uint8_t flipped[] = {static_cast<std::uint8_t>(bytes[at] ^ 1)};
  testing::patch_file(stores.atom_store_path(), at, flipped);
  EXPECT_EQ(states(all), (std::vector<SlotState>{Live, Tombstoned, Free}));

  ASSERT_EQ(::rename(dir.file("older").c_str(), stores.atom_store_path().c_str()), 0);
  EXPECT_EQ(states(all), (std::vector<SlotState>{Live, Live, Live}));
}

INSTANTIATE_TEST_SUITE_P(BothStores, KeySlotReaderTest,
                         ::testing::Values(KeySlotStoreKind::Atom, KeySlotStoreKind::Region),
                         kind_name);

}  // namespace
}  // namespace keldorn

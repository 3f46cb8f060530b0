/*
 * Keeps wrapped region keys in a file of two-copy slots and moves a slot between states one block
 * write at a time. load() sets slot_count_, and later calls stay within it but read the slots from
 * the file again. reserve() picks a slot, growing the file if none is usable, and write_live()
 * puts the key over the losing copy; clean_reserved_slot() then handles a failed write.
 * tombstone_region_slot() erases a key from both copies, and scrub_sibling_copy() completes a
 * half-done erasure. Choosing, writing and reading back are separate steps, so calls on one store
 * must not overlap.
 */
#include "keldorn/region_key_store.h"

#include "keldorn/key_slot_file.h"

namespace keldorn {

namespace {

constexpr auto kKind = KeySlotStoreKind::Region;
// Must equal key_slot_growth_block for regions: load() takes it as the count of a file whose image
// new_store_file_image sized.
constexpr std::uint32_t kGrowth = 64;
// The largest count that can still grow: 0xFFFFFFBF + 64 is 0xFFFFFFFF, the top of a 32-bit count.
constexpr std::uint32_t kMaxCountBeforeGrowth = 0xFFFFFFBFu;

StorageError corrupt(std::string text) {
  return StorageError::region_store_corrupt(std::move(text));
}

// The caller must know that 512 bytes follow `offset`, because subspan does not check it.
std::span<const std::uint8_t> block_in(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return bytes.subspan(offset, kKeySlotBlockSize);
}

// The text of an error as it reads inside another store message.
std::string inner_text(const StorageError& error) {
  return error.kind() == StorageErrorKind::RegionStoreCorrupt ? error.text() : error.message();
}

}  // namespace

StorageResult<RegionStore> RegionStore::load(std::string path, std::uint64_t file_id,
                                             std::span<const std::uint8_t> mac_key, bool create) {
  // An empty key, meaning region keys are off, is refused here too, before the file is looked at.
  if (mac_key.size() != kStoreMacKeySize)
    return std::unexpected(StorageError::region_keys_disabled());
  RegionStore store(std::move(path), file_id, crypto::SecretBuffer::from(mac_key));
  // `path` has been moved into the store, so the rest of the load reads it from there.
  const std::string& p = store.path_;

  auto exists = store_file_exists(p);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) {
    if (!create) {
      return std::unexpected(StorageError::io(fmt::format("region key store '{}' is missing", p),
                                              platform::OsErrorKind::NotFound));
    }
    auto image = new_store_file_image(kKind, mac_key, file_id);
    if (auto r = create_store_file(p, image); !r) return std::unexpected(std::move(r.error()));
    // The count is known from the image just written, so a new file is not read back.
    store.slot_count_ = kGrowth;
    return store;
  }

  auto bytes = read_whole_file(p);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() < kKeySlotHeaderSize)
    return std::unexpected(corrupt("store smaller than header"));
  auto header = select_header_copy(kKind, mac_key, file_id, block_in(*bytes, 0),
                                   block_in(*bytes, kKeySlotBlockSize));
  if (!header) return std::unexpected(corrupt("no valid header copy (wrong key or corrupt store)"));
  // A header claiming 128 slots over a file that holds 100 gives 100. A header claiming 64 over a
  // file that holds 128 gives 64, because slots the header does not count are not in use.
  store.slot_count_ = effective_slot_count(header->slot_count, bytes->size());
  // Every counted slot is read before anything is written: a load refused for a slot it
  // cannot read leaves the file as it found it, neither cut nor scrubbed.
  std::vector<std::pair<std::uint32_t, SlotRecord>> tombstones;
  for (std::uint32_t slot = 0; slot < store.slot_count_; ++slot) {
    auto winner = store.winner_in(*bytes, slot);
    if (!winner) return std::unexpected(std::move(winner.error()));
    if (winner->is_tombstone()) tombstones.emplace_back(slot, *winner);
  }
  // Cuts off what lies past the counted slots: a partial slot, or slots that grow() added before a
  // header counted them. With 64 counted slots, a file of 132096 bytes goes back to 66560.
  std::uint64_t expected_length = store_file_length(store.slot_count_);
  if (bytes->size() != expected_length) {
    if (auto r = set_store_file_len(p, expected_length); !r)
      return std::unexpected(std::move(r.error()));
    // Keeps the bytes in memory in step with the file, since the scrubs below check their bounds
    // against them.
    bytes->resize(expected_length);
  }
  // An erasure that stopped between its two writes leaves a winning tombstone beside a sibling
  // that may still hold the wrapped key. Scrubbing here finishes it.
  for (const auto& [slot, winner] : tombstones) {
    if (auto r = store.scrub_sibling_copy(*bytes, slot, winner.generation, winner.copy); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return store;
}

// Needs the slot both counted and wholly inside `contents`, since the file may have become shorter
// after the load. Slot 3, for example, has copy A at 4096 and copy B at 4608, so `contents` must
// reach 5120.
StorageResult<SlotRecord> RegionStore::winner_in(std::span<const std::uint8_t> contents,
                                                 std::uint32_t slot) const {
  if (slot >= slot_count_ || slot_offset(slot) + kKeySlotSize > contents.size()) {
    return std::unexpected(corrupt(fmt::format("slot {} out of bounds", slot)));
  }
  return select_slot_copy(kKind, mac_key(), slot, block_in(contents, slot_copy_offset(slot, 0)),
                          block_in(contents, slot_copy_offset(slot, 1)));
}

// Makes the losing copy of a tombstoned slot a tombstone too. `contents` only decides whether a
// write is needed, and repeating the call on a scrubbed slot writes nothing.
StorageResult<void> RegionStore::scrub_sibling_copy(std::span<const std::uint8_t> contents,
                                                    std::uint32_t slot, std::uint64_t generation,
                                                    std::uint8_t winner_copy) {
  std::uint64_t offset = sibling_copy_offset(slot, winner_copy);
  // A valid tombstone of whatever generation will do, because a tombstone is encoded without a
  // key.
  if (offset + kKeySlotBlockSize <= contents.size() &&
      is_valid_tombstone(mac_key(), block_in(contents, offset))) {
    return {};
  }
  if (auto r = write_block_synced(path_, offset, encode_tombstone_copy(mac_key(), generation));
      !r) {
    return r;
  }
  // Success is reported only after the file is read again and the block there verifies as a
  // tombstone.
  auto again = read_whole_file(path_);
  if (!again) return std::unexpected(std::move(again.error()));
  if (offset + kKeySlotBlockSize > again->size() ||
      !is_valid_tombstone(mac_key(), block_in(*again, offset))) {
    return std::unexpected(corrupt(fmt::format("sibling scrub of slot {} did not persist", slot)));
  }
  return {};
}

// Erases a live key by putting a tombstone of the next generation over both copies. A repeat for a
// key that is already erased succeeds, so a caller can try again after a failure partway.
StorageResult<void> RegionStore::tombstone_region_slot(std::uint32_t slot, std::uint64_t region_id,
                                                       std::uint64_t expected_generation) {
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto winner = winner_in(*bytes, slot);
  if (!winner) return std::unexpected(std::move(winner.error()));
  switch (winner->state) {
    case SlotState::Free:
      return std::unexpected(
          corrupt(fmt::format("forget of slot {} which holds no live key", slot)));
    case SlotState::Live: {
      // Owner and generation must both match, so an out-of-date request cannot erase a key that
      // was put into the slot later.
      if (winner->owner_id != region_id) {
        return std::unexpected(corrupt(
            fmt::format("slot {} holds region {} not {}", slot, winner->owner_id, region_id)));
      }
      if (winner->generation != expected_generation) {
        return std::unexpected(
            corrupt(fmt::format("slot {} holds region {} at gen {} not {}", slot, region_id,
                                winner->generation, expected_generation)));
      }
      // At this value the + 1 below would wrap to 0, and the tombstone would lose to the key it is
      // meant to replace.
      if (winner->generation == kMaxGeneration) {
        return std::unexpected(corrupt(fmt::format("region slot {} generation overflow", slot)));
      }
      std::uint64_t generation = winner->generation + 1;
      auto tombstone = encode_tombstone_copy(mac_key(), generation);
      // Losing copy first, so a torn write leaves the slot fully live or fully erased.
      std::uint64_t first = sibling_copy_offset(slot, winner->copy);
      if (auto r = write_block_synced(path_, first, tombstone); !r) return r;
      // The winner is left alone until the tombstone is known to be in the file. If this check
      // fails, the live copy has not been touched.
      auto again = read_whole_file(path_);
      if (!again) return std::unexpected(std::move(again.error()));
      std::optional<SlotRecord> back;
      if (first + kKeySlotBlockSize <= again->size()) {
        back = decode_slot_copy(mac_key(), block_in(*again, first));
      }
      if (!back || !back->is_tombstone() || back->generation != generation) {
        return std::unexpected(corrupt(fmt::format("tombstone of slot {} did not persist", slot)));
      }
      // Overwrites the copy that held the key. If this write fails with the old copy intact, the
      // tombstone already wins by generation, and a repeated call reaches the Tombstoned case and
      // scrubs what is left.
      return write_block_synced(path_, slot_copy_offset(slot, winner->copy), tombstone);
    }
    case SlotState::Tombstoned:
      // No tombstone can have a generation above the maximum, and the + 1 in the last message
      // would wrap.
      if (expected_generation == kMaxGeneration) {
        return std::unexpected(corrupt(fmt::format(
            "region slot {} generation cannot advance past {}", slot, expected_generation)));
      }
      // A tombstone carries no owner, so the generation alone decides. For a key erased at
      // generation 7, a tombstone at 8 or later counts as done and only its sibling is scrubbed;
      // one at 7 or earlier is an error.
      if (winner->generation > expected_generation) {
        return scrub_sibling_copy(*bytes, slot, winner->generation, winner->copy);
      }
      return std::unexpected(
          corrupt(fmt::format("region slot {} is tombstoned at gen {} before {}", slot,
                              winner->generation, expected_generation + 1)));
  }
  return {};
}

// Adds 64 blank slots and returns the index of the first. The header is read from the file again
// because its generation is not kept in memory.
StorageResult<std::uint32_t> RegionStore::grow() {
  if (slot_count_ > kMaxCountBeforeGrowth)
    return std::unexpected(corrupt("region-store slot count overflow"));
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::optional<KeySlotHeader> header;
  // Both header blocks must be present before block_in may slice them; a shorter file ends in the
  // same error as an invalid header.
  if (bytes->size() >= kKeySlotHeaderSize) {
    header = select_header_copy(kKind, mac_key(), file_id_, block_in(*bytes, 0),
                                block_in(*bytes, kKeySlotBlockSize));
  }
  if (!header) return std::unexpected(corrupt("no valid header copy"));
  if (header->generation == kMaxGeneration) {
    return std::unexpected(corrupt("region-store header generation overflow"));
  }
  auto slots = blank_slots_image(mac_key(), kGrowth);
  // The slots are written before a header counts them. If the call stops here, the old header
  // still gives the old count and the next load cuts the extra slots off. With 64 slots the write
  // starts at byte 66560.
  if (auto r = write_bytes_synced(path_, store_file_length(slot_count_), slots); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The next generation makes this header win over a copy that still has the old count.
  auto new_header = encode_header_copy(kKind, mac_key(),
                                       {.file_id = file_id_,
                                        .slot_count = slot_count_ + kGrowth,
                                        .generation = header->generation + 1});
  if (auto r = write_block_synced(path_, 0, new_header); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = write_block_synced(path_, kKeySlotBlockSize, new_header); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The old count is the index of the first added slot: growing from 64 to 128 returns 64.
  std::uint32_t first_new = slot_count_;
  slot_count_ += kGrowth;
  return first_new;
}

// Writes the key over the losing copy with the next generation, so the free or tombstoned winner
// stays in force until the new copy is valid. Returns the generation written.
// `slot_taken_by_other` is set only when a live key is found in the slot, and tells reserve() to
// skip the cleanup.
StorageResult<std::uint64_t> RegionStore::write_live(std::uint32_t slot, std::uint64_t region_id,
                                                     std::span<const std::uint8_t> wrapped_key,
                                                     bool& slot_taken_by_other) {
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto winner = winner_in(*bytes, slot);
  if (!winner) return std::unexpected(std::move(winner.error()));
  // The slot was chosen as not live under the store mutex, so a live winner here means
  // the file changed behind the database's back. Writing would bury that key, and the
  // cleanup would erase it; leave the slot alone.
  if (winner->is_live()) {
    slot_taken_by_other = true;
    return std::unexpected(corrupt(fmt::format(
        "region slot {} already holds a live key of region {}", slot, winner->owner_id)));
  }
  if (winner->generation == kMaxGeneration) {
    return std::unexpected(corrupt(fmt::format("region slot {} generation overflow", slot)));
  }
  std::uint64_t generation = winner->generation + 1;
  // reserve() has already passed over retired slots, but the winner was read again here and may
  // differ. A winner at 0x7FFFFFFFFFFFFFFE is still accepted, since its successor equals the
  // limit.
  if (generation > kMaxBindableGeneration) {
    return std::unexpected(
        corrupt(fmt::format("region slot {} generation exceeds the database binding range", slot)));
  }
  std::uint64_t offset = sibling_copy_offset(slot, winner->copy);
  if (auto r = write_block_synced(path_, offset,
                                  encode_live_copy(mac_key(), region_id, generation, wrapped_key));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The copy is decoded from a fresh read, and its MAC, state, generation and owner must all agree
  // before the generation is handed out.
  auto again = read_whole_file(path_);
  if (!again) return std::unexpected(std::move(again.error()));
  std::optional<SlotRecord> back;
  if (offset + kKeySlotBlockSize <= again->size()) {
    back = decode_slot_copy(mac_key(), block_in(*again, offset));
  }
  if (!back || !back->is_live() || back->generation != generation || back->owner_id != region_id) {
    return std::unexpected(corrupt(fmt::format("write_live of slot {} did not persist", slot)));
  }
  return generation;
}

// Takes the lowest slot that is not live, so tombstoned slots are used again before the file
// grows. An unreadable slot met before that one fails the reservation and is not skipped.
StorageResult<RegionSlotReservation> RegionStore::reserve(
    std::uint64_t region_id, std::span<const std::uint8_t> wrapped_key) {
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::optional<std::uint32_t> chosen;
  for (std::uint32_t slot = 0; slot < slot_count_ && !chosen; ++slot) {
    auto winner = winner_in(*bytes, slot);
    if (!winner) return std::unexpected(std::move(winner.error()));
    // The strict comparison leaves room for the + 1 in write_live(): a slot already at the limit
    // is passed over for good.
    if (!winner->is_live() && winner->generation < kMaxBindableGeneration) chosen = slot;
  }
  if (!chosen) {
    auto grown = grow();
    if (!grown) return std::unexpected(std::move(grown.error()));
    chosen = *grown;
  }

  bool slot_taken_by_other = false;
  auto generation = write_live(*chosen, region_id, wrapped_key, slot_taken_by_other);
  if (generation) return RegionSlotReservation{.slot = *chosen, .generation = *generation};
  if (slot_taken_by_other) return std::unexpected(std::move(generation.error()));
  // A write reported as failed may still have reached the file, for instance when only the
  // read-back failed. The cleanup keeps such a key from staying live with no reservation returned
  // for it.
  auto cleanup = clean_reserved_slot(*chosen, region_id);
  // After a successful cleanup the caller gets the error of the write itself; the two are joined
  // only when both fail.
  if (cleanup) return std::unexpected(std::move(generation.error()));
  return std::unexpected(
      corrupt(fmt::format("{}; additionally failed to clean region slot {}: {}",
                          inner_text(generation.error()), *chosen, inner_text(cleanup.error()))));
}

// Leaves the slot tombstoned after a failed reservation. What the write left behind is unknown, so
// the slot is read again and its winner decides the steps.
StorageResult<void> RegionStore::clean_reserved_slot(std::uint32_t slot, std::uint64_t region_id) {
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto winner = winner_in(*bytes, slot);
  if (!winner) return std::unexpected(std::move(winner.error()));
  switch (winner->state) {
    // The new copy did not win, but its block may still hold part of the wrapped key. Both copies
    // are overwritten with a tombstone one generation on, so a free winner at 0 ends as tombstones
    // at 1.
    case SlotState::Free: {
      if (winner->generation == kMaxGeneration) {
        return std::unexpected(corrupt(
            fmt::format("region slot {} generation overflow during reservation cleanup", slot)));
      }
      std::uint64_t generation = winner->generation + 1;
      auto tombstone = encode_tombstone_copy(mac_key(), generation);
      if (auto r = write_block_synced(path_, sibling_copy_offset(slot, winner->copy), tombstone);
          !r) {
        return r;
      }
      if (auto r = write_block_synced(path_, slot_copy_offset(slot, winner->copy), tombstone); !r) {
        return r;
      }
      auto again = read_whole_file(path_);
      if (!again) return std::unexpected(std::move(again.error()));
      // Each copy is checked by itself, because picking a winner would hide a sibling that was not
      // written.
      for (std::uint8_t copy : {std::uint8_t{0}, std::uint8_t{1}}) {
        std::uint64_t offset = slot_copy_offset(slot, copy);
        std::optional<SlotRecord> back;
        if (offset + kKeySlotBlockSize <= again->size()) {
          back = decode_slot_copy(mac_key(), block_in(*again, offset));
        }
        if (!back || !back->is_tombstone() || back->generation != generation) {
          return std::unexpected(
              corrupt(fmt::format("cleanup of reserved region slot {} did not persist", slot)));
        }
      }
      return {};
    }
    case SlotState::Live:
      // Another region's key is reported and left in place.
      if (winner->owner_id != region_id) {
        return std::unexpected(
            corrupt(fmt::format("reserved region slot {} changed owner from {} to {}", slot,
                                region_id, winner->owner_id)));
      }
      // The live copy did land, so it is erased in the usual way. Passing the generation just read
      // lets the check there match.
      return tombstone_region_slot(slot, region_id, winner->generation);
    case SlotState::Tombstoned:
      // The slot was tombstoned before the attempt and still is, so only the sibling that took the
      // write needs replacing.
      return scrub_sibling_copy(*bytes, slot, winner->generation, winner->copy);
  }
  return {};
}

StorageResult<SlotRecord> RegionStore::read_slot(std::uint32_t slot) const {
  // The handle is obtained before the bounds check, so a missing file is reported even for a slot
  // that is not counted.
  auto file = reader_.file();
  if (!file) return std::unexpected(std::move(file.error()));
  if (slot >= slot_count_)
    return std::unexpected(corrupt(fmt::format("slot {} out of bounds", slot)));
  return reader_.read_slot(**file, slot);
}

// Checks every counted slot against a single read of the file. One unreadable slot fails the whole
// listing, so a returned list is never silently short.
StorageResult<std::vector<LiveRegionSlot>> RegionStore::list_live() const {
  auto bytes = read_whole_file(path_);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::vector<LiveRegionSlot> live;
  for (std::uint32_t slot = 0; slot < slot_count_; ++slot) {
    auto winner = winner_in(*bytes, slot);
    if (!winner) return std::unexpected(std::move(winner.error()));
    if (winner->is_live()) {
      live.push_back(
          {.region_id = winner->owner_id, .slot = slot, .generation = winner->generation});
    }
  }
  return live;
}

// Reads one slot without a RegionStore: two header blocks, the file length and the two copies of
// the slot. Nothing is written, and no state is kept between calls.
StorageResult<SlotRecord> RegionStore::read_slot_unloaded(const std::string& path,
                                                          std::uint64_t file_id,
                                                          std::span<const std::uint8_t> mac_key,
                                                          std::uint32_t slot) {
  if (mac_key.size() != kStoreMacKeySize)
    return std::unexpected(StorageError::region_keys_disabled());
  auto file = open_store_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto a = read_block_at(*file, 0);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = read_block_at(*file, kKeySlotBlockSize);
  if (!b) return std::unexpected(std::move(b.error()));
  auto header = select_header_copy(kKind, mac_key, file_id, *a, *b);
  if (!header) return std::unexpected(corrupt("no valid header copy (wrong key or corrupt store)"));
  auto length = file->length();
  if (!length) return std::unexpected(io_error(length.error()));
  // The length matters as well as the header: if the header claims 128 slots and the file holds
  // 100, slot 99 is read and slot 100 is refused.
  if (slot >= effective_slot_count(header->slot_count, *length)) {
    return std::unexpected(corrupt(fmt::format("slot {} out of bounds", slot)));
  }
  auto copy_a = read_block_at(*file, slot_copy_offset(slot, 0));
  if (!copy_a) return std::unexpected(std::move(copy_a.error()));
  auto copy_b = read_block_at(*file, slot_copy_offset(slot, 1));
  if (!copy_b) return std::unexpected(std::move(copy_b.error()));
  return select_slot_copy(kKind, mac_key, slot, *copy_a, *copy_b);
}

}  // namespace keldorn

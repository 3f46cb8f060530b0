// The region key store: one slot per encrypted region in the "keldorn-regions" file
// beside the database, in the key-slot format. It is small, so unlike the atom store it
// keeps no free list: a reservation scans the file for the first usable slot, and most
// operations read the whole file, several times when they write. A slot read goes
// through one kept read-only handle (see KeySlotReader). The loaded store holds its own
// copy of the store MAC key, wiped when it goes; it has no lock of its own (the
// database's region-store mutex is held around every call).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn/key_slot_format.h"
#include "keldorn/key_slot_reader.h"

namespace keldorn {

struct RegionSlotReservation {
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const RegionSlotReservation&, const RegionSlotReservation&) = default;
};

struct LiveRegionSlot {
  std::uint64_t region_id = 0;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const LiveRegionSlot&, const LiveRegionSlot&) = default;
};

class RegionStore {
 public:
  // Loads the store at `path`, scrubbing the sibling of every tombstone. A missing file
  // is Io (not found) "region key store '{}' is missing" unless `create` is set, in
  // which case a new file of 64 blank slots is created exclusively. Only a reservation
  // passes it.
  static StorageResult<RegionStore> load(std::string path, std::uint64_t file_id,
                                         std::span<const std::uint8_t> mac_key, bool create);

  const std::string& path() const { return path_; }
  std::uint32_t slot_count() const { return slot_count_; }
  std::span<const std::uint8_t> mac_key() const { return mac_key_.span(); }

  // Puts a wrapped region key into the first usable slot (growing by 64 slots when
  // none is) and returns the slot and its new generation. A failed live write cleans
  // the slot up before it is reported.
  StorageResult<RegionSlotReservation> reserve(std::uint64_t region_id,
                                               std::span<const std::uint8_t> wrapped_key);
  StorageResult<SlotRecord> read_slot(std::uint32_t slot) const;
  // Every slot whose winner is live, in slot order.
  StorageResult<std::vector<LiveRegionSlot>> list_live() const;

  // Erases one region key whose owner and expected generation the caller knows.
  StorageResult<void> tombstone_region_slot(std::uint32_t slot, std::uint64_t region_id,
                                            std::uint64_t expected_generation);
  // Makes the sibling of a tombstoned winner a tombstone too; `contents` is the file as
  // last read.
  StorageResult<void> scrub_sibling_copy(std::span<const std::uint8_t> contents, std::uint32_t slot,
                                         std::uint64_t generation, std::uint8_t winner_copy);
  // Cleans up a slot that a reservation took and then failed to fill.
  StorageResult<void> clean_reserved_slot(std::uint32_t slot, std::uint64_t region_id);

  // Reads one slot of a store that is not loaded: nothing is loaded, cut or scrubbed.
  static StorageResult<SlotRecord> read_slot_unloaded(const std::string& path,
                                                      std::uint64_t file_id,
                                                      std::span<const std::uint8_t> mac_key,
                                                      std::uint32_t slot);

 private:
  RegionStore(std::string path, std::uint64_t file_id, crypto::SecretBuffer mac_key)
      : path_(std::move(path)),
        file_id_(file_id),
        mac_key_(std::move(mac_key)),
        reader_(KeySlotStoreKind::Region, path_, mac_key_.span()) {}

  StorageResult<SlotRecord> winner_in(std::span<const std::uint8_t> contents,
                                      std::uint32_t slot) const;
  StorageResult<std::uint32_t> grow();
  StorageResult<std::uint64_t> write_live(std::uint32_t slot, std::uint64_t region_id,
                                          std::span<const std::uint8_t> wrapped_key,
                                          bool& slot_taken_by_other);

  std::string path_;
  std::uint64_t file_id_ = 0;
  crypto::SecretBuffer mac_key_;
  // A slot read changes no state of the store, only the reader's handle and kept slot.
  mutable KeySlotReader reader_;
  std::uint32_t slot_count_ = 0;
};

}  // namespace keldorn

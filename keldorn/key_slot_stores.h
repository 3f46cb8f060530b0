// The database's two key-slot stores behind their mutexes. Neither store is loaded
// when the database opens: each is loaded by the first operation that needs it and
// stays loaded until the stores go, and its file is created only by the first key
// written into it (a region reservation, or an atom live write asking for creation).
// A failed load leaves the store unloaded, so the next operation tries again. Every
// operation fails with RegionKeysDisabled when the database has no store MAC key.
//
// The database handle owns one of these, built from the database path, its file id
// and the store MAC key of the region key pair (absent when region keys are off).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn/atom_key_store.h"
#include "keldorn/key_erasure_types.h"
#include "keldorn/region_key_store.h"

namespace keldorn {

class KeySlotStores {
 public:
  // `store_mac_key` is empty when the database holds no region key pair.
  KeySlotStores(std::string database_path, std::uint64_t file_id,
                std::span<const std::uint8_t> store_mac_key);

  const std::string& atom_store_path() const { return atom_path_; }
  const std::string& region_store_path() const { return region_path_; }
  bool has_store_key() const { return !mac_key_.empty(); }

  // Holds the atom-store mutex for the memory engine's own key work (live writes, key
  // reads, recovery) for as long as it lives.
  class AtomStoreLock {
   public:
    // The loaded store, loading it first if needed; `create` only for live writes.
    StorageResult<AtomStore*> store(bool create);
    // Loads the store afresh from its file (never creating it), so its slot count and
    // free list agree with the file again and every tombstone's sibling is scrubbed, and
    // lists the slots whose winners are live, in slot order, from that one read.
    StorageResult<std::vector<LiveAtomSlot>> reload_listing_live();
    // The store if it is loaded, without loading it.
    AtomStore* loaded() { return stores_->atom_store_ ? &*stores_->atom_store_ : nullptr; }

   private:
    friend class KeySlotStores;
    explicit AtomStoreLock(KeySlotStores& stores) : stores_(&stores), lock_(stores.atom_mutex_) {}
    KeySlotStores* stores_;
    std::unique_lock<std::mutex> lock_;
  };
  AtomStoreLock lock_atom_store() { return AtomStoreLock(*this); }

  // The store side of erasing atom keys, under the atom-store mutex: loads the store
  // without creating it, then tombstones the batch. The caller checks pins first and
  // notifies the listeners after this returns, whatever it returns.
  StorageResult<std::vector<TombstoneReceipt>> tombstone_atom_slots(
      std::span<const TombstoneRequest> requests);

  // Reads atom key records. A loaded store reads through itself; otherwise the file is
  // read directly and stays unloaded. The first failing slot is the result.
  StorageResult<std::vector<SlotRecord>> read_atom_records(std::span<const std::uint32_t> slots);

  // Reads slots straight from the store files, loaded or not, changing nothing on disk:
  // nothing is loaded, cut or scrubbed, so a check made before any repair sees what the
  // files hold. A failure of the file as a whole is the outer error; each slot has its own.
  StorageResult<std::vector<StorageResult<SlotRecord>>> read_atom_file_slots(
      std::span<const std::uint32_t> slots);
  StorageResult<SlotRecord> read_region_file_slot(std::uint32_t slot);

  // Region key store operations, each under the region-store mutex for its whole run.
  StorageResult<RegionSlotReservation> reserve_region_slot(
      std::uint64_t region_id, std::span<const std::uint8_t> wrapped_key);
  // With no store loaded the file is read directly: nothing is loaded, cut or scrubbed.
  StorageResult<SlotRecord> read_region_slot(std::uint32_t slot);
  StorageResult<std::vector<LiveRegionSlot>> list_live_region_slots();
  // The store side of forgetting a region key (the caller checks the pin first).
  StorageResult<void> forget_region_slot(std::uint32_t slot, std::uint64_t region_id,
                                         std::uint64_t expected_generation);

 private:
  StorageResult<AtomStore*> atom_store_locked(bool create);
  StorageResult<RegionStore*> region_store_locked(bool create);

  std::string atom_path_;
  std::string region_path_;
  std::uint64_t file_id_;
  crypto::SecretBuffer mac_key_;

  std::mutex atom_mutex_;
  std::optional<AtomStore> atom_store_;
  std::mutex region_mutex_;
  std::optional<RegionStore> region_store_;
};

}  // namespace keldorn

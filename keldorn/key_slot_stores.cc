/*
 * Routes each key-slot operation to a loaded store or straight to its file, under one mutex per
 * store. The two *_locked loaders fill the optional store on first use and hand out a pointer into
 * it, so that pointer is good only while the mutex is held and the store is not reset. Writes and
 * the region listing go through a loaded store. Single reads use one if it is there and otherwise
 * leave the file unloaded, while the *_file_* reads go to the file in either case.
 */
#include "keldorn/key_slot_stores.h"

#include "keldorn/key_slot_paths.h"

namespace keldorn {

KeySlotStores::KeySlotStores(std::string database_path, std::uint64_t file_id,
                             std::span<const std::uint8_t> store_mac_key)
    : atom_path_(atom_key_store_path(database_path)),
      region_path_(region_key_store_path(database_path)),
      file_id_(file_id),
      mac_key_(crypto::SecretBuffer::from(store_mac_key)) {}

// The caller must hold atom_mutex_. The store is put in place only after a successful load, so a
// failure changes nothing here.
StorageResult<AtomStore*> KeySlotStores::atom_store_locked(bool create) {
  if (atom_store_) return &*atom_store_;
  if (!has_store_key()) return std::unexpected(StorageError::region_keys_disabled());
  auto store = AtomStore::load(atom_path_, file_id_, mac_key_.span(), create);
  if (!store) return std::unexpected(std::move(store.error()));
  atom_store_.emplace(std::move(*store));
  return &*atom_store_;
}

// The caller must hold region_mutex_. `create` matters only on the call that loads: once the store
// is loaded it is returned as it is.
StorageResult<RegionStore*> KeySlotStores::region_store_locked(bool create) {
  if (region_store_) return &*region_store_;
  if (!has_store_key()) return std::unexpected(StorageError::region_keys_disabled());
  auto store = RegionStore::load(region_path_, file_id_, mac_key_.span(), create);
  if (!store) return std::unexpected(std::move(store.error()));
  region_store_.emplace(std::move(*store));
  return &*region_store_;
}

StorageResult<AtomStore*> KeySlotStores::AtomStoreLock::store(bool create) {
  return stores_->atom_store_locked(create);
}

StorageResult<std::vector<LiveAtomSlot>> KeySlotStores::AtomStoreLock::reload_listing_live() {
  // The old store goes before the new load, so pointers from an earlier store() call end here, and
  // a failed reload leaves no store loaded.
  stores_->atom_store_.reset();
  if (!stores_->has_store_key()) return std::unexpected(StorageError::region_keys_disabled());
  std::vector<LiveAtomSlot> live;
  auto store = AtomStore::load(stores_->atom_path_, stores_->file_id_, stores_->mac_key_.span(),
                               false, &live);
  if (!store) return std::unexpected(std::move(store.error()));
  stores_->atom_store_.emplace(std::move(*store));
  return live;
}

StorageResult<std::vector<TombstoneReceipt>> KeySlotStores::tombstone_atom_slots(
    std::span<const TombstoneRequest> requests) {
  std::lock_guard lock(atom_mutex_);
  auto store = atom_store_locked(false);
  if (!store) return std::unexpected(std::move(store.error()));
  return (*store)->tombstone_batch(requests);
}

StorageResult<std::vector<SlotRecord>> KeySlotStores::read_atom_records(
    std::span<const std::uint32_t> slots) {
  std::lock_guard lock(atom_mutex_);
  // The outer result covers the file as a whole and each inner one a single slot. With no store
  // loaded, the batch read goes to the file and atom_store_ stays empty.
  StorageResult<std::vector<StorageResult<SlotRecord>>> results =
      atom_store_       ? atom_store_->read_slots(slots)
      : has_store_key() ? read_atom_slot_batch(atom_path_, file_id_, mac_key_.span(), slots)
                        : std::unexpected(StorageError::region_keys_disabled());
  if (!results) return std::unexpected(std::move(results.error()));
  std::vector<SlotRecord> records;
  records.reserve(results->size());
  for (auto& result : *results) {
    // One bad slot discards the records gathered so far, so a returned vector has a record for
    // each result.
    if (!result) return std::unexpected(std::move(result.error()));
    records.push_back(*result);
  }
  return records;
}

StorageResult<std::vector<StorageResult<SlotRecord>>> KeySlotStores::read_atom_file_slots(
    std::span<const std::uint32_t> slots) {
  std::lock_guard lock(atom_mutex_);
  if (!has_store_key()) return std::unexpected(StorageError::region_keys_disabled());
  return read_atom_slot_batch(atom_path_, file_id_, mac_key_.span(), slots);
}

StorageResult<SlotRecord> KeySlotStores::read_region_file_slot(std::uint32_t slot) {
  std::lock_guard lock(region_mutex_);
  if (!has_store_key()) return std::unexpected(StorageError::region_keys_disabled());
  return RegionStore::read_slot_unloaded(region_path_, file_id_, mac_key_.span(), slot);
}

StorageResult<RegionSlotReservation> KeySlotStores::reserve_region_slot(
    std::uint64_t region_id, std::span<const std::uint8_t> wrapped_key) {
  std::lock_guard lock(region_mutex_);
  // Reserving is the one region operation that may create the file; listing and forgetting pass
  // false.
  auto store = region_store_locked(true);
  if (!store) return std::unexpected(std::move(store.error()));
  return (*store)->reserve(region_id, wrapped_key);
}

StorageResult<SlotRecord> KeySlotStores::read_region_slot(std::uint32_t slot) {
  std::lock_guard lock(region_mutex_);
  // A loaded store checks the slot against its count in memory, while the direct read works the
  // count out from the header and file length on each call.
  if (region_store_) return region_store_->read_slot(slot);
  if (!has_store_key()) return std::unexpected(StorageError::region_keys_disabled());
  return RegionStore::read_slot_unloaded(region_path_, file_id_, mac_key_.span(), slot);
}

StorageResult<std::vector<LiveRegionSlot>> KeySlotStores::list_live_region_slots() {
  std::lock_guard lock(region_mutex_);
  // A missing file is therefore a NotFound Io error, not an empty list.
  auto store = region_store_locked(false);
  if (!store) return std::unexpected(std::move(store.error()));
  return (*store)->list_live();
}

StorageResult<void> KeySlotStores::forget_region_slot(std::uint32_t slot, std::uint64_t region_id,
                                                      std::uint64_t expected_generation) {
  std::lock_guard lock(region_mutex_);
  auto store = region_store_locked(false);
  if (!store) return std::unexpected(std::move(store.error()));
  return (*store)->tombstone_region_slot(slot, region_id, expected_generation);
}

}  // namespace keldorn

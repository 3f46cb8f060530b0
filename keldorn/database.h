// An open database, shared by everything above it (SQL connections, the memory
// engine) and closed when the last holder lets go. It owns the transaction manager
// (and through it the file, its byte-0 lock, the mapping and the page cache), the
// key material it keeps from opening, the optional audit log, the two key-slot stores,
// the pin maps and the erasure listeners.
//
// Writers: one write transaction at a time; a second begin_write fails at once, and
// after a commit whose durability is unknown no writer is admitted until the database
// is reopened. Reads go on in every state.
//
// Cancellation: an operation obeys the flag of the innermost cancellation scope that
// the calling thread opened for this database, else the database's default flag.
//
// Locks: the pin maps, each key store, the default flag and the manager's state have
// a lock each, and nothing here holds two at once. Erasures take a pin lock and
// release it, then the store lock, and tell the listeners with no lock held.
//
// Closing (the last holder lets go): the close record is appended to the audit log
// (a failure is ignored), the manager goes (file, lock and mapping with it), the kept
// keys are wiped, then the audit log, the region key pair and the rest go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/key_file.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn/audit_log.h"
#include "keldorn/cancellation.h"
#include "keldorn/database_extensions.h"
#include "keldorn/database_handle.h"
#include "keldorn/database_pins.h"
#include "keldorn/in_use_pins.h"
#include "keldorn/key_erasure.h"
#include "keldorn/key_erasure_listeners.h"
#include "keldorn/key_material.h"
#include "keldorn/key_slot_stores.h"

namespace keldorn {

class Database : public std::enable_shared_from_this<Database> {
  struct Private {};

 public:
  // What opening or creating hands over to the new database.
  struct Parts {
    std::string path;
    std::string key_file_path;
    std::uint64_t file_id = 0;
    txn::ManagerHandle manager;
    // The data, MAC and audit keys already live in the manager and the audit log; the
    // database keeps the key file, the key-file MAC key and the region key pair.
    KeyMaterial keys;
    std::unique_ptr<AuditLog> audit;
  };
  static std::shared_ptr<Database> assemble(Parts parts);

  Database(Private, Parts parts);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  const std::string& key_file_path() const { return key_file_path_; }
  std::uint64_t file_id() const { return file_id_; }
  // The key-file flags as the file now carries them (after the audit-log opening).
  std::uint16_t key_file_flags() const { return key_file_.flags; }
  txn::TxnManager& manager() { return *manager_; }
  // Null when auditing is off.
  AuditLog* audit_log() { return audit_.get(); }
  // Does nothing when auditing is off.
  StorageResult<void> append_audit(std::uint16_t kind, std::span<const std::uint8_t> detail);

  bool has_region_keys() const { return !region_store_mac_key_.empty(); }
  // Empty without region keys.
  std::span<const std::uint8_t> region_wrap_key() const { return region_wrap_key_.span(); }

  // The shared in-memory objects of this database's SQL connections.
  const SharedExtensions& extensions() const { return extensions_; }

  // Transactions, each carrying current_cancellation().
  txn::ReadTxn begin_read();
  StorageResult<txn::WriteTxn> begin_write();

  SharedCancelFlag current_cancellation() const;
  void set_default_cancellation(SharedCancelFlag flag);
  // Runs `work` with `flag` in force for this database on the calling thread.
  template <typename Work>
  decltype(auto) with_cancellation_scope(SharedCancelFlag flag, Work&& work) {
    CancellationScope scope(this, std::move(flag));
    return std::forward<Work>(work)();
  }

  // Pins: a pinned id only refuses its erasure. The pins keep the database alive.
  RegionPin pin_in_use(std::uint64_t region_id);
  void unpin_in_use(std::uint64_t region_id);
  AtomPins pin_in_use_many(std::span<const std::uint64_t> atom_ids);
  void unpin_in_use_many(std::span<const std::uint64_t> atom_ids);
  const DatabasePins& pins() const { return pins_; }

  // Key-slot stores.
  KeySlotStores& key_slot_stores() { return stores_; }
  // Records in request order (slots must not be empty); the first failing slot fails.
  StorageResult<std::vector<SlotRecord>> read_atom_records(std::span<const std::uint32_t> slots);
  StorageResult<SlotRecord> read_atom_record(std::uint32_t slot);
  StorageResult<RegionSlotReservation> reserve_region_slot(
      std::uint64_t region_id, std::span<const std::uint8_t> wrapped_key);
  StorageResult<SlotRecord> read_region_slot(std::uint32_t slot);
  StorageResult<std::vector<LiveRegionSlot>> list_live_region_slots();

  // Key erasure; the listeners' follow-up work goes to `handle`.
  StorageResult<std::vector<TombstoneReceipt>> tombstone_batch(
      DatabaseHandle& handle, std::span<const TombstoneRequest> requests);
  StorageResult<void> forget_region_key(DatabaseHandle& handle, std::uint32_t slot,
                                        std::uint64_t region_id, std::uint64_t expected_generation);
  void add_atom_listener(std::weak_ptr<AtomErasureListener> listener);
  void add_region_listener(std::weak_ptr<RegionErasureListener> listener);

 private:
  std::unique_ptr<AuditLog> audit_;
  std::string path_;
  std::string key_file_path_;
  txn::ManagerHandle manager_;
  crypto::KeyFile key_file_;
  crypto::SecretBuffer key_file_mac_key_;
  std::uint64_t file_id_ = 0;
  crypto::SecretBuffer region_wrap_key_;
  crypto::SecretBuffer region_store_mac_key_;
  KeySlotStores stores_;
  DatabasePins pins_;
  ErasureListeners listeners_;
  mutable std::mutex cancel_mutex_;
  SharedCancelFlag default_cancel_;
  // Whether default_cancel_ holds a flag: every statement asks for its flag twice, and
  // without a default the answer needs no lock. Written under cancel_mutex_ after it.
  std::atomic<bool> has_default_cancel_{false};
  SharedExtensions extensions_ = std::make_shared<DatabaseExtensions>();
};

}  // namespace keldorn

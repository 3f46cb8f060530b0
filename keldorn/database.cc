/*
 * Ties the parts of an open database together and passes most calls on to the member that does the
 * work. Transactions pick up their cancellation flag once, when they begin. Erasures go through
 * free functions that are given the stores, listeners, pins and a local work list, and that list
 * then moves to the caller's handle.
 */
#include "keldorn/database.h"

namespace keldorn {

// The database must be owned by a shared_ptr, because the pin calls use shared_from_this, which
// throws without one.
std::shared_ptr<Database> Database::assemble(Parts parts) {
  return std::make_shared<Database>(Private{}, std::move(parts));
}

// Members initialise in declaration order, not in the order written here. stores_ reads path_,
// file_id_ and region_store_mac_key_, so it must stay declared after them; parts.path is already
// moved from by then.
Database::Database(Private, Parts parts)
    : audit_(std::move(parts.audit)),
      path_(std::move(parts.path)),
      key_file_path_(std::move(parts.key_file_path)),
      manager_(std::move(parts.manager)),
      key_file_(parts.keys.key_file),
      key_file_mac_key_(std::move(parts.keys.key_file_mac_key)),
      file_id_(parts.file_id),
      region_wrap_key_(std::move(parts.keys.keys.region_wrap_key)),
      region_store_mac_key_(std::move(parts.keys.keys.region_store_mac_key)),
      stores_(path_, file_id_, region_store_mac_key_.span()) {}

Database::~Database() {
  // Runs while manager_ still holds the file lock, so the close record is attempted before anyone
  // else can take the database.
  if (audit_) (void)audit_->close();
  manager_.reset();
  path_.clear();
  key_file_path_.clear();
  key_file_mac_key_ = crypto::SecretBuffer();
  audit_.reset();
  region_wrap_key_ = crypto::SecretBuffer();
  region_store_mac_key_ = crypto::SecretBuffer();
}

StorageResult<void> Database::append_audit(std::uint16_t kind,
                                           std::span<const std::uint8_t> detail) {
  return append_audit_entry(audit_.get(), kind, detail);
}

txn::ReadTxn Database::begin_read() {
  return txn::ReadTxn(*manager_, current_cancellation());
}

StorageResult<txn::WriteTxn> Database::begin_write() {
  return txn::begin_write(*manager_, current_cancellation());
}

SharedCancelFlag Database::current_cancellation() const {
  auto scoped = scoped_cancellation(this);
  if (scoped.found) return scoped.flag;
  // If the default is cleared between this load and the lock, the copy below is simply null, which
  // means no flag.
  if (!has_default_cancel_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(cancel_mutex_);
  return default_cancel_;
}

void Database::set_default_cancellation(SharedCancelFlag flag) {
  std::lock_guard lock(cancel_mutex_);
  default_cancel_ = std::move(flag);
  // Tests the member, since the parameter has been moved from. Storing last means a thread that
  // sees true finds the flag once it has the mutex.
  has_default_cancel_.store(default_cancel_ != nullptr, std::memory_order_release);
}

RegionPin Database::pin_in_use(std::uint64_t region_id) {
  pins_.regions.pin(region_id);
  return RegionPin(shared_from_this(), region_id);
}

void Database::unpin_in_use(std::uint64_t region_id) {
  pins_.regions.unpin(region_id);
}

AtomPins Database::pin_in_use_many(std::span<const std::uint64_t> atom_ids) {
  pins_.atoms.pin_all(atom_ids);
  return AtomPins(shared_from_this(), atom_ids);
}

void Database::unpin_in_use_many(std::span<const std::uint64_t> atom_ids) {
  pins_.atoms.unpin_all(atom_ids);
}

StorageResult<std::vector<SlotRecord>> Database::read_atom_records(
    std::span<const std::uint32_t> slots) {
  return stores_.read_atom_records(slots);
}

StorageResult<SlotRecord> Database::read_atom_record(std::uint32_t slot) {
  {
    // A loaded store reads the one slot through its reader: every keyed replay on an
    // encrypted region asks for one, and the batch form's lists cost more than the read.
    auto lock = stores_.lock_atom_store();
    if (const AtomStore* store = lock.loaded()) return store->read_slot(slot);
  }
  const std::uint32_t one[] = {slot};
  // Reached only when no store is loaded. The block above has ended, so its store lock is released
  // before stores_ is called again.
  auto records = stores_.read_atom_records(one);
  if (!records) return std::unexpected(std::move(records.error()));
  // Also guards front(), which is undefined on an empty vector.
  if (records->size() != 1) {
    return std::unexpected(
        StorageError::region_store_corrupt("one requested atom slot returns one record"));
  }
  return records->front();
}

StorageResult<RegionSlotReservation> Database::reserve_region_slot(
    std::uint64_t region_id, std::span<const std::uint8_t> wrapped_key) {
  return stores_.reserve_region_slot(region_id, wrapped_key);
}

StorageResult<SlotRecord> Database::read_region_slot(std::uint32_t slot) {
  return stores_.read_region_slot(slot);
}

StorageResult<std::vector<LiveRegionSlot>> Database::list_live_region_slots() {
  return stores_.list_live_region_slots();
}

StorageResult<std::vector<TombstoneReceipt>> Database::tombstone_batch(
    DatabaseHandle& handle, std::span<const TombstoneRequest> requests) {
  ErasureWorkList work;
  // The qualifier is needed because the member function hides the free function of the same name.
  auto result = keldorn::tombstone_batch({stores_, listeners_, pins_, work}, requests);
  // Handed over before the result is looked at, so follow-up work queued ahead of a failure is not
  // lost.
  handle.append_pending(std::move(work));
  return result;
}

StorageResult<void> Database::forget_region_key(DatabaseHandle& handle, std::uint32_t slot,
                                                std::uint64_t region_id,
                                                std::uint64_t expected_generation) {
  ErasureWorkList work;
  auto result = keldorn::forget_region_key({stores_, listeners_, pins_, work}, slot, region_id,
                                           expected_generation);
  // As in tombstone_batch, the work reaches the handle on failure too.
  handle.append_pending(std::move(work));
  return result;
}

// The weak pointer means that registering does not by itself keep a listener alive.
void Database::add_atom_listener(std::weak_ptr<AtomErasureListener> listener) {
  listeners_.add_atom_listener(std::move(listener));
}

void Database::add_region_listener(std::weak_ptr<RegionErasureListener> listener) {
  listeners_.add_region_listener(std::move(listener));
}

}  // namespace keldorn

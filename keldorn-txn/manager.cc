/*
 * Sets up a manager's in-memory state, hands out process-wide manager ids, grows the database file
 * in steps and reads the commit in force under the manager's lock. The constructor leaves `commit`
 * null, so whoever builds a manager must set it before current_commit, which dereferences it, is
 * called.
 */
#include "keldorn-txn/manager.h"

#include <cstdio>
#include <cstdlib>

namespace keldorn::txn {

namespace {
std::atomic<std::uint64_t> manager_ids{1};
}  // namespace

std::uint64_t next_manager_id() {
  std::uint64_t id = manager_ids.load(std::memory_order_relaxed);
  do {
    if (id == UINT64_MAX) {
      // Nothing can run without an id, and 2^64 - 1 managers in one process is not
      // a state any caller can recover from.
      std::fputs("transaction-manager id space exhausted\n", stderr);
      std::abort();
    }
  } while (!manager_ids.compare_exchange_weak(id, id + 1, std::memory_order_relaxed));
  return id;
}

TxnManager::TxnManager(std::span<const std::uint8_t> data_key_bytes,
                       std::span<const std::uint8_t> mac_key_bytes,
                       std::unique_ptr<io::PageIo> storage_backend, std::uint32_t domain,
                       std::uint64_t cache_pages, std::uint8_t mode)
    : data_key(crypto::SecretBuffer::from(data_key_bytes)),
      mac_key(crypto::SecretBuffer::from(mac_key_bytes)),
      storage(std::move(storage_backend)),
      manager_id(next_manager_id()),
      pool(static_cast<std::size_t>(cache_pages == 0 ? 1 : cache_pages)),
      mac_state(crypto::prepare_page_mac(mac_key_bytes, domain)),
      mac_domain(domain),
      commit_mode(mode),
      digest_memo(digest_memo_capacity(cache_pages)) {}

StorageResult<void> ensure_file_capacity(io::PageIo& storage, std::uint64_t last_slot_offset) {
  auto length = storage.file_len();
  if (!length) return std::unexpected(length.error());
  const std::uint64_t needed = last_slot_offset + io::kPageSlotSize;
  if (*length >= needed) return {};
  constexpr std::uint64_t kMiB = 1048576;
  std::uint64_t step;
  if (*length < 4 * kMiB) {
    step = kMiB;
  } else if (*length < 64 * kMiB) {
    step = 4 * kMiB;
  } else if (*length < 1024 * kMiB) {
    step = 16 * kMiB;
  } else {
    // From 1 GiB on the step is one percent, but at least 16 MiB: 1 GiB gives about 10 MiB and so
    // takes 16 MiB, 10 GiB gives about 102 MiB.
    const std::uint64_t percent = *length / 100;
    step = percent >= 16 * kMiB + 1 ? percent : 16 * kMiB;
  }
  return storage.set_file_len(std::max(*length + step, needed));
}

CommitHandle commit_in_force(TxnManager& manager) {
  std::lock_guard guard(manager.lock);
  return manager.commit;
}

CommitSlot current_commit(TxnManager& manager) {
  // The copy is made after the lock is released; the temporary handle keeps the slot alive
  // meanwhile.
  return *commit_in_force(manager);
}

}  // namespace keldorn::txn

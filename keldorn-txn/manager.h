// The transaction manager: the one object through which an open database file is read
// and written. It owns the storage backend, the buffer pool, the page keys, the commit
// in force and the bookkeeping that read snapshots and the single write transaction
// share. It is built over an existing file by open_manager (which picks the newest
// valid commit slot and repairs an interrupted commit) or over a fresh file by
// create_manager (which writes the header, the first commit and page 0).
//
// Locks: `lock` guards the commit in force, the reader map, the active slot index and
// the commit-flags copy; the pool has its own lock, the catalog cache and the collision
// index theirs. The commit lock and the pool lock are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/free_page_list.h"
#include "keldorn-buffer/page_keys.h"
#include "keldorn-buffer/pool.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-io/page_io.h"
#include "keldorn-txn/catalog_record.h"
#include "keldorn-txn/commit_slot.h"
#include "keldorn-txn/commit_write.h"
#include "keldorn-txn/page_digest_memo.h"
#include "keldorn-txn/pending_free/committed.h"
#include "keldorn-txn/reader_counts.h"

namespace keldorn::txn {

using CommitHandle = std::shared_ptr<const CommitSlot>;

// Resolved table names of one catalog version, shared by the snapshots of it.
struct CatalogCache {
  static constexpr std::size_t kMaxEntries = 256;
  std::mutex lock;
  std::unordered_map<std::string, CatalogEntry> entries;
};

// 32-bit name hashes that two different committed table names share, built once from
// the committed catalog when first needed.
struct CollisionIndex {
  std::mutex init_lock;
  std::atomic<bool> built{false};
  // hash -> (first name seen, the other name); written once, before `built`.
  std::unordered_map<std::uint32_t, std::pair<std::string, std::string>> collisions;
};

struct TxnManager {
  crypto::SecretBuffer data_key;
  crypto::SecretBuffer mac_key;
  std::unique_ptr<io::PageIo> storage;
  std::uint64_t manager_id = 0;
  buffer::BufferPool pool;
  crypto::PageMacState mac_state;
  std::uint32_t mac_domain = 0;
  std::uint8_t commit_mode = 0;
  std::atomic<std::uint64_t> next_txn_id{0};

  std::mutex lock;
  CommitHandle commit;  // the commit in force
  std::shared_ptr<CatalogCache> catalog_cache = std::make_shared<CatalogCache>();
  ReaderCounts readers;  // live snapshots per commit
  std::uint8_t active_slot = 0;
  std::uint8_t commit_flags = 0;  // copy of header byte 20
  std::uint64_t file_length = 0;
  bool require_authenticated = false;

  std::atomic<bool> writer_active{false};
  std::atomic<bool> reopen_required{false};
  std::atomic<std::uint64_t> generation{0};
  bool scrub_freed_pages = false;
  std::uint64_t scrub_watermark_horizon = 0;
  std::uint64_t scrub_watermark_ready = 0;
  // Reusable pages handed to the next write transaction.
  buffer::FreePageList free_list;
  // The last committed transaction's emptied page map, reused by the next one.
  std::optional<buffer::PageMap> spare_pages;
  // The pending-free index of the commit in force, once a commit has built it.
  std::optional<CommittedIndex> committed_index;
  // Where commits encrypt their pages; its own mutex.
  CommitPageBuffer commit_buffer;
  CollisionIndex collision_index;
  std::atomic<std::uint64_t> reads_total{0};
  // Digests of committed pages, so commits rarely read unchanged pages for them.
  PageDigestMemo digest_memo;

  TxnManager(std::span<const std::uint8_t> data_key, std::span<const std::uint8_t> mac_key,
             std::unique_ptr<io::PageIo> storage, std::uint32_t mac_domain,
             std::uint64_t cache_pages, std::uint8_t commit_mode);
  TxnManager(const TxnManager&) = delete;
  TxnManager& operator=(const TxnManager&) = delete;

  buffer::PageKeys page_keys() const { return {data_key.span(), mac_state}; }
  StorageResult<buffer::PageHandle> fetch_page(std::uint32_t page_id) {
    return pool.fetch_page(*storage, page_keys(), page_id);
  }
};

using ManagerHandle = std::unique_ptr<TxnManager>;

StorageResult<ManagerHandle> open_manager(std::unique_ptr<io::PageIo> storage,
                                          std::span<const std::uint8_t> data_key,
                                          std::span<const std::uint8_t> mac_key,
                                          std::uint32_t mac_domain, std::uint64_t cache_pages,
                                          std::uint8_t commit_mode, bool require_authenticated);

StorageResult<ManagerHandle> create_manager(std::unique_ptr<io::PageIo> storage,
                                            std::span<const std::uint8_t> data_key,
                                            std::span<const std::uint8_t> mac_key,
                                            std::uint32_t mac_domain, std::uint64_t file_id,
                                            std::span<const std::uint8_t, kKeyCheckSize> key_check,
                                            std::uint64_t cache_pages, std::uint8_t commit_mode);

// Grows the file so that a page slot starting at `last_slot_offset` fits, by steps that
// keep growth rare.
StorageResult<void> ensure_file_capacity(io::PageIo& storage, std::uint64_t last_slot_offset);

// A private copy of the commit in force, named tables included.
CommitSlot current_commit(TxnManager& manager);
// A shared handle on the commit in force.
CommitHandle commit_in_force(TxnManager& manager);

// The next manager id of the process; never 0.
std::uint64_t next_manager_id();

}  // namespace keldorn::txn

// The buffer pool: the one shared cache of verified page bodies of a database. A fetch
// looks the page up; on a miss it reads, authenticates, decrypts and checks the page
// with no lock held, then caches it. A lock is held only for single cache operations,
// never across I/O, and no other lock is taken while it is held.
//
// Lookups take no lock. Each shard has a few reader counters, each on a line of its own
// and each shared by the threads whose slot it is; a lookup counts itself in on its
// slot's counter and then checks the shard's change flag. A change (insert, removal)
// takes the shard's spin lock, raises the flag and waits until every counter is zero
// before it touches the cache; a lookup that finds the flag raised counts itself out
// and waits for the lock instead. So a hit writes only its own slot's line and its own
// pin, never a line every thread of the shard writes, and the eviction state it marks
// (the visited bit) is atomic.
//
// The cache is split by page id into shards, each a SIEVE cache of its own behind its own
// spin lock, so fetches of different pages from many threads rarely meet on one lock. The
// capacity is split evenly (shards differ by at most one entry), and each shard keeps
// every SIEVE rule on its own: its own hand, visited bits, free-slot order and
// first-copy-wins insert. What differs from one global SIEVE is only which entry an
// insert evicts: the victim is the next unvisited entry of the new page's shard, not of
// the whole cache, so a shard full of hot pages may evict one of them while another
// shard still holds cold ones. With pages spread evenly by a hash of their id and at
// least 64 entries a shard, the hit ratio on a skewed stream stays within a fraction of
// a percent of one global cache's (see bench/buffer_pool_bench.cc). Caches smaller than
// two shards' worth are one shard, and behave exactly as one SIEVE cache.
//
// A hit hands out a pinned handle (page_pins.h): counted by a control block of the
// fetching thread's own and owning nothing, so a hit writes no line that other threads
// write, not even the page's shared count. The pin is listed while the lookup still
// holds the shard's reader count, so a change that takes the entry out (which waits for
// those counts) only ever finds pins it can see. The owning handle of a page that
// leaves the cache (evicted, removed, or an insert that lost) is retired: kept until a
// scan finds no pin on its body, the scans running when the retired list has doubled
// since the last (at least 64 entries). So an evicted page's memory outlives the pool's
// capacity for as long as a handle on it is held, plus up to one scan's delay.
//
// Hits are served first from a small table each thread keeps of the pages it fetched
// last (direct-mapped by page id), holding those pinned handles, so a page that many
// threads read, like the root of a tree, costs a hit no lookup at all. Every
// sieve_remove advances the pool's epoch, and a thread trusts its table only for the
// epoch it was filled in, so a removed or replaced page is never served from it. What
// this changes: a hit from a thread's table does not mark the shard's entry visited (the
// shard sees the page again after the next commit's refresh), and a page evicted from
// the pool may live on in those tables, up to kFrontSlots pages a thread, until
// overwritten. A pinned handle given back to sieve_insert is not cached (it could not
// keep its body alive); the pool already holds that body.
//
// Any number of threads may fetch at once. Two threads missing on the same page both
// load it; the first insert wins and each returns the copy it loaded. A failed load
// caches nothing and is retried from the file next time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/checked_decode.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_keys.h"
#include "keldorn-buffer/sieve.h"
#include "keldorn-buffer/spin_lock.h"
#include "keldorn-io/page_io.h"

namespace keldorn::buffer {

class BufferPool {
 public:
  // Pages each thread keeps in its own table of recent hits.
  static constexpr std::size_t kFrontSlots = 512;

  explicit BufferPool(std::size_t capacity);

  // Bodies that pinned handles still point at outlive the pool (see page_pins.h).
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // The page from the cache, or read from `io` at its slot, checked and then cached.
  // Errors are those of checked_decode_page, unchanged.
  StorageResult<PageHandle> fetch_page(io::PageIo& io, const PageKeys& keys, std::uint32_t page_id);

  // A lookup begun ahead, for a reader that knows the pages it fetches next: the step
  // `Slot` for the page furthest ahead, `Entry` for a nearer one and `Body` for the
  // next, so that each step reads only the lines the one before began to load and their
  // misses overlap with the reader's work. Changes nothing, not even a visited bit.
  enum class Prefetch { Slot, Entry, Body };
  void prefetch(std::uint32_t page_id, Prefetch step);

  // Single cache operations: changes under their shard's lock, lookups as above.
  PageHandle sieve_get(std::uint32_t page_id);
  void sieve_insert(std::uint32_t page_id, PageHandle page);
  void sieve_remove(std::uint32_t page_id);
  // The cached page without marking it visited (null on a miss), for callers that only
  // look at a page to decide whether they want it.
  PageHandle peek(std::uint32_t page_id);
  bool contains(std::uint32_t page_id);

  std::size_t capacity() const { return capacity_; }
  std::size_t len();
  std::size_t shard_count() const { return shard_count_; }

 private:
  static constexpr std::size_t kReaderSlots = 16;
  struct alignas(64) ReaderSlot {
    std::atomic<std::uint32_t> count{0};
  };
  struct alignas(64) Shard {
    // Held by every change, and by lookups that found a change under way.
    SpinLock lock;
    SieveCache cache{0};
    alignas(64) std::atomic<bool> changing{false};
    ReaderSlot readers[kReaderSlots];
  };
  class ChangeGuard;

  // Keeps an owning handle that left the cache until no pinned handle points at its
  // body; every so often lets go of those that are free.
  void retire(PageHandle released);
  static constexpr std::size_t kMinScanAt = 64;

  // Runs the read-only `look` on the shard's cache, without its lock unless a change is
  // under way.
  template <typename Look>
  static auto read_shard(Shard& shard, Look look);

  Shard& shard_of(std::uint32_t page_id) {
    // A hash unlike the shard index's own, so that the ids of one shard still spread
    // over its index.
    const std::uint64_t h = std::uint64_t{page_id} * 0xC2B2AE3D27D4EB4Full;
    return shards_[static_cast<std::size_t>(h >> 40) & (shard_count_ - 1)];
  }

  std::size_t capacity_;
  std::size_t shard_count_;
  std::unique_ptr<Shard[]> shards_;
  // Tells this pool's entries in the per-thread tables from another pool's: never reused.
  std::uint64_t serial_;
  std::mutex retire_lock_;
  std::vector<PageHandle> retired_;
  std::size_t scan_at_ = kMinScanAt;
  // Advanced by every removal; on its own line, as every hit reads it.
  alignas(64) std::atomic<std::uint64_t> epoch_{0};
};

}  // namespace keldorn::buffer

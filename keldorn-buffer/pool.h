// The buffer pool: the one shared cache of verified page bodies of a database, a SIEVE
// cache behind one mutex. A fetch looks the page up under the lock; on a miss it reads,
// authenticates, decrypts and checks the page with the lock released, then caches it.
// The lock is held only for single cache operations (or a short batch of them through
// with_cache), never across I/O, and no other lock is taken while it is held.
//
// Any number of threads may fetch at once. Two threads missing on the same page both
// load it; the first insert wins and each returns the copy it loaded. A failed load
// caches nothing and is retried from the file next time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "keldorn-buffer/checked_decode.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_keys.h"
#include "keldorn-buffer/sieve.h"
#include "keldorn-io/page_io.h"
#include "keldorn/storage_error.h"

namespace keldorn::buffer {

class BufferPool {
 public:
  explicit BufferPool(std::size_t capacity) : cache_(capacity) {}

  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // The page from the cache, or read from `io` at its slot, checked and then cached.
  // Errors are those of checked_decode_page, unchanged.
  StorageResult<PageHandle> fetch_page(io::PageIo& io, const PageKeys& keys, std::uint32_t page_id);

  // Single cache operations under the lock.
  PageHandle sieve_get(std::uint32_t page_id);
  void sieve_insert(std::uint32_t page_id, PageHandle page);
  void sieve_remove(std::uint32_t page_id);

  // Runs `f(SieveCache&)` under one acquisition of the lock, for callers that do a
  // short batch of cache operations at once (a commit refreshing its pages, a walk
  // prefetching leaves). `f` must not do I/O or take another lock. Handles it lets go
  // of are best returned and dropped after the call.
  template <typename F>
  decltype(auto) with_cache(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(cache_);
  }

  std::size_t capacity() const { return cache_.capacity(); }
  std::size_t len();

 private:
  std::mutex mutex_;
  SieveCache cache_;
};

}  // namespace keldorn::buffer

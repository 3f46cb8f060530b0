// The SIEVE page cache: a fixed array of entries with a visited bit each, a hash index
// and a hand. A hit sets the entry's visited bit and nothing else, so hits never
// relink or move anything. When room is needed the hand sweeps the entries in circular
// order, clearing visited bits, and evicts the first entry it finds unvisited; a new
// entry starts visited, so it survives the first sweep that reaches it. The entry
// array, the free-slot stack and the index are allocated once at creation.
//
// Not thread-safe for changes: the buffer pool calls every operation that changes the
// cache with its lock held and no lookup running. Lookups (sieve_get, contains, peek) may
// run on many threads at once while nothing changes it; the visited bit is atomic so
// that their marks do not race. Handles given out stay valid after their page leaves
// the cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_index.h"

namespace keldorn::buffer {

class SieveCache {
 public:
  // An empty cache of `capacity` entries. A capacity of 0 (which the database options
  // refuse) gives a cache that holds nothing.
  explicit SieveCache(std::size_t capacity);

  // The cached page, marked visited; null on a miss, which changes nothing.
  PageHandle sieve_get(std::uint32_t page_id) const;

  // The cached body, marked visited, without copying its handle; null on a miss. The
  // body stays valid for as long as the caller keeps the cache from changing.
  const page::PageBody* sieve_get_body(std::uint32_t page_id) const;

  // Hints for a lookup a few steps ahead, each reading only what the one before brought
  // in: the index slot of the page, then its entry, then the first lines of its body
  // (header and slot array). They change nothing, not even the visited bit.
  void prefetch_slot(std::uint32_t page_id) const;
  void prefetch_entry(std::uint32_t page_id) const;
  void prefetch_body(std::uint32_t page_id) const;

  // Caches `page`, evicting one entry first when the cache is full. An id that is
  // already cached keeps its first copy. Returns the handle the cache let go of (the
  // evicted page, or `page` itself when it was not taken), so that the caller can drop
  // it after releasing its lock.
  [[nodiscard]] PageHandle sieve_insert(std::uint32_t page_id, PageHandle page);

  // Drops the page from the cache if present, returning its handle (null when absent).
  // The hand and the other entries' visited bits stay.
  PageHandle sieve_remove(std::uint32_t page_id);

  // Moves every cached handle to the end of `out`, leaving the cache empty.
  void drain(std::vector<PageHandle>& out);

  // Whether the page is cached; unlike sieve_get it leaves the visited bit alone.
  bool contains(std::uint32_t page_id) const;
  // The cached page without marking it visited; null on a miss. For callers that only
  // look at a page to decide whether they want it.
  PageHandle peek(std::uint32_t page_id) const;
  std::size_t capacity() const { return entries_.size(); }
  std::size_t len() const { return len_; }
  std::size_t hand() const { return hand_; }

 private:
  struct SieveEntry {
    std::uint64_t key = 0;
    PageHandle page;
    // Set by lookups, cleared by the hand; relaxed, as it only steers eviction.
    mutable std::atomic<bool> visited{false};
  };

  // The entry of `page_id`, marked visited; null on a miss.
  const SieveEntry* visit(std::uint32_t page_id) const;
  // Frees one unvisited entry, clearing visited bits on the way; returns its page.
  PageHandle evict();

  std::vector<SieveEntry> entries_;
  PageIndex index_;
  std::vector<std::size_t> free_slots_;
  std::size_t hand_ = 0;
  std::size_t len_ = 0;
};

}  // namespace keldorn::buffer

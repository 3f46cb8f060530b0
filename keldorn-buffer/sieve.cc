#include "keldorn-buffer/sieve.h"

#include <utility>

#include "keldorn-io/page_io.h"

namespace keldorn::buffer {

namespace {

// The key stands for the page id: two ids never share a file offset.
std::uint64_t key_of(std::uint32_t page_id) {
  return io::page_slot_offset(page_id);
}

}  // namespace

SieveCache::SieveCache(std::size_t capacity) : entries_(capacity), index_(capacity) {
  free_slots_.reserve(capacity);
  // Pushed from the top down so that entry 0 is taken first, then 1, and so on.
  for (std::size_t i = capacity; i > 0; --i) free_slots_.push_back(i - 1);
}

const SieveCache::SieveEntry* SieveCache::visit(std::uint32_t page_id) const {
  const std::size_t i = index_.find(key_of(page_id));
  if (i == PageIndex::kNotFound) return nullptr;
  const SieveEntry& entry = entries_[i];
  // Stored only when it changes, so hits from many threads on a visited page leave its
  // line shared instead of bouncing it between their cores.
  if (!entry.visited.load(std::memory_order_relaxed)) {
    entry.visited.store(true, std::memory_order_relaxed);
  }
  return &entry;
}

void SieveCache::prefetch_slot(std::uint32_t page_id) const {
  index_.prefetch(key_of(page_id));
}

void SieveCache::prefetch_entry(std::uint32_t page_id) const {
  const std::size_t i = index_.find(key_of(page_id));
  if (i != PageIndex::kNotFound) __builtin_prefetch(&entries_[i]);
}

void SieveCache::prefetch_body(std::uint32_t page_id) const {
  const std::size_t i = index_.find(key_of(page_id));
  if (i == PageIndex::kNotFound) return;
  const page::PageBody* body = entries_[i].page.get();
  if (body == nullptr) return;
  __builtin_prefetch(body->data());
  __builtin_prefetch(body->data() + 64);
}

PageHandle SieveCache::sieve_get(std::uint32_t page_id) const {
  const SieveEntry* entry = visit(page_id);
  return entry == nullptr ? nullptr : entry->page;
}

const page::PageBody* SieveCache::sieve_get_body(std::uint32_t page_id) const {
  const SieveEntry* entry = visit(page_id);
  return entry == nullptr ? nullptr : entry->page.get();
}

void SieveCache::drain(std::vector<PageHandle>& out) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    SieveEntry& entry = entries_[i];
    if (!entry.page) continue;
    index_.erase(entry.key);
    free_slots_.push_back(i);
    out.push_back(std::move(entry.page));
  }
  len_ = 0;
}

bool SieveCache::contains(std::uint32_t page_id) const {
  return index_.find(key_of(page_id)) != PageIndex::kNotFound;
}

PageHandle SieveCache::peek(std::uint32_t page_id) const {
  const std::size_t i = index_.find(key_of(page_id));
  return i == PageIndex::kNotFound ? nullptr : entries_[i].page;
}

PageHandle SieveCache::evict() {
  const std::size_t n = entries_.size();
  // When every entry is in use the first full pass clears every visited bit, so a
  // victim turns up within n + 1 steps; 2n bounds the sweep whatever the state.
  for (std::size_t step = 0; step < 2 * n; ++step) {
    const std::size_t i = hand_;
    hand_ = i + 1 == n ? 0 : i + 1;
    SieveEntry& entry = entries_[i];
    if (!entry.page) continue;
    if (entry.visited.load(std::memory_order_relaxed)) {
      entry.visited.store(false, std::memory_order_relaxed);
      continue;
    }
    PageHandle victim = std::move(entry.page);
    free_slots_.push_back(i);
    index_.erase(entry.key);
    --len_;
    return victim;
  }
  return nullptr;
}

PageHandle SieveCache::sieve_insert(std::uint32_t page_id, PageHandle page) {
  const std::uint64_t key = key_of(page_id);
  if (index_.find(key) != PageIndex::kNotFound) return page;
  // The victim is held until the new page is in place.
  PageHandle victim;
  if (len_ == entries_.size()) victim = evict();
  // A free slot exists whenever len < capacity or evict() just vacated one; only a
  // cache of capacity 0 finds none, and then the page simply is not cached.
  if (free_slots_.empty()) return page;
  const std::size_t i = free_slots_.back();
  free_slots_.pop_back();
  SieveEntry& entry = entries_[i];
  entry.key = key;
  entry.page = std::move(page);
  entry.visited.store(true, std::memory_order_relaxed);
  index_.insert(key, i);
  ++len_;
  return victim;
}

PageHandle SieveCache::sieve_remove(std::uint32_t page_id) {
  const std::uint64_t key = key_of(page_id);
  const std::size_t i = index_.find(key);
  if (i == PageIndex::kNotFound) return nullptr;
  index_.erase(key);
  PageHandle page = std::move(entries_[i].page);
  free_slots_.push_back(i);
  --len_;
  return page;
}

}  // namespace keldorn::buffer

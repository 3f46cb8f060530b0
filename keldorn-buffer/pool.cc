#include "keldorn-buffer/pool.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <utility>

namespace keldorn::buffer {

namespace {

constexpr std::size_t kMaxShards = 64;
constexpr std::size_t kMinShardEntries = 64;

std::size_t shards_for(std::size_t capacity) {
  const std::size_t wanted = capacity / kMinShardEntries;
  if (wanted <= 1) return 1;
  return std::min(kMaxShards, std::bit_floor(wanted));
}

}  // namespace

BufferPool::BufferPool(std::size_t capacity)
    : capacity_(capacity),
      shard_count_(shards_for(capacity)),
      shards_(std::make_unique<Shard[]>(shard_count_)) {
  for (std::size_t i = 0; i < shard_count_; ++i) {
    const std::size_t share = capacity / shard_count_ + (i < capacity % shard_count_ ? 1 : 0);
    shards_[i].cache = SieveCache(share);
  }
}

StorageResult<PageHandle> BufferPool::fetch_page(io::PageIo& io, const PageKeys& keys,
                                                 std::uint32_t page_id) {
  if (PageHandle hit = sieve_get(page_id)) return hit;
  auto loaded = checked_decode_page(io, page_id, io::page_slot_offset(page_id), keys);
  if (!loaded) return loaded;
  sieve_insert(page_id, *loaded);
  return loaded;
}

PageHandle BufferPool::sieve_get(std::uint32_t page_id) {
  Shard& shard = shard_of(page_id);
  std::lock_guard guard(shard.lock);
  return shard.cache.sieve_get(page_id);
}

void BufferPool::sieve_insert(std::uint32_t page_id, PageHandle page) {
  PageHandle released;
  {
    Shard& shard = shard_of(page_id);
    std::lock_guard guard(shard.lock);
    released = shard.cache.sieve_insert(page_id, std::move(page));
  }
  // The body of an evicted page is freed here, outside the lock, if this was its last
  // holder.
}

void BufferPool::sieve_remove(std::uint32_t page_id) {
  PageHandle released;
  {
    Shard& shard = shard_of(page_id);
    std::lock_guard guard(shard.lock);
    released = shard.cache.sieve_remove(page_id);
  }
}

PageHandle BufferPool::peek(std::uint32_t page_id) {
  Shard& shard = shard_of(page_id);
  std::lock_guard guard(shard.lock);
  return shard.cache.peek(page_id);
}

bool BufferPool::contains(std::uint32_t page_id) {
  Shard& shard = shard_of(page_id);
  std::lock_guard guard(shard.lock);
  return shard.cache.contains(page_id);
}

std::size_t BufferPool::len() {
  std::size_t total = 0;
  for (std::size_t i = 0; i < shard_count_; ++i) {
    std::lock_guard guard(shards_[i].lock);
    total += shards_[i].cache.len();
  }
  return total;
}

}  // namespace keldorn::buffer

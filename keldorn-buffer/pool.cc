#include "keldorn-buffer/pool.h"

#include <utility>

namespace keldorn::buffer {

StorageResult<PageHandle> BufferPool::fetch_page(io::PageIo& io, const PageKeys& keys,
                                                 std::uint32_t page_id) {
  if (PageHandle hit = sieve_get(page_id)) return hit;
  auto loaded = checked_decode_page(io, page_id, io::page_slot_offset(page_id), keys);
  if (!loaded) return loaded;
  sieve_insert(page_id, *loaded);
  return loaded;
}

PageHandle BufferPool::sieve_get(std::uint32_t page_id) {
  std::lock_guard lock(mutex_);
  return cache_.sieve_get(page_id);
}

void BufferPool::sieve_insert(std::uint32_t page_id, PageHandle page) {
  PageHandle released;
  {
    std::lock_guard lock(mutex_);
    released = cache_.sieve_insert(page_id, std::move(page));
  }
  // The body of an evicted page is freed here, outside the lock, if this was its last
  // holder.
}

void BufferPool::sieve_remove(std::uint32_t page_id) {
  PageHandle released;
  {
    std::lock_guard lock(mutex_);
    released = cache_.sieve_remove(page_id);
  }
}

std::size_t BufferPool::len() {
  std::lock_guard lock(mutex_);
  return cache_.len();
}

}  // namespace keldorn::buffer

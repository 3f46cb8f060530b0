#include "keldorn-buffer/pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace keldorn::buffer {

namespace {

constexpr std::size_t kMaxShards = 64;
constexpr std::size_t kMinShardEntries = 64;

std::atomic<std::uint64_t> next_pool_serial{1};

// One thread's recent hits, of whichever pools it reads.
struct FrontSlot {
  std::uint64_t pool = 0;
  std::uint64_t epoch = 0;
  std::uint32_t page_id = 0;
  PageHandle page;
};
thread_local std::array<FrontSlot, BufferPool::kFrontSlots> front_slots;

// Spare control-block lines of this thread's own handles, so that filling a table slot
// costs no trip through the aligned allocator. Plain data, so it stays usable while the
// thread's other objects are destroyed; the closer empties it at thread exit, after
// which blocks go straight back to the allocator.
struct SpareLine {
  SpareLine* next;
};
constexpr std::size_t kMaxSpareLines = 2 * BufferPool::kFrontSlots;
thread_local SpareLine* spare_lines = nullptr;
thread_local std::size_t spare_line_count = 0;
thread_local bool spare_lines_closed = false;

struct SpareLineCloser {
  ~SpareLineCloser() {
    spare_lines_closed = true;
    while (SpareLine* line = spare_lines) {
      spare_lines = line->next;
      ::operator delete (line, 64, std::align_val_t{64});
    }
    spare_line_count = 0;
  }
};
thread_local SpareLineCloser spare_line_closer;

// Gives each control block of a thread's own handles whole cache lines, so that two
// threads' counts never share one. A block may be freed on another thread; it then
// joins that thread's spares.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  static constexpr bool kOneLine = sizeof(T) <= 64 && alignof(T) <= 64;
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (!kOneLine || n != 1) return static_cast<T*>(::operator new(n * sizeof(T), kLine));
    if (SpareLine* line = spare_lines) {
      spare_lines = line->next;
      --spare_line_count;
      return reinterpret_cast<T*>(line);
    }
    return static_cast<T*>(::operator new(64, kLine));
  }
  void deallocate(T* p, std::size_t n) {
    if (!kOneLine || n != 1) return ::operator delete(p, n * sizeof(T), kLine);
    if (spare_lines_closed || spare_line_count >= kMaxSpareLines) {
      return ::operator delete(p, 64, kLine);
    }
    if (spare_line_count == 0) (void)&spare_line_closer;  // its first use registers its exit
    spare_lines = ::new (static_cast<void*>(p)) SpareLine{spare_lines};
    ++spare_line_count;
  }
  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const {
    return true;
  }
};

// Two ways a set, so that two hot ids whose hashes meet do not keep evicting each other.
constexpr std::size_t kFrontWays = 2;

FrontSlot* front_set(std::uint32_t page_id) {
  constexpr std::size_t kSets = BufferPool::kFrontSlots / kFrontWays;
  static_assert(std::has_single_bit(kSets));
  constexpr int kBits = std::countr_zero(kSets);
  return &front_slots[((page_id * 0x9E3779B1u) >> (32 - kBits)) * kFrontWays];
}

std::atomic<std::size_t> next_reader_slot{0};

std::size_t reader_slot() {
  thread_local const std::size_t slot = next_reader_slot.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

std::size_t shards_for(std::size_t capacity) {
  const std::size_t wanted = capacity / kMinShardEntries;
  if (wanted <= 1) return 1;
  return std::min(kMaxShards, std::bit_floor(wanted));
}

}  // namespace

// A change to one shard: its lock, its flag raised, and no lookup left inside.
class BufferPool::ChangeGuard {
 public:
  explicit ChangeGuard(Shard& shard) : shard_(shard) {
    shard_.lock.lock();
    // Sequentially consistent on both sides: either this store is seen by a lookup's
    // check of the flag, or that lookup's count is seen by the wait below.
    shard_.changing.store(true, std::memory_order_seq_cst);
    for (ReaderSlot& slot : shard_.readers) {
      // A lookup is a few loads long, but its thread may have been preempted inside it.
      for (unsigned spins = 0; slot.count.load(std::memory_order_seq_cst) != 0; ++spins) {
        if (spins < 128) {
          pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  ~ChangeGuard() {
    shard_.changing.store(false, std::memory_order_release);
    shard_.lock.unlock();
  }
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  Shard& shard_;
};

template <typename Look>
auto BufferPool::read_shard(Shard& shard, Look look) {
  std::atomic<std::uint32_t>& count = shard.readers[reader_slot() % kReaderSlots].count;
  count.fetch_add(1, std::memory_order_seq_cst);
  if (!shard.changing.load(std::memory_order_seq_cst)) {
    auto result = look(std::as_const(shard.cache));
    count.fetch_sub(1, std::memory_order_release);
    return result;
  }
  count.fetch_sub(1, std::memory_order_release);
  std::lock_guard guard(shard.lock);
  return look(std::as_const(shard.cache));
}

BufferPool::BufferPool(std::size_t capacity)
    : capacity_(capacity),
      shard_count_(shards_for(capacity)),
      shards_(std::make_unique<Shard[]>(shard_count_)),
      serial_(next_pool_serial.fetch_add(1, std::memory_order_relaxed)) {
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
  // Read before the shard, so a removal that races with this lookup leaves a slot that
  // the next lookup no longer trusts.
  const std::uint64_t epoch = epoch_.load(std::memory_order_acquire);
  FrontSlot* set = front_set(page_id);
  for (std::size_t way = 0; way < kFrontWays; ++way) {
    const FrontSlot& slot = set[way];
    if (slot.pool == serial_ && slot.epoch == epoch && slot.page_id == page_id) return slot.page;
  }
  PageHandle hit = read_shard(shard_of(page_id),
                              [&](const SieveCache& cache) { return cache.sieve_get(page_id); });
  if (!hit) return nullptr;
  // A handle on the same body counted by this thread alone; it holds the pool's handle.
  const page::PageBody* body = hit.get();
  PageHandle local(
      body, [held = std::move(hit)](const page::PageBody*) {},
      CacheLineAllocator<page::PageBody>());
  // The newest fill goes first; the older way's page leaves the table.
  for (std::size_t way = kFrontWays - 1; way > 0; --way) set[way] = std::move(set[way - 1]);
  set[0] = FrontSlot{serial_, epoch, page_id, local};
  return local;
}

void BufferPool::sieve_insert(std::uint32_t page_id, PageHandle page) {
  PageHandle released;
  {
    Shard& shard = shard_of(page_id);
    ChangeGuard change(shard);
    released = shard.cache.sieve_insert(page_id, std::move(page));
  }
  // The body of an evicted page is freed here, outside the lock, if this was its last
  // holder.
}

void BufferPool::sieve_remove(std::uint32_t page_id) {
  PageHandle released;
  {
    Shard& shard = shard_of(page_id);
    ChangeGuard change(shard);
    released = shard.cache.sieve_remove(page_id);
  }
  // Even when the pool no longer held it, a thread's table may.
  epoch_.fetch_add(1, std::memory_order_acq_rel);
}

PageHandle BufferPool::peek(std::uint32_t page_id) {
  return read_shard(shard_of(page_id),
                    [&](const SieveCache& cache) { return cache.peek(page_id); });
}

bool BufferPool::contains(std::uint32_t page_id) {
  return read_shard(shard_of(page_id),
                    [&](const SieveCache& cache) { return cache.contains(page_id); });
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

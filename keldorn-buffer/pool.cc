#include "keldorn-buffer/pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <thread>
#include <utility>

#include "keldorn-buffer/page_pins.h"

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

void BufferPool::prefetch(std::uint32_t page_id, Prefetch step) {
  Shard& shard = shard_of(page_id);
  // The index's table is sized once, so finding its slot reads nothing a change writes.
  if (step == Prefetch::Slot) {
    shard.cache.prefetch_slot(page_id);
    return;
  }
  read_shard(shard, [&](const SieveCache& cache) {
    if (step == Prefetch::Entry) {
      cache.prefetch_entry(page_id);
    } else {
      cache.prefetch_body(page_id);
    }
    return true;
  });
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
  // Pinned while no change can take the entry away, so that the pin is listed before
  // the entry's handle can leave the cache (see retire).
  PageHandle local = read_shard(shard_of(page_id), [&](const SieveCache& cache) -> PageHandle {
    const page::PageBody* body = cache.sieve_get_body(page_id);
    return body == nullptr ? nullptr : pin_page(body);
  });
  if (!local) return nullptr;
  // The newest fill goes first; the older way's page leaves the table.
  for (std::size_t way = kFrontWays - 1; way > 0; --way) set[way] = std::move(set[way - 1]);
  set[0] = FrontSlot{serial_, epoch, page_id, local};
  return local;
}

BufferPool::~BufferPool() {
  std::vector<PageHandle> owners = std::move(retired_);
  for (std::size_t i = 0; i < shard_count_; ++i) shards_[i].cache.drain(owners);
  leave_orphans(std::move(owners));
}

void BufferPool::sieve_insert(std::uint32_t page_id, PageHandle page) {
  // A pinned handle owns nothing, so the cache cannot be its owner; its body is this
  // pool's already (cached or retired), so leaving it out loses nothing.
  if (is_pinned(page)) return;
  PageHandle released;
  {
    Shard& shard = shard_of(page_id);
    ChangeGuard change(shard);
    released = shard.cache.sieve_insert(page_id, std::move(page));
  }
  retire(std::move(released));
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
  retire(std::move(released));
}

// Every pin on the released body was listed inside a lookup that the change just made
// waited out, so the scan of drop_unpinned sees each pin that is still alive.
void BufferPool::retire(PageHandle released) {
  if (!released) return;
  std::lock_guard guard(retire_lock_);
  retired_.push_back(std::move(released));
  if (retired_.size() < scan_at_) return;
  drop_unpinned(retired_);
  // Pinned bodies stay listed; waiting for twice as many keeps the scans' cost a
  // constant share of the retirements.
  scan_at_ = std::max<std::size_t>(kMinScanAt, 2 * retired_.size());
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

// The buffer pool: cached page fetches (hits) from 1, 4 and 8 threads, on uniformly
// random cached pages and on one hot page (the root every descent reads); cold fetches
// (read, authenticate, decrypt, checksum, node check) of full leaf pages; and the SIEVE
// cache, the sharded pool and a plain LRU list on one skewed access stream, hit ratio
// included.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "keldorn-buffer/checked_decode.h"
#include "keldorn-buffer/pool.h"
#include "keldorn-buffer/sieve.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-io/memory_page_io.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/page.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace buffer_pool_bench {

using namespace keldorn;

constexpr std::uint32_t kPages = 1024;

// One xorshift64 step: the pseudo-random ids of the random-hit and stream benchmarks.
void next_random(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
}

std::array<std::uint8_t, 32> key_bytes(std::uint8_t base) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(base + i);
  return k;
}

// A leaf packed with 16-byte keys and 40-byte values, so the node check has a full page
// of cells to walk.
page::PageBody full_leaf(std::uint32_t id) {
  page::PageBody body = page::new_page(id, static_cast<std::uint16_t>(page::PageType::Leaf), 1);
  std::vector<std::uint8_t> value(40, 0x5A);
  for (std::uint32_t i = 0;; ++i) {
    const std::string key = fmt::format("key-{:012}", i);
    auto cell =
        page::encode_leaf_cell({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                               page::ValType::Inline, value);
    if (!cell || !page::append_cell(body, *cell)) break;
  }
  page::update_checksum(body);
  return body;
}

// kPages sealed leaf pages in memory, shared by every benchmark of this file.
struct Store {
  Store() : mac_state(crypto::prepare_page_mac(mac_key, 1)) {
    for (std::uint32_t id = 0; id < kPages; ++id) {
      io::PageSlot slot{};
      page::PageBody body = full_leaf(id);
      if (!crypto::encrypt_page(data_key, mac_state, id, body.bytes, slot) ||
          !io.write_page(io::page_slot_offset(id), slot)) {
        std::abort();
      }
    }
  }
  buffer::PageKeys keys() const { return buffer::PageKeys{data_key, mac_state}; }

  std::array<std::uint8_t, 32> data_key = key_bytes(0x10);
  std::array<std::uint8_t, 32> mac_key = key_bytes(0x50);
  crypto::PageMacState mac_state;
  io::MemoryPageIo io;
};

Store& store() {
  static Store s;
  return s;
}

void BM_PoolFetchHit(benchmark::State& state) {
  Store& s = store();
  static buffer::BufferPool pool(kPages);
  if (state.thread_index() == 0) {
    for (std::uint32_t id = 0; id < 256; ++id) (void)pool.fetch_page(s.io, s.keys(), id);
  }
  std::uint32_t id = static_cast<std::uint32_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    auto page = pool.fetch_page(s.io, s.keys(), id & 255);
    benchmark::DoNotOptimize(page);
    id += 7;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolFetchHit)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Every cached page equally likely, from each thread's own random stream. The pool holds
// as many entries as there are pages, but its shards split that capacity evenly while
// the ids spread over them a little unevenly, so a few pages find no room; the stream
// draws only from the pages the pool holds, so every fetch is a hit.
void BM_PoolFetchHitRandom(benchmark::State& state) {
  Store& s = store();
  static buffer::BufferPool pool(kPages);
  static std::vector<std::uint32_t> cached;
  if (state.thread_index() == 0) {
    for (std::uint32_t id = 0; id < kPages; ++id) (void)pool.fetch_page(s.io, s.keys(), id);
    cached.clear();
    for (std::uint32_t id = 0; id < kPages; ++id) {
      if (pool.contains(id)) cached.push_back(id);
    }
  }
  // Thread 0 fills the list before the start barrier, where the other threads wait.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(state.thread_index() + 1);
  for (auto _ : state) {
    next_random(x);
    auto page = pool.fetch_page(s.io, s.keys(), cached[x % cached.size()]);
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) state.counters["cached"] = static_cast<double>(cached.size());
}
BENCHMARK(BM_PoolFetchHitRandom)->Threads(1)->Threads(8)->UseRealTime();

// One page fetched by every thread, as the root of a tree is by every descent.
void BM_PoolFetchHotPage(benchmark::State& state) {
  Store& s = store();
  static buffer::BufferPool pool(kPages);
  if (state.thread_index() == 0) (void)pool.fetch_page(s.io, s.keys(), 0);
  for (auto _ : state) {
    auto page = pool.fetch_page(s.io, s.keys(), 0);
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolFetchHotPage)->Threads(1)->Threads(8)->UseRealTime();

void BM_PoolFetchCold(benchmark::State& state) {
  Store& s = store();
  std::uint32_t id = 0;
  for (auto _ : state) {
    auto page = buffer::checked_decode_page(s.io, id, io::page_slot_offset(id), s.keys());
    if (!page) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(page);
    id = (id + 1) % kPages;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(io::kPageSlotSize));
}
BENCHMARK(BM_PoolFetchCold)->Threads(1)->Threads(4)->UseRealTime();

// A plain LRU list for comparison: a hit relinks the entry to the front.
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) { index_.reserve(capacity); }

  buffer::PageHandle get(std::uint32_t id) {
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  void insert(std::uint32_t id, buffer::PageHandle page) {
    if (index_.contains(id)) return;
    if (index_.size() == capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(id, std::move(page));
    index_.emplace(id, order_.begin());
  }

 private:
  using Entry = std::pair<std::uint32_t, buffer::PageHandle>;
  std::size_t capacity_;
  std::list<Entry> order_;
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> index_;
};

// A skewed stream over 16384 ids: seven accesses in ten go to a hot set of 1600 ids,
// the rest scan through the cold ids in order. Each cache reports its hit ratio beside
// its speed.
std::vector<std::uint32_t> access_stream() {
  std::vector<std::uint32_t> ids;
  std::uint64_t x = 88172645463325252ull;
  std::uint32_t scan = 2000;
  for (int i = 0; i < 200'000; ++i) {
    next_random(x);
    if (x % 10 < 7) {
      ids.push_back(static_cast<std::uint32_t>((x >> 20) % 1600));
    } else {
      ids.push_back(scan);
      scan = scan + 1 == 16384 ? 2000 : scan + 1;
    }
  }
  return ids;
}

template <typename Get, typename Insert>
void run_stream(benchmark::State& state, Get get, Insert insert) {
  static const std::vector<std::uint32_t> ids = access_stream();
  const buffer::PageHandle page = buffer::share_page(page::PageBody{});
  std::int64_t hits = 0;
  std::int64_t accesses = 0;
  for (auto _ : state) {
    for (std::uint32_t id : ids) {
      if (get(id)) {
        ++hits;
      } else {
        insert(id, page);
      }
    }
    accesses += static_cast<std::int64_t>(ids.size());
  }
  state.SetItemsProcessed(accesses);
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(accesses);
}

void BM_SieveStream(benchmark::State& state) {
  buffer::SieveCache cache(2048);
  run_stream(
      state, [&](std::uint32_t id) { return cache.sieve_get(id); },
      [&](std::uint32_t id, const buffer::PageHandle& p) {
        benchmark::DoNotOptimize(cache.sieve_insert(id, p));
      });
}
BENCHMARK(BM_SieveStream);

// The pool's shards over the same stream, at the same total capacity.
void BM_PoolStream(benchmark::State& state) {
  buffer::BufferPool pool(2048);
  run_stream(
      state, [&](std::uint32_t id) { return pool.sieve_get(id); },
      [&](std::uint32_t id, const buffer::PageHandle& p) { pool.sieve_insert(id, p); });
  state.counters["shards"] = static_cast<double>(pool.shard_count());
}
BENCHMARK(BM_PoolStream);

void BM_LruStream(benchmark::State& state) {
  LruCache cache(2048);
  run_stream(
      state, [&](std::uint32_t id) { return cache.get(id); },
      [&](std::uint32_t id, const buffer::PageHandle& p) { cache.insert(id, p); });
}
BENCHMARK(BM_LruStream);

}  // namespace buffer_pool_bench
}  // namespace

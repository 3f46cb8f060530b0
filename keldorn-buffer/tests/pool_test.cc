#include "keldorn-buffer/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "keldorn-buffer/tests/test_store.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {
namespace {

using testing::TestStore;

// The id that TestStore wrote into the page's payload.
std::uint32_t payload_id(const page::PageBody& body) {
  auto payload = page::overflow_payload(body);
  if (!payload || payload->size() != 4) return 0xFFFFFFFF;
  const auto* p = payload->data();
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class BufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint32_t id = 0; id < 64; ++id) store_.put_page(id);
  }
  TestStore store_;
};

// Runs `read(t, stop)` on `readers` threads while `change()` runs on this one, all
// started together; `stop` is raised once `change` returns.
template <typename Read, typename Change>
void race_readers(int readers, Read read, Change change) {
  std::atomic<bool> stop{false};
  std::barrier start(readers + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      read(t, stop);
    });
  }
  start.arrive_and_wait();
  change();
  stop.store(true);
  for (auto& th : threads) th.join();
}

TEST_F(BufferPoolTest, MissLoadsAndCachesAndHitReadsNothing) {
  BufferPool pool(4);
  auto first = pool.fetch_page(store_.io(), store_.keys(), 3);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(payload_id(**first), 3u);
  EXPECT_EQ(store_.io().reads.load(), 1);
  EXPECT_EQ(pool.len(), 1u);

  auto again = pool.fetch_page(store_.io(), store_.keys(), 3);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);  // the same shared body
  EXPECT_EQ(store_.io().reads.load(), 1);
}

TEST_F(BufferPoolTest, FailedLoadCachesNothingAndIsRetried) {
  BufferPool pool(4);
  store_.io().fail_reads = true;
  auto failed = pool.fetch_page(store_.io(), store_.keys(), 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(pool.len(), 0u);

  store_.io().fail_reads = false;
  auto ok = pool.fetch_page(store_.io(), store_.keys(), 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(store_.io().reads.load(), 2);
}

TEST_F(BufferPoolTest, CheckFailurePassesThroughUncached) {
  BufferPool pool(4);
  page::PageBody wrong = TestStore::overflow_body(9);
  store_.put_raw(10, wrong);  // page 10's slot holds page 9's body
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto got = pool.fetch_page(store_.io(), store_.keys(), 10);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), StorageErrorKind::DatabaseCorrupted);
  }
  EXPECT_EQ(store_.io().reads.load(), 2);
  EXPECT_EQ(pool.len(), 0u);
}

TEST_F(BufferPoolTest, HandleStaysReadableAfterEviction) {
  BufferPool pool(1);
  auto held = pool.fetch_page(store_.io(), store_.keys(), 1);
  ASSERT_TRUE(held);
  ASSERT_TRUE(pool.fetch_page(store_.io(), store_.keys(), 2));
  EXPECT_FALSE(pool.contains(1));
  EXPECT_EQ(payload_id(**held), 1u);
  EXPECT_EQ(page::page_id(**held), 1u);
}

TEST_F(BufferPoolTest, RemoveThenInsertReplacesTheCachedCopy) {
  BufferPool pool(4);
  auto old_copy = pool.fetch_page(store_.io(), store_.keys(), 6);
  ASSERT_TRUE(old_copy);
  PageHandle fresh = share_page(TestStore::overflow_body(6));
  pool.sieve_insert(6, fresh);  // kept: the first copy stays
  EXPECT_EQ(pool.sieve_get(6), *old_copy);
  pool.sieve_remove(6);
  pool.sieve_insert(6, fresh);
  EXPECT_EQ(pool.sieve_get(6), fresh);
  EXPECT_EQ(pool.fetch_page(store_.io(), store_.keys(), 6).value(), fresh);
}

// Hits come from a table each thread keeps; a removal anywhere must reach every
// thread's table, and two pools never answer with each other's pages.
TEST_F(BufferPoolTest, RemovalsReachEveryThreadsRecentHits) {
  BufferPool pool(4);
  ASSERT_TRUE(pool.fetch_page(store_.io(), store_.keys(), 5));
  const PageHandle old_copy = pool.sieve_get(5);  // now in this thread's table too
  ASSERT_NE(old_copy, nullptr);
  std::thread([&] { EXPECT_EQ(pool.sieve_get(5), old_copy); }).join();

  pool.sieve_remove(5);
  EXPECT_EQ(pool.sieve_get(5), nullptr);
  std::thread([&] { EXPECT_EQ(pool.sieve_get(5), nullptr); }).join();

  const PageHandle fresh = share_page(TestStore::overflow_body(5));
  pool.sieve_insert(5, fresh);
  EXPECT_EQ(pool.sieve_get(5), fresh);
  std::thread([&] { EXPECT_EQ(pool.sieve_get(5), fresh); }).join();
  // The handle given out earlier still reads as the page it was.
  EXPECT_EQ(payload_id(*old_copy), 5u);

  // A page evicted from the pool is then removed: no thread may still see it.
  BufferPool small(1);
  ASSERT_TRUE(small.fetch_page(store_.io(), store_.keys(), 7));
  ASSERT_NE(small.sieve_get(7), nullptr);
  ASSERT_TRUE(small.fetch_page(store_.io(), store_.keys(), 8));  // evicts 7
  small.sieve_remove(7);
  EXPECT_EQ(small.sieve_get(7), nullptr);

  BufferPool other(4);
  EXPECT_EQ(other.sieve_get(5), nullptr);
  other.sieve_insert(5, share_page(TestStore::overflow_body(5)));
  EXPECT_NE(other.sieve_get(5), pool.sieve_get(5));
}

// Handles a thread's table gave out outlive that thread and are dropped on another,
// after the thread's own tables are gone; the bodies stay readable to the last holder.
TEST_F(BufferPoolTest, HitsOutliveTheThreadThatFetchedThem) {
  BufferPool pool(64);
  for (std::uint32_t id = 0; id < 64; ++id)
    ASSERT_TRUE(pool.fetch_page(store_.io(), store_.keys(), id));
  std::vector<PageHandle> kept;
  std::thread([&] {
    for (int round = 0; round < 3; ++round) {
      for (std::uint32_t id = 0; id < 64; ++id) kept.push_back(pool.sieve_get(id));
    }
  }).join();
  ASSERT_EQ(kept.size(), 3u * 64u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_NE(kept[i], nullptr);
    EXPECT_EQ(payload_id(*kept[i]), i % 64);
  }
  kept.clear();  // the other thread's blocks end on this one
  std::thread([&] {
    for (std::uint32_t id = 0; id < 64; ++id) {
      PageHandle again = pool.sieve_get(id);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(payload_id(*again), id);
    }
  }).join();
}

// Readers on several threads over a pool smaller than the working set: every fetch
// returns the right page, whether it hit or loaded, while entries are evicted under
// them.
TEST_F(BufferPoolTest, ConcurrentReadersAlwaysGetTheirPage) {
  BufferPool pool(16);
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::uint32_t x = 977u * (t + 1);
      std::vector<PageHandle> held;
      start.arrive_and_wait();
      for (int i = 0; i < 400; ++i) {
        x = x * 1664525u + 1013904223u;
        // Mostly a hot set of 8 pages, sometimes anything of the 64.
        const std::uint32_t id = (x >> 24) % 4 == 0 ? (x >> 8) % 64 : (x >> 8) % 8;
        auto got = pool.fetch_page(store_.io(), store_.keys(), id);
        if (!got) {
          failed.fetch_add(1);
          continue;
        }
        if (page::page_id(**got) != id || payload_id(**got) != id) wrong.fetch_add(1);
        if (i % 50 == 0) held.push_back(*got);
      }
      for (const PageHandle& h : held) {
        if (payload_id(*h) != page::page_id(*h)) wrong.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(pool.len(), 16u);
}

// Lookups take no lock: while one thread keeps removing and re-inserting pages, every
// lookup of another either misses or returns the page asked for, whole.
TEST_F(BufferPoolTest, LookupsRacingChangesSeeWholePagesOrNone) {
  BufferPool pool(256);
  std::vector<PageHandle> bodies;
  for (std::uint32_t id = 0; id < 64; ++id) {
    auto got = pool.fetch_page(store_.io(), store_.keys(), id);
    ASSERT_TRUE(got);
    bodies.push_back(*got);
  }
  std::atomic<int> wrong{0};
  race_readers(
      6,
      [&](int t, const std::atomic<bool>& stop) {
        std::uint32_t x = 7919u * (t + 1);
        while (!stop.load(std::memory_order_relaxed)) {
          x = x * 1664525u + 1013904223u;
          const std::uint32_t id = (x >> 8) % 64;
          PageHandle got = (x >> 24) % 2 == 0 ? pool.sieve_get(id) : pool.peek(id);
          if (got && (page::page_id(*got) != id || payload_id(*got) != id)) wrong.fetch_add(1);
          (void)pool.contains(id);
        }
      },
      [&] {
        for (int round = 0; round < 2000; ++round) {
          const std::uint32_t id = static_cast<std::uint32_t>(round * 37) % 64;
          pool.sieve_remove(id);
          pool.sieve_insert(id, bodies[id]);
        }
      });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(pool.len(), 64u);
}

// Threads that all miss on one page at once each return a good copy, and exactly one
// copy ends up cached.
TEST_F(BufferPoolTest, RacingMissesOnOnePageAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    BufferPool pool(4);
    constexpr int kThreads = 4;
    std::barrier start(kThreads);
    std::vector<PageHandle> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto r = pool.fetch_page(store_.io(), store_.keys(), 33);
        if (r) got[t] = *r;
      });
    }
    for (auto& th : threads) th.join();
    PageHandle cached = pool.sieve_get(33);
    ASSERT_NE(cached, nullptr);
    bool cached_is_one_of_them = false;
    for (const PageHandle& h : got) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(payload_id(*h), 33u);
      cached_is_one_of_them |= h == cached;
    }
    EXPECT_TRUE(cached_is_one_of_them);
    EXPECT_EQ(pool.len(), 1u);
  }
}

// A body the pool alone owns, which counts its own freeing.
PageHandle counted_body(std::uint32_t id, std::atomic<int>& freed) {
  return PageHandle(new page::PageBody(testing::TestStore::overflow_body(id)),
                    [&freed](const page::PageBody* body) {
                      freed.fetch_add(1);
                      delete body;
                    });
}

// Hits hand out handles that own nothing; a body the pool lets go of stays whole while
// such a handle holds it, even after eviction and later scans, and is freed once the
// last one is gone.
TEST_F(BufferPoolTest, EvictedBodiesLiveAsLongAsTheirHitsAndNoLonger) {
  BufferPool pool(1);
  std::atomic<int> freed{0};
  pool.sieve_insert(7, counted_body(7, freed));
  PageHandle held;
  // On a thread of its own, so that its table of recent hits ends with it.
  std::thread([&] { held = pool.sieve_get(7); }).join();
  ASSERT_NE(held, nullptr);
  // Every insert evicts the one before; hundreds of retirements run several scans.
  for (std::uint32_t id = 100; id < 600; ++id) pool.sieve_insert(id, share_page(page::PageBody{}));
  EXPECT_FALSE(pool.contains(7));
  EXPECT_EQ(freed.load(), 0);
  EXPECT_EQ(payload_id(*held), 7u);
  held.reset();
  for (std::uint32_t id = 600; id < 1200; ++id) {
    pool.sieve_insert(id, share_page(page::PageBody{}));
  }
  EXPECT_EQ(freed.load(), 1);
}

// A hit's handle may outlive the pool itself, and the body is freed after both.
TEST_F(BufferPoolTest, HitsOutliveThePool) {
  std::atomic<int> freed{0};
  PageHandle held;
  {
    BufferPool pool(4);
    pool.sieve_insert(3, counted_body(3, freed));
    std::thread([&] { held = pool.sieve_get(3); }).join();
    ASSERT_NE(held, nullptr);
  }
  EXPECT_EQ(freed.load(), 0);
  EXPECT_EQ(payload_id(*held), 3u);
  held.reset();
  // The next scan of any pool releases what a destroyed one left behind.
  BufferPool other(1);
  for (std::uint32_t id = 0; id < 200; ++id) other.sieve_insert(id, share_page(page::PageBody{}));
  EXPECT_EQ(freed.load(), 1);
}

// A hit's handle given back to the pool is not cached again: it owns nothing, so the
// cache could not keep its body alive.
TEST_F(BufferPoolTest, AHitsHandleIsNotCachedAsAnOwner) {
  BufferPool pool(4);
  std::atomic<int> freed{0};
  pool.sieve_insert(5, counted_body(5, freed));
  PageHandle hit = pool.sieve_get(5);
  ASSERT_NE(hit, nullptr);
  pool.sieve_remove(5);
  pool.sieve_insert(5, hit);
  EXPECT_FALSE(pool.contains(5));
  EXPECT_EQ(payload_id(*hit), 5u);
}

// Lookups racing evictions and removals of bodies the pool alone owns: every hit is
// the page asked for and stays whole while it is held (the sanitizer build reports any
// read of a freed body), and no body is freed twice or kept forever.
TEST_F(BufferPoolTest, HitsRacingEvictionNeverSeeAFreedBody) {
  std::atomic<int> freed{0};
  std::atomic<int> made{0};
  {
    BufferPool pool(32);
    std::atomic<int> wrong{0};
    race_readers(
        6,
        [&](int t, const std::atomic<bool>& stop) {
          std::uint32_t x = 104729u * (t + 1);
          std::vector<PageHandle> held(8);
          while (!stop.load(std::memory_order_relaxed)) {
            x = x * 1664525u + 1013904223u;
            const std::uint32_t id = (x >> 8) % 64;
            PageHandle got = pool.sieve_get(id);
            if (got && payload_id(*got) != id) wrong.fetch_add(1);
            // Kept a while, then checked again before being dropped.
            PageHandle& slot = held[(x >> 20) % held.size()];
            if (slot && payload_id(*slot) != page::page_id(*slot)) wrong.fetch_add(1);
            slot = std::move(got);
          }
        },
        [&] {
          for (int round = 0; round < 20000; ++round) {
            const std::uint32_t id = static_cast<std::uint32_t>(round * 37) % 64;
            if (round % 3 == 0) pool.sieve_remove(id);
            made.fetch_add(1);
            pool.sieve_insert(id, counted_body(id, freed));
          }
        });
    EXPECT_EQ(wrong.load(), 0);
  }
  // The readers' tables died with their threads; a scan releases the rest.
  BufferPool other(1);
  for (std::uint32_t id = 0; id < 200; ++id) other.sieve_insert(id, share_page(page::PageBody{}));
  EXPECT_EQ(freed.load(), made.load());
}

// The shards split the capacity between them: never more pages than the capacity, and
// all of it in use once every shard has seen enough pages. Small caches are one shard,
// which is exactly one SIEVE cache.
struct ShardCase {
  const char* name;
  std::size_t capacity;
  std::size_t shards;
};

class BufferPoolShards : public ::testing::TestWithParam<ShardCase> {};

TEST_P(BufferPoolShards, SplitTheCapacityAndFillIt) {
  const ShardCase& c = GetParam();
  BufferPool pool(c.capacity);
  EXPECT_EQ(pool.shard_count(), c.shards);
  EXPECT_EQ(pool.capacity(), c.capacity);
  const PageHandle page = share_page(page::PageBody{});
  const std::uint32_t inserts = static_cast<std::uint32_t>(8 * c.capacity);
  for (std::uint32_t id = 0; id < inserts; ++id) {
    pool.sieve_insert(id, page);
    ASSERT_LE(pool.len(), c.capacity) << "after " << id;
  }
  EXPECT_EQ(pool.len(), c.capacity);
  // The last pages inserted are cached wherever they landed.
  EXPECT_TRUE(pool.contains(inserts - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, BufferPoolShards,
    ::testing::Values(ShardCase{"One", 1, 1}, ShardCase{"Below_two_shards", 127, 1},
                      ShardCase{"Two_shards", 128, 2}, ShardCase{"Uneven_split", 1001, 8},
                      ShardCase{"Most_shards", 4096, 64}, ShardCase{"Capped", 20000, 64}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::buffer

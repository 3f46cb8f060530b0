// A randomised model check of the pending-free hand-over: thousands of commits that
// take and release pages while snapshots open and close, with reopens in between.
// After every commit each page below the high-water mark is in exactly one place (a
// live tree, a list page of the chain, or a record), the free list holds only ready
// records that no open snapshot can still see, each once, and the chain read back
// from the list pages is the one the commit computed.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "keldorn-txn/tests/hand_over_history.h"

namespace keldorn::txn {
namespace {

using testing::Commits;

void expect_accounting(const Commits& c, const std::set<std::uint32_t>& live,
                       const std::map<std::uint64_t, int>& snapshots) {
  std::set<std::uint32_t> list_pages;
  for (const auto& lp : c.index().chain()) list_pages.insert(lp.id);
  for (std::uint32_t p = 0; p < c.slot().high_water; ++p) {
    const int places =
        int(live.contains(p)) + int(list_pages.contains(p)) + int(c.index().is_recorded(p));
    ASSERT_EQ(places, 1) << "page " << p;
  }
  std::set<std::uint32_t> seen;
  const std::uint64_t oldest = snapshots.empty() ? kNoReader : snapshots.begin()->first;
  for (std::uint32_t p : c.free_ids()) {
    ASSERT_TRUE(seen.insert(p).second) << "page " << p << " is on the free list twice";
    auto freed_by = c.index().ready_txn(p);
    ASSERT_TRUE(freed_by) << "free page " << p << " is not a ready record";
    ASSERT_LE(*freed_by, oldest) << "free page " << p << " is seen by a snapshot";
  }
  auto loaded = c.reload();
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->chain(), c.index().chain());
}

TEST(PendingFreeModel, NoPageIsHandedOutTwiceOrLost) {
  std::mt19937 rng(20261215);
  auto below = [&](std::uint32_t n) { return n == 0 ? 0u : static_cast<std::uint32_t>(rng() % n); };
  constexpr std::uint32_t kStart = 16;
  Commits c(kStart);
  std::set<std::uint32_t> live;
  for (std::uint32_t p = 0; p < kStart; ++p) live.insert(p);
  std::map<std::uint64_t, int> snapshots;  // commit txn -> open snapshots of it

  std::uint64_t txn = 1;
  std::set<ChainWay> ways;
  std::size_t longest_chain = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (below(4) == 0) ++snapshots[c.slot().txn_id];
    if (!snapshots.empty() && below(3) == 0) {
      auto it = std::next(snapshots.begin(), below(static_cast<std::uint32_t>(snapshots.size())));
      if (--it->second == 0) snapshots.erase(it);
    }
    const std::uint64_t oldest = snapshots.empty() ? kNoReader : snapshots.begin()->first;

    auto alloc = c.begin();
    // Bursts now and then, so chains of several list pages and every way show up.
    const std::uint32_t burst = below(40) == 0 ? 400 : 6;
    const auto taken = Commits::take(alloc, below(burst));
    std::set<std::uint32_t> fresh;
    for (std::uint32_t p : taken) {
      ASSERT_FALSE(live.contains(p)) << "page " << p << " handed out while in use";
      ASSERT_TRUE(fresh.insert(p).second) << "page " << p << " handed out twice";
    }
    std::vector<std::uint32_t> released;
    std::vector<std::uint32_t> pool(live.begin(), live.end());
    std::shuffle(pool.begin(), pool.end(), rng);
    const std::uint32_t n = std::min<std::uint32_t>(
        below(burst), pool.size() > 4 ? static_cast<std::uint32_t>(pool.size() - 4) : 0);
    released.assign(pool.begin(), pool.begin() + n);
    if (!taken.empty() && below(4) == 0) released.push_back(taken.front());  // taken and dropped

    auto r = c.commit(++txn, alloc, released, oldest);
    ASSERT_TRUE(r) << r.error().message();
    ways.insert(r->way);
    longest_chain = std::max(longest_chain, c.index().chain().size());
    for (std::uint32_t p : released) {
      live.erase(p);
      fresh.erase(p);
    }
    live.insert(fresh.begin(), fresh.end());
    expect_accounting(c, live, snapshots);

    if (round % 97 == 96) {
      // A reopen: snapshots end, the chain is read from the file, the free list is
      // empty until the next commit has applied readiness again.
      snapshots.clear();
      c.reopen();
      expect_accounting(c, live, snapshots);
    }
  }
  EXPECT_EQ(ways.size(), 3u) << "every way taken";
  EXPECT_GE(longest_chain, 2u);
}

}  // namespace
}  // namespace keldorn::txn

/*
 * Runs one check over three erasing calls on a plaintext and an encrypted region, six runs in all.
 * Lambdas give the calls one signature, so a single test body serves them. The body plants a
 * watched state in the region's cache, erases the stored atom, then reads what the watcher noted
 * in a local optional.
 */
#include "keldorn-mem/writes/atom_erasure.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "keldorn-mem/engine/engine_locks.h"
#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/engine/tests/watched_cache_state.h"
#include "keldorn-mem/writes/evict.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-mem/writes/forget_dependents.h"

namespace keldorn::mem {
namespace {

struct ErasureCall {
  std::string_view name;
  // Erases `id` of the region `name`; true on success.
  std::function<bool(MemoryEngine&, std::string_view, std::int64_t)> erase;
};

// GoogleTest finds this by argument-dependent lookup and shows the call's name for a parameter.
void PrintTo(const ErasureCall& call, std::ostream* out) {
  *out << call.name;
}

const ErasureCall kCalls[] = {
    {"Forget",
     [](MemoryEngine& engine, std::string_view name, std::int64_t id) {
       const std::int64_t ids[] = {id};
       return forget(engine, name, ids, false, nullptr).has_value();
     }},
    {"Evict",
     [](MemoryEngine& engine, std::string_view name, std::int64_t) {
       // The id goes unused: the test stores a single atom, so emptying the region erases it.
       return evict(engine, name, PurgeRegionPolicy{}, nullptr).has_value();
     }},
    {"ForgetWithDependents",
     [](MemoryEngine& engine, std::string_view name, std::int64_t id) {
       const std::int64_t ids[] = {id};
       return forget_with_dependents(engine, name, ids, false, nullptr).has_value();
     }},
};

class AtomErasureTest : public testing::OpsTest,
                        public ::testing::WithParamInterface<std::tuple<ErasureCall, bool>> {
 protected:
  void SetUp() override { open_region(std::get<1>(GetParam())); }
};

// The region's cached state goes with every erasure, and its release waits until the
// engine's locks are let go, whichever caller took the road and whatever the kind.
TEST_P(AtomErasureTest, CachedStateIsReleasedAfterTheLocks) {
  const std::int64_t id = store_one("a");
  std::optional<bool> released_unlocked;
  const Region r = region();
  {
    // The guard ends with this block, so the erase below does not run while the test holds the
    // cache's lock.
    std::unique_lock guard(r.sealed_cache->lock);
    r.sealed_cache->state =
        std::make_unique<testing::WatchedState>(engine_locks(*db), released_unlocked);
  }
  ASSERT_TRUE(std::get<0>(GetParam()).erase(*engine, name, id));
  EXPECT_TRUE(stored_ids().empty());
  {
    std::shared_lock read(r.sealed_cache->lock);
    // Null shows only that the state left the cache; the optional tells whether it was released,
    // and when.
    EXPECT_EQ(r.sealed_cache->state, nullptr);
  }
  ASSERT_TRUE(released_unlocked.has_value()) << "the cached state is still held";
  EXPECT_TRUE(*released_unlocked) << "the cached state was released under the engine's locks";
}

INSTANTIATE_TEST_SUITE_P(Callers, AtomErasureTest,
                         ::testing::Combine(::testing::ValuesIn(kCalls), ::testing::Bool()),
                         [](const auto& info) {
                           // Names must be unique and free of spaces: {"Evict", false} becomes
                           // EvictPlaintext.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Encrypted" : "Plaintext");
                         });

}  // namespace
}  // namespace keldorn::mem

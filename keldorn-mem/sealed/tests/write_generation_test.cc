/*
 * Drives bump_write_generation through a table of cached states and checks the three things it may
 * touch: the engine's write counter, the state's presence and the state's stamp with its table
 * identity. Each case plants a state in the region's sealed cache, bumps once and compares with
 * the counter read just before. One encrypted and one plaintext region are opened first, because
 * only the encrypted one takes part in the counting.
 */
#include "keldorn-mem/sealed/write_generation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/tests/counting_embedder.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"

namespace keldorn::mem {
namespace {

using WriteGenerationTest = testing::EngineTest;

// Recall reuses a cached sealed state only while its stamp is the write counter: a write
// must carry forward the state built at the old count, and only that one, or recall
// either serves a state that misses the write or rebuilds one it could have kept.
TEST_F(WriteGenerationTest, RestampsOnlyTheStateBuiltAtTheOldCount) {
  start();
  auto embedder = std::make_shared<testing::CountingEmbedder>(8);
  ASSERT_TRUE(open_encrypted_region(*engine, "vault", embedder).has_value());
  ASSERT_TRUE(open_plaintext_region(*engine, "notes", embedder).has_value());
  enum class Cached { kNone, kAtCount, kStale };
  struct Case {
    std::string_view name;
    std::string_view region;
    Cached cached;
    bool table_readable;
    // How far the counter must move: 0 for the plaintext region and 1 for the encrypted one, even
    // when no state is cached or the table cannot be read.
    std::uint64_t counter_step;
    // Whether a state is still cached afterwards. A current state is dropped when its table cannot
    // be read, since there is then no identity to stamp it with.
    bool kept;
    bool restamped;
  };
  const Case cases[] = {
      {"plaintext region", "notes", Cached::kAtCount, true, 0, true, false},
      {"no cached state", "vault", Cached::kNone, true, 1, false, false},
      {"state at the count", "vault", Cached::kAtCount, true, 1, true, true},
      {"stale state", "vault", Cached::kStale, true, 1, true, false},
      {"state at the count, table unreadable", "vault", Cached::kAtCount, false, 1, false, false},
  };
  // A placeholder identity that the real table must not have, so that a changed table field proves
  // the bump wrote it.
  constexpr AtomsTableIdentity kBuiltOver{0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = lookup_region(*engine, c.region);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    Region region = *found;
    // Points this case's copy of the region at a missing table, so later cases, which look the
    // region up again, keep the real name.
    if (!c.table_readable) region.atoms_table = "memory_atoms_gone";
    const std::uint64_t before = engine->locks().write_counter.load();
    // With the counter at 10, a current state gets stamp 10 and a stale one 13. After the bump the
    // counter is 11; the current state must read 11 and the stale one still 13.
    const std::uint64_t stamp = c.cached == Cached::kStale ? before + 3 : before;
    // Cleared in each case, so that a state left by an earlier one cannot pass for the one under
    // test.
    region.sealed_cache->state.reset();
    if (c.cached != Cached::kNone) {
      region.sealed_cache->state = std::make_unique<SealedCacheState>();
      region.sealed_cache->state->write_stamp = stamp;
      region.sealed_cache->state->table = kBuiltOver;
    }

    bump_write_generation(*engine, region);

    EXPECT_EQ(engine->locks().write_counter.load(), before + c.counter_step);
    const auto& state = region.sealed_cache->state;
    ASSERT_EQ(state != nullptr, c.kept);
    if (state == nullptr) continue;
    if (c.restamped) {
      auto identity = require_atoms_table(*db, region.atoms_table);
      ASSERT_TRUE(identity.has_value()) << identity.error().message();
      // Guards the comparison below: if the real identity equalled the placeholder, an untouched
      // state would pass as restamped.
      ASSERT_NE(*identity, kBuiltOver);
      EXPECT_EQ(state->write_stamp, before + 1);
      EXPECT_EQ(state->table, *identity);
    } else {
      EXPECT_EQ(state->write_stamp, stamp);
      EXPECT_EQ(state->table, kBuiltOver);
    }
  }
}

}  // namespace
}  // namespace keldorn::mem

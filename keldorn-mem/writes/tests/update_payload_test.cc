/*
 * Runs update_payload against an engine with a database and reads the outcome back through
 * fetch_atoms and SQL. The parameterised tests run once per region kind through the helpers of a
 * shared fixture; the last two each open the one kind whose details they check. A test stores its
 * atoms first, updates them by id, then compares both what must change and what must stay.
 */
#include "keldorn-mem/writes/update_payload.h"

#include <gtest/gtest.h>

#include <optional>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/engine/tests/watched_cache_state.h"
#include "keldorn-mem/reads/fetch.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;

class UpdatePayloadTest : public BothKindsTest {
 protected:
  // The region name is given in capitals while the refusal message below says 'notes', so each
  // call also exercises the folding of the name. The payload has to be valid JSON, since the parse
  // result is dereferenced here.
  MemoryResult<bool> update(std::int64_t id, std::string_view payload) {
    return update_payload(*engine, "NOTES", id, *read_engine_json(payload));
  }
  std::string payload_of(std::int64_t id) {
    // Asking for one atom after id - 1 yields the atom itself when it is present: for id 5, the
    // first one after 4.
    auto hits = fetch_atoms(*engine, name, {.after_id = id - 1, .limit = 1});
    EXPECT_TRUE(hits.has_value() && hits->size() == 1u);
    return hits && !hits->empty() ? compact_json(hits->front().content().payload) : "";
  }
};

TEST_P(UpdatePayloadTest, ReplacesThePayloadAndReportsWhetherItChanged) {
  auto id = store_one("the text", R"({"a":1,"b":[1,2]})");
  // The key columns of an encrypted atom: the key is kept, only the sealed value changes.
  const std::string key_columns =
      fmt::format("SELECT {} FROM {} WHERE id = {}", encrypted() ? "key_slot, key_gen" : "id",
                  region().atoms_table, id);
  auto before = row_texts(key_columns);
  // The same members in another order count as an equal payload, so no change is reported.
  auto same = update(id, R"({"b":[1,2],"a":1})");
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_FALSE(*same);
  auto changed = update(id, R"({"a":2})");
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(payload_of(id), R"({"a":2})");
  auto hits = fetch_atoms(*engine, name, {.limit = 1});
  EXPECT_EQ(hits->front().content().text, "the text");
  EXPECT_EQ(row_texts(key_columns), before);
}

TEST_P(UpdatePayloadTest, OnlyALiveMutableAtomOfTheRegionIsUpdated) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b")});
  set_column(ids[0], "immutable = 1");
  // The update reads the clock after this line, so the expiry is already reached when the atom is
  // checked. Immutable, expired and unknown atoms are all refused with the same message.
  set_time(ids[1], "expires_at", now_micros());
  for (std::int64_t id : {ids[0], ids[1], std::int64_t{777}}) {
    auto refused = update(id, R"({"x":1})");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              fmt::format("atom {} is not live and mutable in region 'notes'", id));
  }
}

// The resealed payload makes the region's cached sealed state stale: it goes, and its
// release waits until the engine's locks are let go.
TEST_P(UpdatePayloadTest, TheCachedSealedStateIsReleasedAfterTheLocks) {
  if (!encrypted()) GTEST_SKIP() << "a plaintext region keeps no sealed state";
  const std::int64_t id = store_one("the text", R"({"a":1})");
  // Empty as long as the watched state lives. The checks at the end thus tell a state still held
  // (empty) from one released under the locks (false) or after them (true).
  std::optional<bool> released_unlocked;
  const Region r = region();
  {
    std::unique_lock guard(r.sealed_cache->lock);
    r.sealed_cache->state =
        std::make_unique<testing::WatchedState>(engine_locks(*db), released_unlocked);
  }
  auto changed = update(id, R"({"a":2})");
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_TRUE(*changed);
  ASSERT_TRUE(released_unlocked.has_value()) << "the cached state is still held";
  EXPECT_TRUE(*released_unlocked) << "the cached state was released under the engine's locks";
}

INSTANTIATE_TEST_SUITE_P(Regions, UpdatePayloadTest, ::testing::Bool(), testing::region_kind_name);

class UpdateOneKindTest : public testing::OpsTest {};

TEST_F(UpdateOneKindTest, PlaintextUpdateComparesAsTheColumnStoresIt) {
  open_region(false);
  auto id = store_one("t", R"({"p":0.1})");
  // 0.10 and 0.1 are different JSON text but the same number, so the update finds nothing to
  // change.
  auto same = update_payload(*engine, name, id, *read_engine_json(R"({"p":0.10})"));
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_FALSE(*same);
}

TEST_F(UpdateOneKindTest, EncryptedUpdateDropsTheSegmentAndTheCachedState) {
  open_region(true);
  auto id = store_one("t", R"({"p":1})");
  Region r = region();
  {
    std::unique_lock guard(r.sealed_cache->lock);
    r.sealed_cache->state = std::make_unique<SealedCacheState>();
  }
  const std::uint64_t counter = engine->locks().write_counter.load();
  // Plants segment rows under the region's id so that their removal can be seen; only the keys are
  // looked for afterwards, not the values.
  exec(
      fmt::format("INSERT INTO memory_meta (key, value) VALUES ('annseg_{}:slot', 0), "
                  "('annseg_{}:gen', 1), ('annseg_{}:id', 555)",
                  r.region_id, r.region_id, r.region_id));
  auto changed = update_payload(*engine, name, id, *read_engine_json(R"({"p":2})"));
  ASSERT_TRUE(changed.has_value()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(r.sealed_cache->state, nullptr);
  EXPECT_GT(engine->locks().write_counter.load(), counter);
  EXPECT_TRUE(rows("SELECT key FROM memory_meta WHERE key LIKE 'annseg_%'").empty());
}

}  // namespace
}  // namespace keldorn::mem

/*
 * Checks region eviction at two levels: plain tests call the policy check and the LRU count
 * directly, while the EvictTest cases store atoms, force their columns and run policies against an
 * engine. Those cases go through run(), then compare the ids still stored, so they catch both a
 * wrong count and a wrong choice of atom. Evictions within a test are cumulative: each starts from
 * what the last one left, and reordering them changes the expected numbers.
 */
#include "keldorn-mem/writes/evict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "keldorn-mem/engine/tests/ops_fixture.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;

TEST(EvictPolicyCheck, RefusesEachPolicysBadNumbers) {
  // NaN compares false with everything, so a plain range test such as x <= 0 || x > 1 would let it
  // through.
  const float nan = std::nanf("");
  struct Case {
    EvictPolicy policy;
    std::string_view error;  // empty: accepted
  };
  // Messages are compared whole, so rewording one in the policy check means changing it here too.
  const std::string_view lru = "LRU keep fraction must be finite and in (0, 1]";
  const std::string_view low =
      "low-importance eviction thresholds must be finite and confidence must be between 0 and 1";
  // Values sit on and just past the limits: keep fraction 1.0 passes and 1.01 fails. The score
  // threshold need only be finite, so -5 passes.
  const Case cases[] = {
      {StalePolicy{1}, ""},
      {StalePolicy{0}, "stale eviction age must be greater than zero"},
      {LruPolicy{1.0f}, ""},
      {LruPolicy{0.0f}, lru},
      {LruPolicy{-0.5f}, lru},
      {LruPolicy{nan}, lru},
      {LruPolicy{1.01f}, lru},
      {LowImportancePolicy{-5.0f, 1.0f}, ""},
      {LowImportancePolicy{0.5f, 1.5f}, low},
      {LowImportancePolicy{0.5f, nan}, low},
      {LowImportancePolicy{std::numeric_limits<float>::infinity(), 0.5f}, low},
      {ExpiredPolicy{}, ""},
      {PurgeRegionPolicy{}, ""},
  };
  for (const auto& c : cases) {
    auto checked = check_evict_policy(c.policy);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
    } else {
      // ASSERT leaves the test here, because the next line reads an error that an accepted policy
      // does not have.
      ASSERT_FALSE(checked.has_value()) << c.error;
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

TEST(EvictPolicyCheck, LruCountIsTheSinglePrecisionFloor) {
  EXPECT_EQ(lru_evict_count(3, 0.5f), 1);
  EXPECT_EQ(lru_evict_count(3, 1.0f), 0);
  // In float, 1 - 0.3f is about 0.69999999 and ten times that rounds to 7 before the floor; in
  // double it would stay just below 7 and give 6.
  EXPECT_EQ(lru_evict_count(10, 0.3f), 7);
  EXPECT_EQ(lru_evict_count(-4, 0.5f), 0);
  // As a float this count rounds up to 2^63, one past the largest int64, so the result has to
  // saturate instead of being cast back.
  EXPECT_EQ(lru_evict_count(std::numeric_limits<std::int64_t>::max(), 0.0f),
            std::numeric_limits<std::int64_t>::max());
}

class EvictTest : public BothKindsTest {
 protected:
  // A failed eviction is recorded as a test failure and yields 0, so a caller expecting 0 still
  // fails.
  std::uint64_t run(const EvictPolicy& policy) {
    auto removed = evict(*engine, name, policy, nullptr);
    EXPECT_TRUE(removed.has_value()) << removed.error().message();
    return removed.value_or(0);
  }
};

TEST_P(EvictTest, EachPolicySelectsItsAtoms) {
  const std::int64_t now = now_micros();
  auto ids = store({testing::test_atom("old", R"({"tag":"x"})"), testing::test_atom("new"),
                    testing::test_atom("expired", R"({"tag":"x","n":2.50})"),
                    testing::test_atom("pinned down", R"({"tag":"x"})")});
  // 10,000 seconds old in microseconds, twice the 5,000-second age given to StalePolicy below.
  set_time(ids[0], "created_at", now - 10'000'000'000);
  set_time(ids[2], "expires_at", now - 1);
  set_column(ids[3], "immutable = 1");
  set_column(ids[1], "score = 0.1, confidence = 0.2");

  // The stored 2.50 matches 2.5, so numbers compare by value, not by their text.
  EXPECT_EQ(run(PredicateMatchPolicy{*read_engine_json(R"({"n":2.5})")}), 1u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[0], ids[1], ids[3]}));
  EXPECT_EQ(run(StalePolicy{5'000'000'000}), 1u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[1], ids[3]}));
  // The one expired atom already went with the predicate above, leaving nothing to remove.
  EXPECT_EQ(run(ExpiredPolicy{}), 0u);
  EXPECT_EQ(run(LowImportancePolicy{0.2f, 0.5f}), 1u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[3]}));
  // The pinned atom matches the tag but is immutable, so it stays; only the purge below takes it.
  EXPECT_EQ(run(PredicateMatchPolicy{*read_engine_json(R"({"tag":"x"})")}), 0u);
  EXPECT_EQ(run(PurgeRegionPolicy{}), 1u);
  EXPECT_TRUE(stored_ids().empty());
}

TEST_P(EvictTest, LruRemovesTheOldestAccessThenTheLeastUsedThenTheSmallestId) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b"), testing::test_atom("c"),
                    testing::test_atom("d")});
  set_time(ids[0], "accessed_at", 100);
  set_column(ids[0], "access_count = 5");
  set_time(ids[1], "accessed_at", 100);
  set_column(ids[1], "access_count = 2");
  set_time(ids[2], "accessed_at", 100);
  set_column(ids[2], "access_count = 2");
  set_time(ids[3], "accessed_at", 50);
  set_column(ids[3], "access_count = 9");
  // An access recorded in memory since the engine opened makes d recent.
  engine->with_access_records([&](AccessRecords& records) {
    // Without this record d's stored time of 50 would make it the first to go.
    records[region().region_id][ids[3]] = AccessRecord{now_micros(), 1};
  });
  // b and c go: they tie with a on time 100 but have 2 accesses against its 5.
  EXPECT_EQ(run(LruPolicy{0.5f}), 2u);  // floor(4 x 0.5)
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[0], ids[3]}));
  EXPECT_EQ(run(LruPolicy{1.0f}), 0u);
  EXPECT_EQ(run(LruPolicy{0.5f}), 1u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[3]}));
}

TEST_P(EvictTest, StaleSkipsAtomsWithAnAccessRecord) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b")});
  engine->with_access_records([&](AccessRecords& records) {
    records[region().region_id][ids[0]] = AccessRecord{now_micros(), 1};
  });
  // Both atoms are now far older than the one-microsecond limit, so only the access record can
  // spare the first.
  for (auto id : ids) set_time(id, "created_at", 0);
  EXPECT_EQ(run(StalePolicy{1}), 1u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[0]}));
}

// The evicted atoms' ids stand for their rows in every dependent delete: each dependent
// row naming an evicted atom goes, and none naming a kept one.
TEST_P(EvictTest, EvictedAtomsTakeEveryRowNamingThem) {
  auto ids = store({testing::test_atom("gone"), testing::test_atom("kept")});
  set_column(ids[1], "immutable = 1");
  for (auto [src, dst] : {std::pair{ids[0], ids[1]}, std::pair{ids[1], ids[0]}}) {
    exec(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ({}, {}, 'causes')",
                     src, dst));
    exec(fmt::format("INSERT INTO memory_similarity_edges (src_id, dst_id) VALUES ({}, {})", src,
                     dst));
  }
  // A self-edge on the kept atom is the one edge that does not name the evicted atom, so it must
  // survive.
  exec(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ({0}, {0}, 'refines')",
                   ids[1]));
  for (auto id : ids) {
    exec(fmt::format(
        "INSERT INTO memory_similarity_policies (region_id, src_id, neighbors, max_distance, "
        "kinds) VALUES ({}, {}, 3, 0.5, CAST('[]' AS JSONB))",
        region().region_id, id));
    exec(
        fmt::format("INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, "
                    "atom_id) VALUES ({}, 'fact', 'k{}', 'r', {})",
                    region().region_id, id, id));
  }
  // The empty predicate matches both atoms, and the immutable flag alone keeps the second.
  EXPECT_EQ(run(PredicateMatchPolicy{*read_engine_json("{}")}), 1u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[1]}));
  const std::string kept = fmt::format("Integer({})", ids[1]);
  EXPECT_EQ(row_texts("SELECT src_id FROM memory_edges"), (std::vector<std::string>{kept}));
  EXPECT_TRUE(rows("SELECT src_id FROM memory_similarity_edges").empty());
  EXPECT_EQ(row_texts("SELECT src_id FROM memory_similarity_policies"),
            (std::vector<std::string>{kept}));
  EXPECT_EQ(row_texts("SELECT atom_id FROM memory_idempotency"), (std::vector<std::string>{kept}));
}

// Bool() runs every EvictTest case twice, once for each region kind.
INSTANTIATE_TEST_SUITE_P(Regions, EvictTest, ::testing::Bool(), testing::region_kind_name);

}  // namespace
}  // namespace keldorn::mem

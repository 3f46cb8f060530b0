/*
 * Runs evolve on stored atoms, in an encrypted and in a plaintext region. An evolve looks for the
 * source's neighbours, replaces the similar_to edges its earlier runs made, and stores its policy
 * and a new score; the tests read these back with SQL. The fixture places five atoms at known
 * cosine distances from the source, so edges and weights can be worked out by hand. One test hands
 * evolve_atom its edges directly to reach the refusals of the write. A second fixture covers
 * read_atom_stats, which reads the embedding, access count and creation time of a live atom.
 */
#include "keldorn-mem/writes/evolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/engine/tests/watched_cache_state.h"
#include "keldorn-mem/recall/recall.h"
#include "keldorn-mem/writes/edge_upsert.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;

// In microseconds, like created_at and now_micros.
constexpr std::int64_t kDay = 86'400'000'000LL;

// Unit vectors in the first two axes: the cosine distance from (1, 0) is 1 - x.
std::vector<float> unit(float x, float y) {
  // Nothing is normalised here: callers pass x and y with x² + y² = 1, such as 0.8 and 0.6, or the
  // distances in the tests no longer hold.
  std::vector<float> v(8, 0.0f);
  v[0] = x;
  v[1] = y;
  return v;
}

// The Bool parameter of the suite picks the kind of region, which encrypted() reports. The helpers
// read the tables directly, so a test sees what was stored and not just what evolve returned.
class EvolveTest : public BothKindsTest {
 protected:
  // Source (1, 0); near at distance 0.2; mid at 0.4; far at 1.0; opposite at 2.0.
  std::int64_t source = 0, near = 0, mid = 0, far = 0, opposite = 0;

  void SetUp() override {
    BothKindsTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // atoms would be stored through a fixture that is not ready.
    if (HasFatalFailure()) return;
    std::vector<AtomInput> atoms;
    for (auto [x, y] : {std::pair(1.0f, 0.0f), std::pair(0.8f, 0.6f), std::pair(0.6f, 0.8f),
                        std::pair(0.0f, 1.0f), std::pair(-1.0f, 0.0f)}) {
      AtomInput atom = testing::test_atom(fmt::format("atom at {} {}", x, y));
      atom.embedding = unit(x, y);
      atoms.push_back(std::move(atom));
    }
    // The assignments below rely on ids coming back in the order of the input, and on ids that
    // rise in that order, because the queries sort by dst_id and the expected lists are written
    // near, mid, far, opposite.
    auto ids = store(std::move(atoms));
    ASSERT_EQ(ids.size(), 5u);
    source = ids[0], near = ids[1], mid = ids[2], far = ids[3], opposite = ids[4];
  }

  // The region is given as "NOTES" although messages call it 'notes', so these runs also depend on
  // a name lookup that ignores case.
  MemoryResult<EvolveOutcome> run(std::int64_t id, std::uint64_t neighbors, float max_distance) {
    return evolve(*engine, "NOTES", id, neighbors, max_distance);
  }
  // (dst, weight) of the similar_to edges from `src`, by dst.
  std::vector<std::pair<std::int64_t, double>> similar_edges(std::int64_t src) {
    // Reads memory_edges, so it also returns similar_to edges that upsert_edge made.
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& row : rows(fmt::format("SELECT dst_id, weight FROM memory_edges WHERE "
                                            "src_id = {} AND kind = 'similar_to' ORDER BY dst_id",
                                            src))) {
      out.emplace_back(row[0].as_integer(), row[1].as_real());
    }
    return out;
  }
  // The destinations evolve has recorded as its own. An edge from upsert_edge shows up in
  // similar_edges but not here, and that difference decides what a later evolve may remove.
  std::vector<std::int64_t> owned(std::int64_t src) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows(fmt::format(
             "SELECT dst_id FROM memory_similarity_edges WHERE src_id = {} ORDER BY dst_id",
             src))) {
      out.push_back(row[0].as_integer());
    }
    return out;
  }
  // One text per policy row with the columns joined by " | ", so an atom without a stored policy
  // gives an empty list.
  std::vector<std::string> policy(std::int64_t src) {
    return row_texts(fmt::format(
        "SELECT neighbors, max_distance, CAST(kinds AS TEXT) FROM memory_similarity_policies "
        "WHERE src_id = {}",
        src));
  }
  // Returns -1 when the row is not found, a value no evolved score takes: the score is a positive
  // sum scaled by a positive decay.
  double score(std::int64_t id) {
    auto found = rows(fmt::format("SELECT score FROM {} WHERE id = {}", region().atoms_table, id));
    return found.size() == 1 ? found[0][0].as_real() : -1.0;
  }
};

TEST_P(EvolveTest, LinksTheNeighboursWithinTheDistanceWeightedByCloseness) {
  // Near at 0.2 and mid at 0.4 lie within 0.5; far at 1.0 does not.
  auto evolved = run(source, 5, 0.5f);
  ASSERT_TRUE(evolved.has_value()) << evolved.error().message();
  EXPECT_EQ(evolved->links_added, 2u);
  auto edges = similar_edges(source);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].first, near);
  EXPECT_NEAR(edges[0].second, 1.0 / 1.2, 1e-5);
  EXPECT_EQ(edges[1].first, mid);
  EXPECT_NEAR(edges[1].second, 1.0 / 1.4, 1e-5);
  EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near, mid}));
  EXPECT_EQ(policy(source), (std::vector<std::string>{"Integer(5) | Real(0.5) | Text('[]')"}));
  // Created a moment ago, never accessed.
  EXPECT_LE(evolved->importance, 1.0f);
  // With a half-life of 30 days, the score falls to 0.9999 after roughly six minutes, so this
  // bound leaves ample time between storing the atom and evolving it.
  EXPECT_GT(evolved->importance, 0.9999f);
  // Exact equality works because a float widens to a double without rounding.
  EXPECT_EQ(score(source), static_cast<double>(evolved->importance));
  // The edges run from the source only; a neighbour gets no edge back.
  EXPECT_TRUE(similar_edges(near).empty());
}

TEST_P(EvolveTest, KeepsOnlyTheNearestNeighboursAndNeverTheSource) {
  // The distance 3.0 lies above the largest cosine distance, 2.0, so here only the neighbour count
  // limits the result.
  auto one = run(source, 1, 3.0f);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(one->links_added, 1u);
  EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near}));
  // Only the source lies at distance 0; it is never its own neighbour.
  auto zero = run(source, 5, 0.0f);
  ASSERT_TRUE(zero.has_value()) << zero.error().message();
  EXPECT_EQ(zero->links_added, 0u);
  EXPECT_TRUE(similar_edges(source).empty());
  // Asking for 100 with five atoms stored links the four others. The count is an upper bound, not
  // a demand.
  auto all = run(source, 100, 3.0f);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->links_added, 4u);
  EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near, mid, far, opposite}));
}

TEST_P(EvolveTest, DistanceZeroLinksATwinWithWeightOne) {
  AtomInput twin = testing::test_atom("twin");
  twin.embedding = unit(1.0f, 0.0f);
  const std::int64_t twin_id = store({std::move(twin)}).front();
  auto evolved = run(source, 5, 0.0f);
  ASSERT_TRUE(evolved.has_value()) << evolved.error().message();
  EXPECT_EQ(evolved->links_added, 1u);
  // The source is left out by its id and not by its distance, so a twin at distance 0 is still
  // linked, with weight 1 / (1 + 0).
  EXPECT_EQ(similar_edges(source), (std::vector<std::pair<std::int64_t, double>>{{twin_id, 1.0}}));
}

TEST_P(EvolveTest, ReplacesOnlyTheEdgesItsEarlierEvolvesMade) {
  ASSERT_TRUE(run(source, 5, 0.5f).has_value());
  // A similar_to edge the linker made, to a neighbour out of range, and one of another atom.
  {
    auto conn = connect();
    // These two edges go into memory_edges without being recorded as evolve's own, so they must
    // outlive the evolves below.
    ASSERT_TRUE(upsert_edge(*conn, source, far, EdgeKind::SimilarTo, 0.25f, nullptr));
    ASSERT_TRUE(upsert_edge(*conn, near, mid, EdgeKind::SimilarTo, 0.75f, nullptr));
  }
  // Repeating the same evolve replaces its two edges, so the count is 2 again and no duplicates
  // appear.
  auto again = run(source, 5, 0.5f);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->links_added, 2u);
  auto narrower = run(source, 1, 0.5f);
  ASSERT_TRUE(narrower.has_value()) << narrower.error().message();
  EXPECT_EQ(narrower->links_added, 1u);
  EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near}));
  auto edges = similar_edges(source);
  // Near comes from the narrower evolve and far from upsert_edge. The edge to mid is gone because
  // an earlier evolve owned it and this one did not choose it.
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].first, near);
  EXPECT_EQ(edges[1], std::pair(far, 0.25));
  EXPECT_EQ(similar_edges(near), (std::vector<std::pair<std::int64_t, double>>{{mid, 0.75}}));
  EXPECT_EQ(policy(source), (std::vector<std::string>{"Integer(1) | Real(0.5) | Text('[]')"}));

  // A linked neighbour in range is kept with its own weight and not counted.
  auto wide = run(source, 5, 1.0f);
  ASSERT_TRUE(wide.has_value()) << wide.error().message();
  // The limit 1.0 now takes in far, which already has an edge evolve does not own. It keeps 0.25
  // instead of the computed 1 / (1 + 1) = 0.5, and only near and mid are counted.
  EXPECT_EQ(wide->links_added, 2u);
  EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near, mid}));
  EXPECT_EQ(similar_edges(source).back(), std::pair(far, 0.25));

  // Zero neighbours is a valid request: it removes the edges evolve owns, yet still stores the
  // policy and the score.
  auto none = run(source, 0, 1.0f);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(none->links_added, 0u);
  EXPECT_TRUE(owned(source).empty());
  EXPECT_EQ(similar_edges(source), (std::vector<std::pair<std::int64_t, double>>{{far, 0.25}}));
  EXPECT_EQ(policy(source), (std::vector<std::string>{"Integer(0) | Real(1) | Text('[]')"}));
  EXPECT_EQ(score(source), static_cast<double>(none->importance));
}

TEST_P(EvolveTest, ImportanceFromAccessesAndAge) {
  struct Case {
    std::int64_t created_offset;
    std::int64_t accesses;
    float low;
    float high;
  };
  // The expected score is (1 + ln(1 + accesses)) halved for each 30 days of age, so 60 days with
  // no accesses give 0.25. An age of one second must already lower the result: nextafter gives the
  // largest float below 1, so exactly 1 would fail.
  const Case cases[] = {
      {kDay, 0, 1.0f, 1.0f},  // created in the future: age 0
      {kDay, 1, 1.0f + std::log(2.0f) - 1e-6f, 1.0f + std::log(2.0f) + 1e-6f},
      {kDay, -5, 1.0f, 1.0f},  // a negative count reads as 0
      {-1'000'000, 0, 0.9999f, std::nextafter(1.0f, 0.0f)},
      {-30 * kDay, 0, 0.4999f, 0.5001f},
      {-60 * kDay, 0, 0.2499f, 0.2501f},
  };
  for (const Case& c : cases) {
    // The creation time is set afresh from the clock in each case, and evolve runs slightly later.
    // The aged cases therefore check a range and not one value.
    set_time(source, "created_at", now_micros() + c.created_offset);
    set_column(source, fmt::format("access_count = {}", c.accesses));
    // Zero neighbours leaves the links out of it, so just the score is under test.
    auto evolved = run(source, 0, 0.0f);
    ASSERT_TRUE(evolved.has_value()) << evolved.error().message();
    EXPECT_GE(evolved->importance, c.low) << c.created_offset << " " << c.accesses;
    EXPECT_LE(evolved->importance, c.high) << c.created_offset << " " << c.accesses;
    EXPECT_EQ(score(source), static_cast<double>(evolved->importance));
  }
}

TEST_P(EvolveTest, AnAtomThatIsNotLiveIsRefusedBeforeAnythingIsWritten) {
  set_time(far, "expires_at", now_micros());
  // The expired atom still has a row and 999 has none, but both must give the same error.
  for (std::int64_t id : {far, std::int64_t{999}}) {
    auto refused = run(id, 5, 3.0f);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), MemoryErrorKind::AtomNotLive);
    EXPECT_EQ(refused.error().message(), fmt::format("atom {} is not live in region 'notes'", id));
    // No policy row shows that the refusal came before the write.
    EXPECT_TRUE(policy(id).empty());
  }
  // The expired atom is no neighbour either.
  auto evolved = run(source, 5, 3.0f);
  ASSERT_TRUE(evolved.has_value()) << evolved.error().message();
  EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near, mid, opposite}));
}

TEST_P(EvolveTest, ARefusedWriteRollsBackEverything) {
  ASSERT_TRUE(run(source, 5, 0.5f).has_value());
  // The first evolve leaves two edges, a policy and a score; each refused write below must leave
  // all of these as they are.
  const double stored_score = score(source);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<SimilarityEdge> edges;
    std::uint64_t neighbors;
    bool cancelled;
    std::string message;
  };
  // In three of the refused edge lists or more a good edge to far comes first, so a write that was
  // not rolled back would show up as an extra destination. A link from the source to itself is
  // reported as a cycle. The count 2^63 is one more than a signed 64-bit integer can hold.
  const std::vector<Case> cases = {
      {{{far, 0.5f}, {opposite, inf}}, 5, false, "edge weight must be finite"},
      {{{far, 0.5f}, {far, 0.4f}}, 5, false, fmt::format("duplicate destination atom {}", far)},
      {{{source, 1.0f}}, 5, false, fmt::format("link {0}->{0} would create a cycle", source)},
      {{{far, 0.5f}, {12345, 0.5f}}, 5, false, "atom 12345 is not live in region 'notes'"},
      {{{far, 0.5f}}, std::uint64_t{1} << 63, false, "similarity neighbor count is out of range"},
      {{{far, 0.5f}}, 5, true, "the operation was cancelled"},
  };
  Region r = region();
  for (const Case& c : cases) {
    buffer::CancelFlag flag;
    // A non-zero flag means cancelled, and it is set before the call, so the write is refused
    // without any timing.
    if (c.cancelled) flag.store(1);
    auto conn = connect();
    // Calling evolve_atom directly skips the search, which would not hand over a duplicate or the
    // source itself. The distance 9 and score 7 differ from the stored values, so a leaked update
    // would be noticed.
    auto written =
        evolve_atom(*conn, *engine, name, r, source, c.edges, &flag,
                    {.kinds = {}, .neighbors = c.neighbors, .max_distance = 9.0f, .score = 7.0f});
    ASSERT_FALSE(written.has_value()) << c.message;
    EXPECT_EQ(written.error().message(), c.message);
    EXPECT_EQ(owned(source), (std::vector<std::int64_t>{near, mid})) << c.message;
    EXPECT_EQ(similar_edges(source).size(), 2u) << c.message;
    EXPECT_EQ(policy(source), (std::vector<std::string>{"Integer(5) | Real(0.5) | Text('[]')"}));
    EXPECT_EQ(score(source), stored_score) << c.message;
  }
}

TEST_P(EvolveTest, EmptiesTheSealedRecallCache) {
  auto warm = recall(*engine, name, RecallRequest::for_query("atom", 3), {}, nullptr);
  ASSERT_TRUE(warm.has_value()) << warm.error().message();
  // The lambda limits the shared lock to this one read. It must be released before the evolve
  // below, which changes the same cache.
  const bool cached = [&] {
    std::shared_lock read(region().sealed_cache->lock);
    return region().sealed_cache->state != nullptr;
  }();
  // The recall leaves a sealed state behind only on an encrypted region; a plaintext region starts
  // the evolve with none.
  EXPECT_EQ(cached, encrypted());
  ASSERT_TRUE(run(source, 5, 0.5f).has_value());
  std::shared_lock read(region().sealed_cache->lock);
  EXPECT_EQ(region().sealed_cache->state, nullptr);
}

// The new links make the region's cached sealed state stale: it goes, and its release
// waits until the engine's locks are let go.
TEST_P(EvolveTest, TheCachedSealedStateIsReleasedAfterTheLocks) {
  // On an encrypted region the neighbour search replaces a state it did not build before
  // the write is reached; only a plaintext region shows the write's own drop.
  if (encrypted()) GTEST_SKIP() << "the neighbour search replaces the planted state";
  // Stays empty until the planted state is destroyed, then tells whether the engine's locks were
  // free at that moment. The two assertions at the end tell "not released" apart from "released
  // too early".
  std::optional<bool> released_unlocked;
  const Region r = region();
  {
    // The guard ends with this block, before evolve needs the cache lock itself.
    std::unique_lock guard(r.sealed_cache->lock);
    r.sealed_cache->state =
        std::make_unique<testing::WatchedState>(engine_locks(*db), released_unlocked);
  }
  auto evolved = run(source, 5, 0.5f);
  ASSERT_TRUE(evolved.has_value()) << evolved.error().message();
  ASSERT_TRUE(released_unlocked.has_value()) << "the cached state is still held";
  EXPECT_TRUE(*released_unlocked) << "the cached state was released under the engine's locks";
}

INSTANTIATE_TEST_SUITE_P(Regions, EvolveTest, ::testing::Bool(), testing::region_kind_name);

// Adds no state; it gives these tests a suite name apart from EvolveTest, without the five atoms
// stored there.
class ReadAtomStatsTest : public BothKindsTest {};

TEST_P(ReadAtomStatsTest, ReadsTheEmbeddingAccessesAndCreationOfALiveAtom) {
  AtomInput atom = testing::test_atom("one");
  atom.embedding = unit(0.6f, 0.8f);
  // A fixed creation time lets the test compare the value read back exactly, without reference to
  // the clock.
  atom.created_at = 1'700'000'000'000'000;
  const std::int64_t id = store({std::move(atom)}).front();
  set_column(id, "access_count = 4");
  auto conn = connect();
  auto stats = read_atom_stats(*db, *conn, name, region(), id);
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  EXPECT_EQ(stats->embedding, unit(0.6f, 0.8f));
  EXPECT_EQ(stats->access_count, 4);
  EXPECT_EQ(stats->created_at, 1'700'000'000'000'000);
  // An expiry at now is past: the filter keeps only expiries after now.
  set_time(id, "expires_at", now_micros());
  // The same connection must see the new expiry, so the stats cannot come from the earlier read.
  auto expired = read_atom_stats(*db, *conn, name, region(), id);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().message(), fmt::format("atom {} is not live in region 'notes'", id));
}

INSTANTIATE_TEST_SUITE_P(Regions, ReadAtomStatsTest, ::testing::Bool(), testing::region_kind_name);

}  // namespace
}  // namespace keldorn::mem

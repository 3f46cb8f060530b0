/*
 * Checks paged reads of whole atoms: cursor, limit, newest window and filters. FetchTest seeds
 * numbered atoms and runs for both values of its bool parameter, while EncryptedFetchTest covers
 * what happens when atoms have to be passed over before a page is full. Most tests reduce the hits
 * to their ids, since both which atoms come back and their order matter.
 */
#include "keldorn-mem/reads/fetch.h"

#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/ops_fixture.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;

std::vector<std::int64_t> ids_of(const std::vector<ProtectedHit>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& hit : hits) ids.push_back(hit.content().id);
  return ids;
}

class FetchTest : public BothKindsTest {
 protected:
  // Atoms 1..n, then every id not in `keep` deleted.
  void seed(int n, std::vector<std::int64_t> keep = {}) {
    // The tests rely on the store giving ids 1 to n in order, so atom i also has n equal to i in
    // its payload and the text "atom i".
    std::vector<AtomInput> atoms;
    for (int i = 1; i <= n; ++i) {
      atoms.push_back(testing::test_atom(
          fmt::format("atom {}", i),
          fmt::format(R"({{"n":{},"even":{}}})", i, i % 2 == 0 ? "true" : "false")));
    }
    store(std::move(atoms));
    // An empty keep list means that nothing is deleted, not that everything is.
    if (!keep.empty()) {
      exec(fmt::format("DELETE FROM {} WHERE id NOT IN ({})", region().atoms_table,
                       fmt::join(keep, ",")));
    }
  }
  std::vector<std::int64_t> fetch_ids(const FetchRequest& request) {
    auto hits = fetch_atoms(*engine, "Notes", request);
    EXPECT_TRUE(hits.has_value()) << hits.error().message();
    return hits ? ids_of(*hits) : std::vector<std::int64_t>{};
  }
};

TEST_P(FetchTest, PagesAfterTheCursorAndTakesTheNewestWindowAscending) {
  seed(12, {5, 10, 11, 12});
  EXPECT_EQ(fetch_ids({.after_id = 10, .limit = 2}), (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(fetch_ids({.limit = 3}), (std::vector<std::int64_t>{5, 10, 11}));
  // The newest window takes the highest ids but still returns them in ascending order: 11, 12 and
  // not 12, 11.
  EXPECT_EQ(fetch_ids({.limit = 2, .newest = true}), (std::vector<std::int64_t>{11, 12}));
  // The cursor still bounds the newest window. Only 11 and 12 lie after 10, so the larger limit
  // does not pull in older atoms.
  EXPECT_EQ(fetch_ids({.after_id = 10, .limit = 10, .newest = true}),
            (std::vector<std::int64_t>{11, 12}));
}

TEST_P(FetchTest, FiltersByKindPayloadTimeAndExpiry) {
  seed(6);
  set_time(1, "created_at", 1000);
  set_time(2, "created_at", 2000);
  set_time(3, "created_at", 3000);
  set_time(4, "expires_at", now_micros());
  set_column(5, "kind = 'note'");
  // The range includes its start and excludes its end, so of 1000, 2000 and 3000 only 2000 fits.
  // Atoms 4 to 6 keep their recent creation times and fall outside.
  EXPECT_EQ(fetch_ids({.created_from = 2000, .created_before = 3000, .limit = 10}),
            (std::vector<std::int64_t>{2}));
  // Atoms 2, 4 and 6 are even, but 4 has expired. The filter names one key, and the other key in
  // the payload does not prevent a match.
  EXPECT_EQ(fetch_ids({.payload_filter = *read_engine_json(R"({"even":true})"), .limit = 10}),
            (std::vector<std::int64_t>{2, 6}));
  EXPECT_EQ(fetch_ids({.kind = "note", .limit = 10}), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(fetch_ids({.limit = 10}), (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
  auto hits = fetch_atoms(*engine, name, {.after_id = 1, .limit = 1});
  ASSERT_TRUE(hits.has_value());
  const RecallHit& hit = hits->front().content();
  EXPECT_EQ(hit.text, "atom 2");
  // The keys come back sorted, although seed wrote n before even.
  EXPECT_EQ(compact_json(hit.payload), R"({"even":true,"n":2})");
  EXPECT_FLOAT_EQ(hit.importance, 0.5f);
  EXPECT_FALSE(hit.relevance.has_value());
}

TEST_P(FetchTest, LimitZeroRunsNoSqlButStillNeedsTheRegion) {
  seed(2);
  EXPECT_TRUE(fetch_ids({.limit = 0}).empty());
  // The region is looked up even when nothing is to be read, so an unknown name is an error and
  // not an empty page.
  auto missing = fetch_atoms(*engine, "nowhere", {.limit = 0});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), MemoryErrorKind::RegionNotFound);
}

INSTANTIATE_TEST_SUITE_P(Regions, FetchTest, ::testing::Bool(), testing::region_kind_name);

class EncryptedFetchTest : public testing::OpsTest {
 protected:
  void SetUp() override { open_region(true); }
};

TEST_F(EncryptedFetchTest, FilterReadsThroughBatchesUntilThePageIsFull) {
  std::vector<AtomInput> atoms;
  for (int i = 1; i <= 10000; ++i) {
    atoms.push_back(
        testing::test_atom("a", i == 4000 || i == 9000 ? R"({"pick":true})" : R"({"pick":false})"));
  }
  store(std::move(atoms));
  // The limit counts atoms that pass the filter, not rows read. Filling this page of two means
  // reading past the 8998 atoms before id 9000 that do not match.
  auto hits = fetch_atoms(*engine, name,
                          {.payload_filter = *read_engine_json(R"({"pick":true})"), .limit = 2});
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  EXPECT_EQ(ids_of(*hits), (std::vector<std::int64_t>{4000, 9000}));
}

TEST_F(EncryptedFetchTest, AtomWhoseKeyWentIsSkippedAndThePageGoesOn) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b"), testing::test_atom("c")});
  // The slot and generation identify the key to erase; the atom's row itself stays in the table.
  auto row = rows(
      fmt::format("SELECT key_slot, key_gen FROM {} WHERE id = {}", region().atoms_table, ids[1]));
  DatabaseHandle session(db);
  const TombstoneRequest erase{.atom_id = static_cast<std::uint64_t>(ids[1]),
                               .slot = static_cast<std::uint32_t>(row[0][0].as_integer()),
                               .generation = static_cast<std::uint64_t>(row[0][1].as_integer())};
  ASSERT_TRUE(db->tombstone_batch(session, {&erase, 1}).has_value());
  // The second atom is skipped without using up a place, so a limit of 2 still reaches the third
  // one.
  auto hits = fetch_atoms(*engine, name, {.limit = 2});
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  EXPECT_EQ(ids_of(*hits), (std::vector<std::int64_t>{ids[0], ids[2]}));
}

}  // namespace
}  // namespace keldorn::mem

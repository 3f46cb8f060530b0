/*
 * Checks the per-kind summary of a region's atoms, both through a direct scan on a connection of
 * its own and through the engine operation that finds the region by name. The tests store atoms,
 * then rewrite single columns to set creation times, scores and expiry, and compare the pages,
 * counts and errors that come back. Each test runs once per region kind.
 */
#include "keldorn-mem/reads/region_summary.h"

#include <gtest/gtest.h>

#include <functional>

#include "keldorn-mem/engine/tests/ops_fixture.h"

namespace keldorn::mem {
namespace {

class RegionSummaryTest : public testing::BothKindsTest {
 protected:
  // Every call reads the region entry and the clock again, so a column changed between two calls
  // is seen by the second. The default since of -1 lets through all creation times from 0 up, as
  // the bound is exclusive.
  MemoryResult<RegionSummary> summarize(std::optional<std::string> after_kind, std::uint64_t limit,
                                        std::int64_t since = -1) {
    Region r = region();
    auto conn = connect();
    return summarize_region(*db, *conn,
                            {.region_id = r.region_id,
                             .atoms_table = r.atoms_table,
                             .encrypted = r.encrypted(),
                             .since_micros = since,
                             .after_kind = std::move(after_kind),
                             .limit = limit,
                             .now = now_micros()});
  }
};

TEST_P(RegionSummaryTest, PagesByKindWithACursor) {
  auto ids = store({testing::test_atom("a", "{}", "task"), testing::test_atom("b", "{}", "fact"),
                    testing::test_atom("c", "{}", "note"), testing::test_atom("d", "{}", "fact"),
                    testing::test_atom("gone", "{}", "aaa")});
  // The note, ids[2], keeps the time it was stored at, which is far above these small numbers; the
  // since check at the end counts on it.
  set_time(ids[0], "created_at", 10);
  set_time(ids[1], "created_at", 20);
  set_time(ids[3], "created_at", 40);
  // The other fact must hold 0.5 for the mean expected below: (0.5 + 1.5) / 2 = 1.0.
  set_column(ids[3], "score = 1.5");
  // An expiry equal to the present already counts as expired. The kind "aaa" sorts before "fact",
  // so this atom would head the first page if it were not filtered out.
  set_time(ids[4], "expires_at", now_micros());
  auto first = summarize(std::nullopt, 2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->kinds.size(), 2u);
  EXPECT_EQ(first->kinds[0].kind, "fact");
  EXPECT_EQ(first->kinds[0].count, 2u);
  EXPECT_EQ(first->kinds[0].oldest_created_at, 20);
  EXPECT_EQ(first->kinds[0].newest_created_at, 40);
  EXPECT_FLOAT_EQ(first->kinds[0].mean_importance, 1.0f);
  EXPECT_EQ(first->kinds[1].kind, "note");
  EXPECT_EQ(first->next_after_kind, "note");
  // The count covers all live atoms in range, not just the page: the page holds two facts and one
  // note, but the task is counted too.
  EXPECT_EQ(first->scanned, 4u);
  // The cursor is exclusive, so "note" is not repeated and only "task" is left.
  auto second = summarize("note", 2);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->kinds.size(), 1u);
  EXPECT_EQ(second->kinds[0].kind, "task");
  EXPECT_FALSE(second->next_after_kind.has_value());
  EXPECT_EQ(second->scanned, 4u);
  // Three kinds with a limit of 3 fill the page exactly. A full page alone must not produce a
  // cursor; one is given only when another kind follows.
  auto exact = summarize(std::nullopt, 3);
  EXPECT_FALSE(exact->next_after_kind.has_value());
  auto since = summarize(std::nullopt, 10, 20);
  EXPECT_EQ(since->scanned, 2u);  // created at 10 and 20 are not after 20
}

TEST_P(RegionSummaryTest, EmptyRegionAndAnOutOfRangeScore) {
  auto empty = summarize(std::nullopt, 5);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->kinds.empty());
  EXPECT_EQ(empty->scanned, 0u);
  auto id = store_one("x");
  // This fits a double but lies far above the largest f32, about 3.4e38. One such row fails the
  // whole summary instead of being skipped.
  set_column(id, "score = 1e300");
  auto refused = summarize(std::nullopt, 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().message().starts_with("stored number is outside the finite f32 range"))
      << refused.error().message();
}

// The engine operation fills the region's fields from its handle and reads what the
// direct scan reads.
TEST_P(RegionSummaryTest, ByNameTakesTheRegionFromItsHandle) {
  store({testing::test_atom("a", "{}", "task"), testing::test_atom("b", "{}", "fact"),
         testing::test_atom("c", "{}", "fact")});
  auto summary = summarize_region_by_name(*engine, "notes", {.limit = 10, .now = now_micros()});
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  ASSERT_EQ(summary->kinds.size(), 2u);
  EXPECT_EQ(summary->kinds[0].kind, "fact");
  EXPECT_EQ(summary->kinds[0].count, 2u);
  EXPECT_EQ(summary->kinds[1].kind, "task");
  EXPECT_EQ(summary->scanned, 3u);
  auto direct = summarize(std::nullopt, 10);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->scanned, summary->scanned);
}

// A region found gone, at the lookup or at the revalidation, leaves the registry; a
// failure of the scan itself keeps the entry.
TEST_P(RegionSummaryTest, ByNameFailuresAndTheRegistry) {
  auto missing = summarize_region_by_name(*engine, "nowhere", {.now = now_micros()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), MemoryErrorKind::RegionNotFound);
  // The failed lookup neither adds an entry for the unknown name nor drops the one of the open
  // region.
  EXPECT_EQ(engine->regions().size(), 1u);

  auto id = store_one("x");
  struct Case {
    std::function<void()> change;
    std::string_view error;
    bool entry_kept;
  };
  // The cases share one engine and their changes add up, so the order matters: the deletion takes
  // the entry out of the registry and has to come last.
  const Case cases[] = {
      {[&] { set_column(id, "score = 1e300"); }, "stored number is outside the finite f32 range",
       true},
      {[&] { exec("DELETE FROM memory_regions WHERE name = 'notes'"); },
       "region 'notes' not found (call create_region first)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    c.change();
    auto refused = summarize_region_by_name(*engine, "notes", {.now = now_micros()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with(c.error)) << refused.error().message();
    EXPECT_EQ(engine->regions().size(), c.entry_kept ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionSummaryTest, ::testing::Bool(), testing::region_kind_name);

}  // namespace
}  // namespace keldorn::mem

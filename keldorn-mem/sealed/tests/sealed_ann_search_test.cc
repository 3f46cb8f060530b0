/*
 * Exercises the in-memory side of sealed search: building an entry from rows, deciding whether it
 * is still valid, searching it together with newer atoms, and measuring exact distances. The
 * helpers make small two-component atoms whose distances can be worked out by hand. The search
 * tests pass the indexed atoms through an entry and the newer ones as a separate list, then
 * compare the order of the merged ids. The last group holds the batched distance function to the
 * results of the single one.
 */
#include "keldorn-mem/sealed/sealed_ann_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "keldorn-mem/sealed/sealed_ann_entry.h"

namespace keldorn::mem {
namespace {

SealedAtomRow row(std::int64_t id, std::string kind, std::vector<float> embedding) {
  SealedAtomRow r;
  r.id = id;
  r.kind = std::move(kind);
  r.text = "text " + std::to_string(id);
  r.embedding.assign(embedding.begin(), embedding.end());
  return r;
}

// Passed to the entry builder as its size function; the results show up as charged_size.
std::uint64_t text_size(const SealedAtomRow& r) {
  return r.kind.size() + r.text.size();
}

std::unique_ptr<SealedAnnEntry> entry_of(std::vector<SealedAtomRow> rows,
                                         EmbeddingMetric metric = EmbeddingMetric::L2) {
  auto built = build_sealed_ann_entry(std::move(rows), metric, 2, text_size, nullptr);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  EXPECT_TRUE(built->has_value());
  // A failed or empty build gives null, which the callers check with ASSERT_NE since a helper that
  // returns a value cannot use ASSERT itself.
  return built && *built ? std::move(**built) : nullptr;
}

std::vector<std::int64_t> ids_of(const std::vector<SealedAnnHit>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.id);
  return ids;
}

// The third row repeats "fact" and must reuse code 0 rather than get a code of its own.
TEST(SealedAnnEntry, KindCodesFollowFirstAppearanceAndRowsAreCached) {
  std::vector<SealedAtomRow> rows;
  rows.push_back(row(1, "fact", {1, 0}));
  rows.push_back(row(2, "note", {0, 1}));
  rows.push_back(row(3, "fact", {1, 1}));
  auto entry = entry_of(std::move(rows));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kinds.at("fact"), 0u);
  EXPECT_EQ(entry->kinds.at("note"), 1u);
  EXPECT_EQ(entry->rows.at(2).text, "text 2");
  // "note" has 4 bytes and "text 2" has 6, so the row is charged 10.
  EXPECT_EQ(entry->rows.at(2).charged_size, 4u + 6u);
  EXPECT_EQ(entry->index.point_count(), 3u);
  EXPECT_EQ(entry->covered_ids.size(), 3u);
}

// An empty input is a success without an entry, which callers must tell apart from a failed build.
TEST(SealedAnnEntry, NoRowsBuildNothing) {
  auto built = build_sealed_ann_entry({}, EmbeddingMetric::L2, 2, text_size, nullptr);
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->has_value());
}

TEST(SealedAnnEntry, ValidityFollowsGenerationStampAndGrowth) {
  std::vector<SealedAtomRow> rows;
  for (std::int64_t id = 1; id <= 100; ++id) {
    rows.push_back(row(id, "fact", {static_cast<float>(id), 1}));
  }
  auto entry = entry_of(std::move(rows));
  ASSERT_NE(entry, nullptr);
  entry->write_stamp = 7;
  entry->table = {3};
  EXPECT_TRUE(entry->valid_for(7, {3}, 100));
  EXPECT_TRUE(entry->valid_for(7, {3}, 125));   // 25 newer: a quarter of 100
  EXPECT_FALSE(entry->valid_for(7, {3}, 126));  // 26
  EXPECT_TRUE(entry->valid_for(7, {3}, 50));    // below the index: no growth
  EXPECT_TRUE(entry->valid_for(7, {3}, -5));
  // The count of 100 would pass, so these refusals come from the changed stamp or table identity
  // alone.
  EXPECT_FALSE(entry->valid_for(8, {3}, 100));
  EXPECT_FALSE(entry->valid_for(7, {4}, 100));
  EXPECT_FALSE(entry->valid_for(7, {5}, 100));
}

TEST(SealedAnnEntry, GrowthIsCappedAt2048) {
  std::vector<SealedAtomRow> rows;
  for (std::int64_t id = 1; id <= 10000; ++id) {
    // The two remainders give 97 * 13 = 1261 different vectors, so the index also has to take many
    // equal points.
    rows.push_back(row(id, "fact", {static_cast<float>(id % 97), static_cast<float>(id % 13)}));
  }
  auto entry = entry_of(std::move(rows));
  ASSERT_NE(entry, nullptr);
  // A quarter of 10000 would allow 2500 newer atoms, so it is the cap of 2048 that decides here.
  EXPECT_TRUE(entry->valid_for(0, {}, 10000 + 2048));
  EXPECT_FALSE(entry->valid_for(0, {}, 10000 + 2049));
}

// Three indexed atoms at L2 distances 0.5, 3 and 1 from the origin, and two newer ones
// at 0.9 and 0.5 (a tie with the first).
std::unique_ptr<SealedAnnEntry> indexed_three() {
  std::vector<SealedAtomRow> rows;
  rows.push_back(row(1, "fact", {0, 0.5f}));
  rows.push_back(row(2, "note", {0, 3}));
  rows.push_back(row(3, "fact", {0, 1}));
  return entry_of(std::move(rows));
}
std::vector<SealedAtomRow> newer_two() {
  std::vector<SealedAtomRow> newer;
  newer.push_back(row(7, "fact", {0, 0.9f}));
  newer.push_back(row(8, "fact", {0, 0.5f}));
  return newer;
}

TEST(SealedAnnSearch, MergesIndexHitsWithNewerAtomsAndCutsToTheWindow) {
  auto entry = indexed_three();
  ASSERT_NE(entry, nullptr);
  std::vector<SealedAtomRow> newer = newer_two();  // 8 ties with 1: the index hit goes first
  // At distance 0 this atom would lead the result, so its absence shows that newer atoms are
  // checked for expiry, and that expiring exactly at `now` counts as expired.
  newer.push_back(row(9, "note", {0, 0}));
  newer.back().expires_at = 100;  // expired at now 100
  const std::vector<float> q = {0, 0};
  SealedSearchInput input;
  input.query = q;
  input.metric = EmbeddingMetric::L2;
  input.window = 10;
  input.now = 100;
  auto hits = sealed_ann_search(*entry, input, newer, nullptr);
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  // The distances in order are 0.5 (1), 0.5 (8), 0.9 (7), 1 (3) and 3 (2).
  EXPECT_EQ(ids_of(*hits), (std::vector<std::int64_t>{1, 8, 7, 3, 2}));
  EXPECT_FLOAT_EQ(*(*hits)[0].distance, 0.5f);
  // The cut comes after the merge: a window of 2 keeps one index hit and one newer atom, not two
  // of either.
  input.window = 2;
  EXPECT_EQ(ids_of(*sealed_ann_search(*entry, input, newer, nullptr)),
            (std::vector<std::int64_t>{1, 8}));
}

// The rows handed back follow the hits through the merge and the cut: each index hit's
// own cached row, none for a newer atom.
TEST(SealedAnnSearch, HandsBackEachHitsCachedRowInTheHitsOrder) {
  auto entry = indexed_three();
  ASSERT_NE(entry, nullptr);
  const std::vector<SealedAtomRow> newer = newer_two();
  const std::vector<float> q = {0, 0};
  SealedSearchInput input;
  input.query = q;
  input.metric = EmbeddingMetric::L2;
  // Window 10 keeps all five hits; window 3 cuts to 1, 8 and 7, so cached and newer atoms are
  // mixed in both.
  for (const std::uint64_t window : {10u, 3u}) {
    SCOPED_TRACE(window);
    input.window = window;
    // Nine stale slots are more than either search returns, so the size check below fails if they
    // are kept.
    std::vector<const CachedSealedRow*> found(9, nullptr);  // replaced, not appended to
    auto hits = sealed_ann_search(*entry, input, newer, nullptr, &found);
    ASSERT_TRUE(hits.has_value()) << hits.error().message();
    ASSERT_EQ(found.size(), hits->size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
      const std::int64_t id = (*hits)[i].id;
      // Ids 1 to 3 are indexed and 7 and 8 are newer. Addresses are compared, so the pointers must
      // lead into the entry's own rows and are good only as long as the entry is.
      EXPECT_EQ(found[i], id < 7 ? &entry->rows.at(id) : nullptr) << id;
    }
  }
}

TEST(SealedAnnSearch, KindsFilterTheIndexByCodeAndTheNewerAtomsByText) {
  std::vector<SealedAtomRow> rows;
  rows.push_back(row(1, "fact", {0, 1}));
  rows.push_back(row(2, "note", {0, 2}));
  auto entry = entry_of(std::move(rows));
  std::vector<SealedAtomRow> newer;
  newer.push_back(row(5, "todo", {0, 3}));
  const std::vector<float> q = {0, 0};
  const std::vector<std::string> notes = {"note"};
  SealedSearchInput input;
  input.query = q;
  input.metric = EmbeddingMetric::L2;
  input.kinds = notes;
  input.window = 10;
  EXPECT_EQ(ids_of(*sealed_ann_search(*entry, input, newer, nullptr)),
            (std::vector<std::int64_t>{2}));
  // No listed kind is indexed: only newer atoms of those kinds can come back.
  const std::vector<std::string> todos = {"todo"};
  input.kinds = todos;
  EXPECT_EQ(ids_of(*sealed_ann_search(*entry, input, newer, nullptr)),
            (std::vector<std::int64_t>{5}));
}

TEST(SealedAnnSearch, CosineZeroVectorsHaveNoDistanceAndSortLast) {
  std::vector<SealedAtomRow> rows;
  rows.push_back(row(4, "fact", {0, 0}));
  rows.push_back(row(5, "fact", {1, 0}));
  rows.push_back(row(6, "fact", {0, 1}));
  auto entry = entry_of(std::move(rows), EmbeddingMetric::Cosine);
  ASSERT_TRUE(entry->zero_vector_ids.contains(4));
  // Nearly parallel to atom 5 (cosine distance about 0.005) and nearly at right angles to atom 6
  // (about 0.9).
  const std::vector<float> q = {1, 0.1f};
  SealedSearchInput input;
  input.query = q;
  input.metric = EmbeddingMetric::Cosine;
  input.window = 10;
  auto hits = sealed_ann_search(*entry, input, {}, nullptr);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(ids_of(*hits), (std::vector<std::int64_t>{5, 6, 4}));
  // Atom 4 has no direction to compare, so it is returned without a distance instead of being
  // dropped.
  EXPECT_FALSE(hits->back().distance.has_value());
  const std::vector<float> zero = {0, 0};
  input.query = zero;
  auto none = sealed_ann_search(*entry, input, {}, nullptr);
  ASSERT_TRUE(none.has_value());
  // A zero query leaves every atom without a distance, and the order falls back to the id.
  EXPECT_EQ(ids_of(*none), (std::vector<std::int64_t>{4, 5, 6}));
}

// L2 is the root, not the square: sqrt(9 + 16) = 5. Cosine is one minus the similarity, so vectors
// at right angles give 1. The inner product is negated, 9 becoming -9, so that smaller means
// nearer under each metric.
TEST(ExactDistance, OneRulePerMetric) {
  const std::vector<float> q = {3, 0};
  const std::vector<float> v = {0, 4};
  EXPECT_FLOAT_EQ(**exact_distance(q, v, EmbeddingMetric::L2), 5.0f);
  EXPECT_FLOAT_EQ(**exact_distance(q, v, EmbeddingMetric::Cosine), 1.0f);
  EXPECT_FLOAT_EQ(**exact_distance(q, q, EmbeddingMetric::InnerProduct), -9.0f);
  // The call succeeds but holds no distance, unlike the overflow below, which is an error.
  EXPECT_FALSE(exact_distance(q, std::vector<float>{0, 0}, EmbeddingMetric::Cosine)->has_value());
  // Each component differs by 6e38, above the largest finite float of about 3.4e38.
  const std::vector<float> huge = {3e38f, 3e38f};
  const std::vector<float> minus = {-3e38f, -3e38f};
  EXPECT_EQ(exact_distance(huge, minus, EmbeddingMetric::L2).error().message(),
            "vector distance is outside the finite f32 range");
}

class ExactDistances : public ::testing::TestWithParam<EmbeddingMetric> {};

// Measured side by side, every distance is exactly the one measured alone, bit for bit:
// any count (partial groups of four), zero vectors, an embedding of another length, for
// a dense query and for a sparse one (measured over its nonzero components) against
// dense rows and rows as sparse as it, with zeros of both signs.
TEST_P(ExactDistances, EqualTheDistanceMeasuredAlone) {
  const EmbeddingMetric metric = GetParam();
  // The fixed seed makes a failing case come back on the next run.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (const bool sparse : {false, true}) {
    auto component = [&](std::size_t i) {
      // In the sparse pass only positions 4, 13, 22 and 31 of the query's 37 are random; the rest
      // are zeros of either sign.
      if (!sparse || i % 9 == 4) return value(random);
      return random() % 2 == 0 ? 0.0f : -0.0f;
    };
    std::vector<float> query(37);
    for (std::size_t i = 0; i < query.size(); ++i) query[i] = component(i);
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 11; ++i) {
      // Row 6 has 5 components against the query's 37 and so covers the mismatched length.
      std::vector<float> row(i == 6 ? 5 : 37);
      for (std::size_t j = 0; j < row.size(); ++j) {
        // Row 3 is all zeros and the other even rows are dense. The remaining odd rows are as
        // sparse as the query, but the shift by 2 puts their values at 2, 11, 20 and 29, where the
        // query is zero.
        row[j] = i == 3 ? 0.0f : i % 2 == 0 ? value(random) : component(j + 2);
      }
      rows.push_back(std::move(row));
    }
    // Counts from 0 to 11 cover an empty input, full groups of four and each possible remainder;
    // 11 is two groups and three left over.
    for (std::size_t count = 0; count <= rows.size(); ++count) {
      std::vector<std::span<const float>> views(rows.begin(), rows.begin() + count);
      auto together = exact_distances(query, views, metric);
      ASSERT_TRUE(together.has_value());
      ASSERT_EQ(together->size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        // Compared without a tolerance, and a missing distance equals only another missing one.
        EXPECT_EQ((*together)[i], *exact_distance(query, rows[i], metric)) << i << " of " << count;
      }
    }
  }
  // A component that is not finite where a sparse query is zero still spoils the sum, as
  // it does measured alone.
  std::vector<float> sparse_query(37, 0.0f);
  // The only nonzero component is at 4 while the bad value goes to 0, so a sum over the nonzero
  // components alone would miss it.
  sparse_query[4] = 1.0f;
  for (const float bad :
       {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<float> row(37, 0.5f);
    row[0] = bad;
    const std::span<const float> views[] = {row};
    auto together = exact_distances(sparse_query, views, metric);
    auto alone = exact_distance(sparse_query, row, metric);
    // Only the kind of outcome and the error text are compared, not the distances, as a NaN would
    // not equal itself.
    ASSERT_EQ(together.has_value(), alone.has_value());
    if (alone) {
      EXPECT_EQ(together->front().has_value(), alone->has_value());
    } else {
      EXPECT_EQ(together.error().message(), alone.error().message());
    }
  }
  const std::vector<float> huge = {3e38f, 3e38f};
  const std::vector<float> minus = {-3e38f, -3e38f};
  const std::span<const float> one[] = {minus};
  // The check is limited to L2, whose message and overflow the single-distance test above already
  // pins down.
  if (metric == EmbeddingMetric::L2) {
    EXPECT_EQ(exact_distances(huge, one, metric).error().message(),
              "vector distance is outside the finite f32 range");
  }
}

INSTANTIATE_TEST_SUITE_P(Metrics, ExactDistances,
                         ::testing::Values(EmbeddingMetric::L2, EmbeddingMetric::InnerProduct,
                                           EmbeddingMetric::Cosine),
                         [](const auto& info) {
                           // GoogleTest appends the returned text to the test name, so it must be
                           // unique and alphanumeric; the default branch stands for Cosine, the
                           // one remaining value in the list.
                           switch (info.param) {
                             case EmbeddingMetric::L2:
                               return std::string("L2");
                             case EmbeddingMetric::InnerProduct:
                               return std::string("InnerProduct");
                             default:
                               return std::string("Cosine");
                           }
                         });

}  // namespace
}  // namespace keldorn::mem

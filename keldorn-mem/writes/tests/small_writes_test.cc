// The idempotency digest, edge upsert and the orderings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/writes/edge_upsert.h"
#include "keldorn-mem/writes/idempotency_digest.h"

namespace keldorn::mem {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace small_writes_test {

// Checks the digest against outside values, with and without a key. The rows ("bc", "a") and ("c",
// "ab") hold the same three letters split at different places and must give different digests,
// since each field's length is hashed with it. An empty key is valid input, as the "fact" row
// shows.
TEST(IdempotencyDigestTest, LengthPrefixedFieldsAgainstB3sum) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  // Expected values from b3sum (plain, and --keyed with the key above) over the input
  // u64 len "keldorn idempotency/1", u64 len kind, u64 len key.
  struct Case {
    std::string_view kind;
    std::string_view key;
    std::string_view plain;
    std::string_view keyed;
  };
  const Case cases[] = {
      {"note", "k1", "2ce3dc88d4c690445e595346d4a0f0bcb9b4bc54cb09fda5b4a000d8f1a2cf55",
       "f4fa3965bd6633141d494ba0de344f317fc7e555bd87857cd5dc0f8ff84b08fd"},
      {"bc", "a", "660c708c1f5ab9b7bf0c9f2adc08965f565dfce28c38e7a9deac1ee01d40e937",
       "17ee7ac719bbf05950461806d79f7280b31297a9c42c926c92255b7fed77660c"},
      {"c", "ab", "e3ccdb56d54c25c107d8ad73cb24664ced8c243ac3dca743624b340828c093e7",
       "321d8586b69d960fc209e9f5344cc1b60c6e7ea97b6b4e1215e2617c4219db70"},
      {"fact", "", "cc90b76b714130416d53e69bf54b4940d3b7f66b3f0d14ed8dace524ea15daef",
       "9b0eac5e8a7fb57a5bb92ddbb6a55a7f4d3b3edd098139513827aca826fdc2d4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idempotency_key_mac(std::nullopt, c.kind, c.key), c.plain) << c.kind;
    EXPECT_EQ(idempotency_key_mac(std::span<const std::uint8_t, 32>(key), c.kind, c.key), c.keyed)
        << c.kind;
  }
  // The same kind and key under key bytes 1, 0, 0, ... must not give the result of 0, 1, 2, ...,
  // so the key bytes themselves have to reach the digest.
  std::array<std::uint8_t, 32> other{};
  other[0] = 1;
  EXPECT_NE(idempotency_key_mac(std::span<const std::uint8_t, 32>(key), "note", "k1"),
            idempotency_key_mac(std::span<const std::uint8_t, 32>(other), "note", "k1"));
}

class EdgeUpsertTest : public testing::EngineTest {};

// An edge is identified by source, target and kind together: the second call overwrites the first
// row, while the third, with another kind, adds a row beside it.
TEST_F(EdgeUpsertTest, UpsertReplacesWeightAndEvidence) {
  start(false);
  auto conn = connect();
  auto evidence = read_engine_json(R"({"source":"chat","turn":3})");
  ASSERT_TRUE(upsert_edge(*conn, 1, 2, EdgeKind::Causes, 0.5f, nullptr).has_value());
  ASSERT_TRUE(upsert_edge(*conn, 1, 2, EdgeKind::Causes, 0.9f, &*evidence).has_value());
  ASSERT_TRUE(upsert_edge(*conn, 1, 2, EdgeKind::Refines, 1.0f, nullptr).has_value());
  // The weight goes in as a float and reads back as a double, so 0.9f shows as 0.8999999761581421,
  // whereas 1.0f is exact. Sorting by kind fixes the row order.
  EXPECT_EQ(
      row_texts("SELECT src_id, dst_id, kind, weight, CAST(evidence_ref AS TEXT) FROM "
                "memory_edges ORDER BY kind"),
      (std::vector<std::string>{
          R"(Integer(1) | Integer(2) | Text('causes') | Real(0.8999999761581421) | Text('{"source":"chat","turn":3}'))",
          "Integer(1) | Integer(2) | Text('refines') | Real(1) | Null"}));
  // A null evidence pointer on an existing edge clears the stored JSON instead of keeping it.
  ASSERT_TRUE(upsert_edge(*conn, 1, 2, EdgeKind::Causes, 0.25f, nullptr).has_value());
  EXPECT_EQ(row_texts("SELECT weight, evidence_ref FROM memory_edges WHERE kind = 'causes'"),
            (std::vector<std::string>{"Real(0.25) | Null"}));

  // This edge has an infinite weight and is also a loop, so the message shows that the weight is
  // checked before the cycle.
  auto infinite =
      upsert_similarity_edge(*conn, 3, 3, std::numeric_limits<float>::infinity(), nullptr);
  ASSERT_FALSE(infinite.has_value());
  EXPECT_EQ(infinite.error().message(), "edge weight must be finite");
  auto loop = upsert_similarity_edge(*conn, 3, 3, 0.5f, nullptr);
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().message(), "link 3->3 would create a cycle");
  ASSERT_TRUE(upsert_similarity_edge(*conn, 3, 4, 0.5f, nullptr).has_value());
  // Covers the refused calls too: a row left by either would also have source 3 and appear here.
  EXPECT_EQ(row_texts("SELECT kind FROM memory_edges WHERE src_id = 3"),
            (std::vector<std::string>{"Text('similar_to')"}));
}

ProtectedHit hit(std::int64_t id, std::optional<float> relevance,
                 std::optional<float> distance = std::nullopt) {
  RecallHit h;
  h.id = id;
  h.relevance = relevance;
  h.distance = distance;
  return ProtectedHit(std::move(h));
}

std::vector<std::int64_t> ids_of(const std::vector<ProtectedHit>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.content().id);
  return ids;
}

TEST(HitOrderingsTest, TheSevenOrderings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<VectorCandidate> candidates = {
      {std::nullopt, 2}, {0.5f, 9}, {0.1f, 7}, {0.5f, 3}, {std::nullopt, 1}};
  // Nearest first, equal distances by smaller id, and candidates without a distance last, again by
  // id: 0.1 gives 7, 0.5 gives 3 and 9, then come 1 and 2.
  candidate_distance_order(candidates);
  std::vector<std::int64_t> candidate_ids;
  for (const auto& c : candidates) candidate_ids.push_back(c.id);
  EXPECT_EQ(candidate_ids, (std::vector<std::int64_t>{7, 3, 9, 1, 2}));

  std::vector<ProtectedHit> reranked;
  reranked.push_back(hit(5, 0.5f));
  reranked.push_back(hit(2, std::nullopt));
  reranked.push_back(hit(4, 0.5f));
  reranked.push_back(hit(1, 0.9f));
  // Highest relevance first; the tie at 0.5 puts 4 before 5, and the hit without a relevance goes
  // last.
  reranked_hit_order(reranked);
  EXPECT_EQ(ids_of(reranked), (std::vector<std::int64_t>{1, 4, 5, 2}));

  auto fused_input = [&] {
    std::vector<ProtectedHit> hits;
    hits.push_back(hit(1, 0.5f));
    hits.push_back(hit(8, 0.5f, 0.3f));
    hits.push_back(hit(3, 0.7f));
    return hits;
  };
  auto semantic = fused_input();
  // Hits 8 and 1 tie at relevance 0.5. With 0.45 as the second argument the one that has a
  // distance goes first; with 0.0, below, the distance does not count and the smaller id wins.
  fused_hit_order(semantic, 0.45f);
  EXPECT_EQ(ids_of(semantic), (std::vector<std::int64_t>{3, 8, 1}));
  auto keyword_only = fused_input();
  fused_hit_order(keyword_only, 0.0f);
  EXPECT_EQ(ids_of(keyword_only), (std::vector<std::int64_t>{3, 1, 8}));

  std::vector<GraphHitEntry> graph;
  graph.push_back({2, hit(1, std::nullopt)});
  graph.push_back({1, hit(9, std::nullopt)});
  graph.push_back({1, hit(5, std::nullopt)});
  // Smaller depth first, then smaller id. The entry's depth ends up in the hit itself, hence the 2
  // on the last one.
  auto graph_hits = graph_hit_order(std::move(graph));
  EXPECT_EQ(ids_of(graph_hits), (std::vector<std::int64_t>{5, 9, 1}));
  EXPECT_EQ(graph_hits[2].content().graph_depth, 2u);

  std::vector<ExactDistancePair> exact = {
      {4, 0.2f}, {9, std::nullopt}, {1, 0.2f}, {3, 0.1f}, {2, std::nullopt}};
  // The tie at 0.2 leaves 4 before 1, which is their input order and not id order. Pairs without a
  // distance go last and by id, 2 before 9 although the input has 9 first.
  exact_distance_order(exact);
  std::vector<std::int64_t> exact_ids;
  for (const auto& p : exact) exact_ids.push_back(p.id);
  EXPECT_EQ(exact_ids, (std::vector<std::int64_t>{3, 4, 1, 2, 9}));

  std::vector<LruEntry> lru = {{100, 2, 5}, {100, 1, 9}, {50, 7, 8}, {100, 1, 3}};
  // Compares the first field, then the second, then the id in the third: 50 puts 8 first, {100, 1}
  // is a tie that 3 wins over 9, and {100, 2} leaves 5 last.
  lru_order(lru);
  std::vector<std::int64_t> lru_ids;
  for (const auto& e : lru) lru_ids.push_back(e.id);
  EXPECT_EQ(lru_ids, (std::vector<std::int64_t>{8, 3, 9, 5}));

  const std::int64_t raw[] = {7, -3, 7, 0, -3};
  EXPECT_EQ(sorted_unique_ids(raw), (std::vector<std::int64_t>{-3, 0, 7}));

  // NaN keys break the comparison's order; the sort still keeps every element.
  std::vector<ProtectedHit> with_nan;
  for (std::int64_t id = 0; id < 50; ++id) {
    with_nan.push_back(hit(id, id % 3 == 0 ? nan : static_cast<float>(id % 7)));
  }
  reranked_hit_order(with_nan);
  auto sorted = ids_of(with_nan);
  // Sorting the ids drops any claim about the order; index i holding id i from 0 to 49 then shows
  // that no hit was lost or doubled.
  std::sort(sorted.begin(), sorted.end());
  for (std::int64_t id = 0; id < 50; ++id) EXPECT_EQ(sorted[id], id);
}

}  // namespace small_writes_test
}  // namespace
}  // namespace keldorn::mem

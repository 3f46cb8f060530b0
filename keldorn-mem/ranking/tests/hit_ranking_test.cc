#include "keldorn-mem/ranking/hit_ranking.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "keldorn-mem/fusion/fused_scores.h"
#include "keldorn-mem/records/hit_orderings.h"

namespace keldorn::mem {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000'000;

RecallCandidate candidate(std::int64_t id, std::optional<float> distance, std::string text = "x") {
  RecallCandidate c;
  c.id = id;
  c.distance = distance;
  c.created_at = kNow;
  c.kind = "fact";
  c.text = std::move(text);
  return c;
}

std::vector<std::int64_t> ids_of(const std::vector<ProtectedHit>& hits) {
  std::vector<std::int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.content().id);
  return ids;
}

TEST(WeightedFusion, RanksByFusedScoreAndKeepsK) {
  std::vector<RecallCandidate> c;
  c.push_back(candidate(30, 0.5f));
  c.push_back(candidate(10, 0.1f, "closest"));
  c.push_back(candidate(20, 0.3f));
  auto hits = weighted_fusion(std::move(c), {1.0f, 0.0f, 0.0f, 0.0f}, kNow, 2);
  ASSERT_EQ(ids_of(hits), (std::vector<std::int64_t>{10, 20}));
  EXPECT_FLOAT_EQ(*hits[0].content().relevance, 1.0f);
  EXPECT_EQ(hits[0].content().text, "closest");
  EXPECT_EQ(hits[0].content().distance, 0.1f);
  EXPECT_FALSE(hits[0].content().graph_depth.has_value());
  EXPECT_TRUE(weighted_fusion({}, FusionWeights{}, kNow, 3).empty());
}

TEST(WeightedFusion, EqualScoresPreferADistanceOnlyUnderASemanticWeight) {
  auto make = [] {
    std::vector<RecallCandidate> c;
    c.push_back(candidate(9, 0.2f));
    c.push_back(candidate(4, std::nullopt));
    c.push_back(candidate(7, 0.2f));
    return c;
  };
  // All semantic scores are 0 (one distance value), so every fused score is 0.
  EXPECT_EQ(ids_of(weighted_fusion(make(), {0.45f, 0.2f, 0.0f, 0.15f}, kNow, 10)),
            (std::vector<std::int64_t>{7, 9, 4}));
  EXPECT_EQ(ids_of(weighted_fusion(make(), {0.0f, 0.2f, 0.0f, 0.15f}, kNow, 10)),
            (std::vector<std::int64_t>{4, 7, 9}));
}

// The k hits kept are the first k of the fused order over every candidate as hits, with
// their content, over a pool of many ties, candidates without a distance and repeated
// scores, under a semantic weight and without one.
// Selecting the first k keys must give the whole pool's order, ties and all; a NaN score
// (an importance out of its range) orders by the merge, as the whole pool's order does.
TEST(WeightedFusion, KeepsTheFirstKOfTheWholePoolsOrder) {
  for (const bool with_nan : {false, true}) {
    auto pool = [with_nan] {
      std::vector<RecallCandidate> c;
      std::mt19937_64 random(7);
      for (std::int64_t id = 600; id > 0; --id) {
        const auto draw = random();
        std::optional<float> distance;
        if (draw % 5 != 0) distance = static_cast<float>(draw % 4) * 0.25f;
        RecallCandidate one = candidate(id * 7 % 601, distance, "text " + std::to_string(id));
        one.keyword = static_cast<float>((draw >> 8) % 3);
        one.importance = static_cast<float>((draw >> 16) % 2) * 0.5f;
        if (with_nan && id % 97 == 0) one.importance = std::numeric_limits<float>::quiet_NaN();
        c.push_back(std::move(one));
      }
      return c;
    };
    for (const FusionWeights weights :
         {FusionWeights{0.45f, 0.2f, 0.2f, 0.15f}, FusionWeights{0.0f, 0.2f, 0.0f, 0.15f},
          FusionWeights{1.0f, 0.0f, 0.0f, 0.0f}}) {
      std::vector<RecallCandidate> all = pool();
      std::vector<FusionSignals> signals;
      for (const RecallCandidate& c : all) signals.push_back(c.signals());
      const std::vector<float> scores = fused_scores(signals, weights, kNow);
      std::vector<ProtectedHit> expected;
      for (std::size_t i = 0; i < all.size(); ++i) expected.push_back(all[i].into_hit(scores[i]));
      fused_hit_order(expected, weights.semantic);
      for (const std::uint64_t k : {1u, 5u, 37u, 600u, 1000u}) {
        auto hits = weighted_fusion(pool(), weights, kNow, k);
        ASSERT_EQ(hits.size(), std::min<std::size_t>(k, expected.size()));
        for (std::size_t i = 0; i < hits.size(); ++i) {
          const RecallHit& got = hits[i].content();
          const RecallHit& want = expected[i].content();
          ASSERT_EQ(got.id, want.id) << "k " << k << " position " << i << " nan " << with_nan;
          EXPECT_EQ(got.text, want.text);
          if (!with_nan) {
            EXPECT_EQ(got.relevance, want.relevance);
          }
          EXPECT_EQ(got.distance, want.distance);
        }
      }
    }
  }
}

class ScriptedReranker : public Reranker {
 public:
  explicit ScriptedReranker(std::vector<float> scores) : scores_(std::move(scores)) {}
  std::string_view model_id() const override { return "scripted"; }
  ScoresResult rerank_interruptible(std::string_view, std::span<const std::string_view>,
                                    CancelFlag) const override {
    return scores_;
  }

 private:
  std::vector<float> scores_;
};

TEST(RerankFuse, OrdersByReciprocalRankThenId) {
  // First stage by distance: 5, 3, 8. Reranker: 3, 5, 8. 5 and 3 tie; 3 has the lower id.
  ScriptedReranker reranker({0.5f, 0.9f, 0.1f});
  std::vector<RecallCandidate> c;
  c.push_back(candidate(5, 0.1f));
  c.push_back(candidate(3, 0.2f));
  c.push_back(candidate(8, 0.3f));
  RerankInput input;
  input.query = "q";
  input.rrf_constant = 20.0f;
  input.weights = {1.0f, 0.0f, 0.0f, 0.0f};
  input.now = kNow;
  auto hits = rerank_fuse(reranker, std::move(c), input, 2);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(ids_of(*hits), (std::vector<std::int64_t>{3, 5}));
  EXPECT_FLOAT_EQ(*(*hits)[0].content().relevance, 1.0f / 20.0f + 1.0f / 21.0f);
}

TEST(RecallCandidate, IntoHitLeavesTheCandidateEmpty) {
  RecallCandidate c = candidate(1, 0.1f, std::string(100, 's'));
  c.payload = sql::JsonTree::string("secret");
  ProtectedHit hit = c.into_hit(0.5f);
  EXPECT_TRUE(c.text.empty());
  EXPECT_TRUE(c.payload.is_null());
  EXPECT_EQ(hit.content().text, std::string(100, 's'));
  EXPECT_EQ(hit.content().payload, sql::JsonTree::string("secret"));
}

// Texts copied into one shared buffer: each candidate reads its own stretch, zeroes it
// when released or moved into a hit, hands it on when moved, and a text past the
// buffer's room goes into the candidate's own string.
TEST(RecallCandidate, ATextInASharedBufferIsItsOwnToReadAndWipe) {
  auto texts = std::make_shared<CandidateTexts>(10);
  const char* first = nullptr;
  const char* second = nullptr;
  {
    RecallCandidate a;
    a.copy_text(texts, "hello");
    RecallCandidate b;
    b.copy_text(texts, "world");
    first = a.text_view().data();
    second = b.text_view().data();
    EXPECT_EQ(a.text_view(), "hello");
    EXPECT_TRUE(a.text.empty());
    RecallCandidate moved = std::move(b);
    EXPECT_TRUE(b.text_view().empty());
    EXPECT_EQ(moved.text_view(), "world");
    ProtectedHit hit = moved.into_hit(0.5f);
    EXPECT_EQ(hit.content().text, "world");
    EXPECT_TRUE(moved.text_view().empty());
    EXPECT_EQ(std::string_view(second, 5), std::string_view("\0\0\0\0\0", 5));
    EXPECT_EQ(std::string_view(first, 5), "hello");
    RecallCandidate over;
    over.copy_text(texts, "!");
    EXPECT_EQ(over.text, "!");
    EXPECT_EQ(over.text_view(), "!");
  }
  // The buffer outlives the candidates here, so the released stretch can be read.
  EXPECT_EQ(std::string_view(first, 5), std::string_view("\0\0\0\0\0", 5));
}

// A released list wipes every candidate's stretch of the shared buffer, short or long.
TEST(RecallCandidate, ReleasingALongListWipesEveryCandidate) {
  for (const std::size_t size : {std::size_t{3}, std::size_t{1024}, std::size_t{2049}}) {
    SCOPED_TRACE(size);
    auto texts = std::make_shared<CandidateTexts>(4 * size);
    std::vector<RecallCandidate> list(size);
    for (RecallCandidate& c : list) c.copy_text(texts, "text");
    const char* first = list.front().text_view().data();
    release_candidates(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(std::string_view(first, 4 * size), std::string(4 * size, '\0'));
  }
}

}  // namespace
}  // namespace keldorn::mem

/*
 * Runs rerank_pool against a scripted reranker, so both rankings are known in advance. Candidates
 * turns a list of distances into texts and signals, and semantic_input puts all weight on
 * distance, which makes the nearest candidate lead the first stage. FakeReranker supplies the
 * second ranking and records what it was sent. The tests then check the fused scores, the cut to
 * the pool limit and the errors.
 */
#include "keldorn-mem/fusion/rerank_fusion.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "keldorn-mem/fusion/tests/fusion_constants.h"

namespace keldorn::mem {
namespace {

using testing::kNow;

// Answers the scores it was given (or the passage's index reversed) and remembers the
// passages of its last call.
class FakeReranker : public Reranker {
 public:
  std::string_view model_id() const override { return "fake"; }
  ScoresResult rerank_interruptible(std::string_view, std::span<const std::string_view> passages,
                                    CancelFlag flag) const override {
    // Counted before the flag is looked at, so a cancelled call counts too.
    ++calls;
    // Copied into strings, so the record outlives the texts that the passages point into.
    seen.assign(passages.begin(), passages.end());
    if (cancel_requested(flag)) return std::unexpected(EmbeddingError::interrupted());
    // Given back whatever the number of passages, which lets a test answer with a wrong count or a
    // NaN.
    if (answer) return *answer;
    std::vector<float> scores;
    for (std::size_t i = 0; i < passages.size(); ++i) {
      // Three passages get 3, 2, 1, so the default answer ranks them in the order sent.
      scores.push_back(static_cast<float>(passages.size() - i));
    }
    return scores;
  }

  std::optional<std::vector<float>> answer;
  // Mutable because the overridden method is const.
  mutable int calls = 0;
  mutable std::vector<std::string> seen;
};

// The views point into this object's own texts, so a copy's views would still refer to the strings
// of the original.
struct Candidates {
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  std::vector<FusionSignals> signals;

  // Candidate i at distance distances[i]; text "t{i}".
  explicit Candidates(const std::vector<float>& distances) {
    for (std::size_t i = 0; i < distances.size(); ++i) {
      texts.push_back("t" + std::to_string(i));
      FusionSignals s;
      s.distance = distances[i];
      s.created_at = kNow;
      signals.push_back(s);
    }
    // Filled only once texts has stopped growing: a push_back that reallocates moves the strings,
    // and short ones commonly keep their characters inside the string object, so earlier views
    // would dangle.
    for (const auto& t : texts) views.push_back(t);
  }
};

// Leaves the flag null, so calls are not cancelled unless a test sets one.
RerankInput semantic_input(std::optional<float> rrf = 20.0f) {
  RerankInput input;
  input.query = "q";
  input.rrf_constant = rrf;
  input.weights = {1.0f, 0.0f, 0.0f, 0.0f};
  input.now = kNow;
  return input;
}

TEST(RerankPool, EmptyListMakesNoCall) {
  FakeReranker reranker;
  Candidates none({});
  auto pool = rerank_pool(reranker, none.views, none.signals, semantic_input());
  ASSERT_TRUE(pool.has_value());
  EXPECT_TRUE(pool->positions.empty());
  EXPECT_EQ(reranker.calls, 0);
}

TEST(RerankPool, TopOfBothRankingsScoresATenthAndSwappedRanksTie) {
  FakeReranker reranker;
  // First stage: 0 best, then 1, then 2. Reranker: 0 best, then 2, then 1.
  reranker.answer = std::vector<float>{0.9f, 0.1f, 0.5f};
  Candidates c({0.1f, 0.2f, 0.3f});
  auto pool = rerank_pool(reranker, c.views, c.signals, semantic_input());
  ASSERT_TRUE(pool.has_value());
  ASSERT_EQ(pool->scores.size(), 3u);
  // Rank 0 in both lists gives 1/20 + 1/20 = 0.1.
  EXPECT_FLOAT_EQ(pool->scores[0], 0.1f);
  EXPECT_FLOAT_EQ(pool->scores[1], 1.0f / 21.0f + 1.0f / 22.0f);
  // The ranks are (1, 2) and (2, 1), the same two terms in swapped order. Float addition is
  // commutative, so the sums are exactly equal.
  EXPECT_EQ(pool->scores[1], pool->scores[2]);

  // Ranked (0, 1) and (1, 0): a tie at 1/20 + 1/21, left to the id rule.
  reranker.answer = std::vector<float>{0.5f, 0.9f, 0.1f};
  auto swapped = rerank_pool(reranker, c.views, c.signals, semantic_input());
  ASSERT_TRUE(swapped.has_value());
  EXPECT_FLOAT_EQ(swapped->scores[0], 1.0f / 20.0f + 1.0f / 21.0f);
  EXPECT_EQ(swapped->scores[0], swapped->scores[1]);
  for (float s : swapped->scores) {
    EXPECT_GT(s, 0.0f);
    // The upper bound is the score of rank 0 in both rankings.
    EXPECT_LE(s, 2.0f / 20.0f);
  }
}

TEST(RerankPool, WithoutAnRrfConstantTheRerankerScoresAreFinal) {
  FakeReranker reranker;
  reranker.answer = std::vector<float>{-4.0f, 7.5f};
  Candidates c({0.1f, 0.2f});
  auto pool = rerank_pool(reranker, c.views, c.signals, semantic_input(std::nullopt));
  ASSERT_TRUE(pool.has_value());
  // The negative score and the order both survive: candidate 1 leads although candidate 0 is
  // nearer.
  EXPECT_EQ(pool->scores, (std::vector<float>{-4.0f, 7.5f}));
}

TEST(RerankPool, AFull256GoAndTheLowestFusedOf257IsDropped) {
  std::vector<float> distances;
  for (int i = 0; i < 257; ++i) distances.push_back(0.5f);
  // The range becomes 0.5 to 0.9, so this candidate scales to 0 and the other 256 to 1.
  distances[100] = 0.9f;  // the farthest: the lowest fused score
  Candidates all(distances);
  FakeReranker reranker;
  auto pool = rerank_pool(reranker, all.views, all.signals, semantic_input());
  ASSERT_TRUE(pool.has_value());
  ASSERT_EQ(reranker.seen.size(), 256u);
  EXPECT_EQ(reranker.seen[99], "t99");
  EXPECT_EQ(reranker.seen[100], "t101");  // candidate order kept, 100 left out
  EXPECT_EQ(pool->positions.size(), 256u);
  // Positions refer to the full list, so from the dropped candidate on they run one ahead of the
  // pool index.
  EXPECT_EQ(pool->positions[100], 101u);

  // Exactly at the limit the pool is taken whole, without a cut.
  Candidates exactly(std::vector<float>(256, 0.5f));
  ASSERT_TRUE(rerank_pool(reranker, exactly.views, exactly.signals, semantic_input()).has_value());
  EXPECT_EQ(reranker.seen.size(), 256u);

  // Among equal lowest scores, the later candidate is dropped.
  Candidates ties(std::vector<float>(257, 0.5f));
  ASSERT_TRUE(rerank_pool(reranker, ties.views, ties.signals, semantic_input()).has_value());
  // Equal distances all fuse to 0, so position alone decides: 0 to 255 stay and 256 goes.
  EXPECT_EQ(reranker.seen.back(), "t255");
}

TEST(RerankPool, RefusesAWrongScoreCountAndNonFiniteScores) {
  Candidates c({0.1f, 0.2f, 0.3f, 0.4f});
  FakeReranker reranker;
  reranker.answer = std::vector<float>{1.0f, 2.0f, 3.0f};
  auto short_answer = rerank_pool(reranker, c.views, c.signals, semantic_input());
  ASSERT_FALSE(short_answer.has_value());
  EXPECT_EQ(short_answer.error().kind(), EmbeddingErrorKind::Backend);
  EXPECT_EQ(short_answer.error().message(), "reranker returned 3 scores for 4 passages");

  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // The bad score stands at index 2, the passage number the message must name.
    reranker.answer = std::vector<float>{1.0f, 2.0f, bad, 4.0f};
    auto error = rerank_pool(reranker, c.views, c.signals, semantic_input());
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().message(), "reranker returned a non-finite score for passage 2");
  }
}

TEST(RerankPool, PassesTheRerankersOwnErrorThrough) {
  Candidates c({0.1f});
  FakeReranker reranker;
  // Set before the call, so the fake answers interrupted; the kind must arrive unchanged and not
  // as Backend.
  buffer::CancelFlag flag{1};
  RerankInput input = semantic_input();
  input.flag = &flag;
  auto error = rerank_pool(reranker, c.views, c.signals, input);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind(), EmbeddingErrorKind::Interrupted);
}

}  // namespace
}  // namespace keldorn::mem

/*
 * Turns candidates into re-ranked scores in two stages. rerank_pool fuses the signals of the whole
 * list, chooses the pool's positions from those scores and gathers texts and first-stage scores
 * through them, so that index i means the same candidate in the passages, the reranker's answer
 * and the pool. Only an answer that passes the count and finiteness checks goes on to
 * reciprocal_rank_scores, which uses the order of scores and not their size.
 */
#include "keldorn-mem/fusion/rerank_fusion.h"

#include <fmt/format.h>

#include <cmath>
#include <numeric>

#include "keldorn-mem/fusion/ranking_orders.h"

namespace keldorn::mem {

// Both lists must have the same length, since one index runs over both rank lists. With k = 20,
// ranks 0 and 2 give 1/20 + 1/22, about 0.0955.
std::vector<float> reciprocal_rank_scores(std::span<const float> first_stage,
                                          std::span<const float> reranker_scores,
                                          float rrf_constant) {
  const std::vector<std::uint64_t> first_ranks = score_ranks(first_stage);
  const std::vector<std::uint64_t> reranker_ranks = score_ranks(reranker_scores);
  std::vector<float> scores(first_stage.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const float from_first = 1.0f / (static_cast<float>(first_ranks[i]) + rrf_constant);
    const float from_reranker = 1.0f / (static_cast<float>(reranker_ranks[i]) + rrf_constant);
    scores[i] = from_first + from_reranker;
  }
  return scores;
}

std::expected<RerankedPool, EmbeddingError> rerank_pool(const Reranker& reranker,
                                                        std::span<const std::string_view> texts,
                                                        std::span<const FusionSignals> signals,
                                                        const RerankInput& input) {
  RerankedPool pool;
  if (texts.empty()) return pool;
  // Over the whole list, so the normalisation sees every candidate, also those dropped.
  const std::vector<float> fused = fused_scores(signals, input.weights, input.now);
  // Without a cut, iota gives the ascending positions that best_score_positions would.
  if (texts.size() <= kRerankPoolLimit) {
    pool.positions.resize(texts.size());
    std::iota(pool.positions.begin(), pool.positions.end(), std::size_t{0});
  } else {
    pool.positions = best_score_positions(fused, kRerankPoolLimit);
  }
  std::vector<std::string_view> passages;
  std::vector<float> first_stage;
  passages.reserve(pool.positions.size());
  first_stage.reserve(pool.positions.size());
  for (std::size_t position : pool.positions) {
    passages.push_back(texts[position]);
    first_stage.push_back(fused[position]);
  }

  auto scores = reranker.rerank_interruptible(input.query, passages, input.flag);
  if (!scores) return std::unexpected(std::move(scores.error()));
  // Must precede the fusion, which would index past the ranks of a short answer.
  if (scores->size() != passages.size()) {
    return std::unexpected(EmbeddingError::backend(fmt::format(
        "reranker returned {} scores for {} passages", scores->size(), passages.size())));
  }
  for (std::size_t i = 0; i < scores->size(); ++i) {
    if (!std::isfinite((*scores)[i])) {
      // The index i counts passages in the pool, which after a cut can differ from the candidate's
      // position in the full list.
      return std::unexpected(EmbeddingError::backend(
          fmt::format("reranker returned a non-finite score for passage {}", i)));
    }
  }
  pool.scores = input.rrf_constant
                    ? reciprocal_rank_scores(first_stage, *scores, *input.rrf_constant)
                    : std::move(*scores);
  return pool;
}

}  // namespace keldorn::mem

// The orders in which recall ranks its hits, and the ranks of a score list. Scores are
// compared so that equal values and any pair holding a NaN tie, which is no strict weak
// ordering: every sort here goes through the SQL engine's position sort, which stays
// stable and in bounds under such comparators. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldorn::mem {

// What the hit orders read of one hit.
struct RankKey {
  std::optional<float> relevance;
  bool has_distance = false;
  std::int64_t id = 0;
};

// The fused ranking order: relevance present first, then higher relevance; then, only
// when the semantic weight is above 0, a hit with a distance before one without; then
// id ascending. Answers the positions of `keys` in that order (stable).
std::vector<std::size_t> fused_ranking(std::span<const RankKey> keys, bool semantic_weighted);

// The reciprocal-rank order: relevance as above, then id ascending.
std::vector<std::size_t> reciprocal_rank_ranking(std::span<const RankKey> keys);

// rank[i] is the 0-based place of entry i when the scores are ordered descending, ties
// (equal scores and pairs holding a NaN) by position. The ranks are all distinct.
std::vector<std::uint64_t> score_ranks(std::span<const float> scores);

// The positions of the `count` best scores (descending, ties by position), in
// ascending position order.
std::vector<std::size_t> best_score_positions(std::span<const float> scores, std::size_t count);

}  // namespace keldorn::mem

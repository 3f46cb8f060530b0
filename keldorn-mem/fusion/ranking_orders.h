// The ranks of a score list, as reciprocal rank fusion takes them, and the positions of
// a list's best scores. Scores are compared so that equal values and any pair holding a
// NaN tie, which is no strict weak ordering: the sorts go through the SQL engine's
// position sort, which stays stable and in bounds under such comparators. (The orders
// of hits are the engine's, in hit_orderings.h.) Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keldorn::mem {

// rank[i] is the 0-based place of entry i when the scores are ordered descending, ties
// (equal scores and pairs holding a NaN) by position. The ranks are all distinct.
std::vector<std::uint64_t> score_ranks(std::span<const float> scores);

// The positions of the `count` best scores (descending, ties by position), in
// ascending position order.
std::vector<std::size_t> best_score_positions(std::span<const float> scores, std::size_t count);

}  // namespace keldorn::mem

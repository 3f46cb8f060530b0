/*
 * Both public functions sort position numbers, not the scores themselves, into one descending
 * order and then reshape it. score_ranks inverts that permutation into a rank per entry, while
 * best_score_positions cuts it to a prefix and puts the survivors back in list order.
 */
#include "keldorn-mem/fusion/ranking_orders.h"

#include <algorithm>
#include <compare>

#include "keldorn-sql/types/index_sort.h"

namespace keldorn::mem {

namespace {

// Higher first; equal values and NaN pairs are equivalent.
std::weak_ordering higher_first(float a, float b) {
  if (a > b) return std::weak_ordering::less;
  if (a < b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Without a flag the sort cannot be interrupted, so its result is always a value.
template <class Compare>
std::vector<std::uint64_t> sorted_positions(std::size_t n, Compare cmp) {
  std::vector<std::uint64_t> positions = sql::identity_positions(n);
  sql::CancellationPoll no_flag;
  (void)sql::sort_row_indices(positions, cmp, no_flag);
  return positions;
}

std::vector<std::size_t> as_sizes(const std::vector<std::uint64_t>& positions) {
  return std::vector<std::size_t>(positions.begin(), positions.end());
}

std::vector<std::uint64_t> by_score_descending(std::span<const float> scores) {
  return sorted_positions(scores.size(), [scores](std::uint64_t a, std::uint64_t b) {
    return higher_first(scores[a], scores[b]);
  });
}

}  // namespace

std::vector<std::uint64_t> score_ranks(std::span<const float> scores) {
  const std::vector<std::uint64_t> order = by_score_descending(scores);
  std::vector<std::uint64_t> ranks(scores.size());
  // Inverts the permutation: scores {0.2, 0.9, 0.5} sort to order {1, 2, 0}, which gives ranks {2,
  // 0, 1}.
  for (std::size_t place = 0; place < order.size(); ++place) ranks[order[place]] = place;
  return ranks;
}

std::vector<std::size_t> best_score_positions(std::span<const float> scores, std::size_t count) {
  std::vector<std::uint64_t> order = by_score_descending(scores);
  // A count above the list's length keeps every position. The cut has to come before the ascending
  // sort, which loses the score order.
  order.resize(std::min(count, order.size()));
  std::sort(order.begin(), order.end());
  return as_sizes(order);
}

}  // namespace keldorn::mem

/*
 * Orders candidates by distance key, then by signed row id; both sorting routes share this one
 * comparison, so a cancel flag decides whether a sort can stop early, not the order it gives.
 */
#include "keldorn-sql/executor/ann_topk/ann_candidate.h"

#include <algorithm>

#include "keldorn-sql/executor/ann_topk/vector_row_reader.h"
#include "keldorn-sql/types/index_sort.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

// Ids compare as signed, so one with all bits set counts as -1 and comes before 0.
bool row_id_before(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b);
}

bool candidate_before(const AnnCandidate& a, const AnnCandidate& b) {
  const auto ka = total_order_key(a.distance);
  const auto kb = total_order_key(b.distance);
  return ka != kb ? ka < kb : row_id_before(a.row_id, b.row_id);
}

SqlResult<void> sort_candidates(std::vector<AnnCandidate>& candidates,
                                const buffer::CancelFlag* cancel) {
  // The index's hits arrive in this order and the tail is mostly empty: one pass tells
  // it. The order is total (row ids are unique), so the sorted list is the one answer.
  if (std::is_sorted(candidates.begin(), candidates.end(), candidate_before)) return {};
  // With no flag there is nothing to poll, so the list is sorted directly and no error can be
  // returned.
  if (cancel == nullptr) {
    if (candidates.size() <= kInsertionSortMax) {
      for (std::size_t i = 1; i < candidates.size(); ++i) {
        for (std::size_t j = i; j > 0 && candidate_before(candidates[j], candidates[j - 1]); --j) {
          std::swap(candidates[j], candidates[j - 1]);
        }
      }
    } else {
      std::sort(candidates.begin(), candidates.end(), candidate_before);
    }
    return {};
  }
  std::vector<std::uint64_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  CancellationPoll poll(cancel);
  auto cmp = [&](std::uint64_t a, std::uint64_t b) {
    if (candidate_before(candidates[a], candidates[b])) return std::weak_ordering::less;
    if (candidate_before(candidates[b], candidates[a])) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  };
  // Only indices have moved so far, so a failed sort leaves the candidates in their old order.
  if (auto s = sort_row_indices(order, cmp, poll); !s) return s;
  std::vector<AnnCandidate> sorted;
  sorted.reserve(candidates.size());
  // An order of {2, 0, 1} takes candidates[2] first; each index occurs once, so nothing is moved
  // from twice.
  for (std::uint64_t at : order) sorted.push_back(std::move(candidates[at]));
  candidates = std::move(sorted);
  return {};
}

}  // namespace keldorn::sql

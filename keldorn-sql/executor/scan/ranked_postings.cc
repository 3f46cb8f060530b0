/*
 * Scores the rows that hold every search term and returns the keys of the best k. Posting lists
 * are walked by the shortest one, each common row gets a score from its position words, and a
 * bounded heap keeps the best rows seen so far. The heap holds views into the lists, so keys are
 * copied out before the lists go away.
 */
#include "keldorn-sql/executor/scan/ranked_postings.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "keldorn-sql/executor/scan/posting_list.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Indexed by the top two bits of a position word, its weight class.
constexpr double kRankWeights[4] = {0.1, 0.2, 0.4, 1.0};

struct Ranked {
  std::uint64_t key;  // larger is better
  std::span<const std::uint8_t> row;
};

// The heap's top is the worst row kept: the smallest key, then the largest row.
bool worse_first(const Ranked& a, const Ranked& b) {
  // The heap functions bring the greatest element to the front, so ranking better rows as less
  // puts the worst there, ready to be replaced.
  if (a.key != b.key) return a.key > b.key;
  return compare_row_keys(a.row, b.row) < 0;
}

}  // namespace

SqlResult<std::vector<Bytes>> ranked_posting_keys(const TableReader& from,
                                                  const RankedPostingSearch& search) {
  CancellationPoll poll(from.cancel());
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto read = read_posting_lists(from, search.tree, search.terms, poll);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::vector<PostingList>& lists = *read;
  if (lists.empty()) return std::vector<Bytes>();
  const std::size_t driver = shortest_posting_list(lists);
  // No more rows can match than the driver holds, so a huge k doesn't reserve a huge heap.
  const std::uint64_t k = std::min<std::uint64_t>(search.k, lists[driver].size());
  std::vector<std::size_t> cursors(lists.size(), 0);
  std::vector<Ranked> heap;
  heap.reserve(k);
  for (std::size_t i = 0; i < lists[driver].size(); ++i) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const std::span<const std::uint8_t> row = lists[driver].row(i);
    cursors[driver] = i;
    if (!leapfrog_to_driver_row(lists, cursors, driver)) continue;
    double score = 0.0;
    // Terms left out of rank_terms still have to be present in the row but add nothing to its
    // score.
    for (const std::size_t t : search.rank_terms) {
      const PostingList& list = lists[t];
      const std::size_t from_word = list.offsets[cursors[t]];
      const std::size_t to_word = list.offsets[cursors[t] + 1];
      if (from_word == to_word) continue;
      double sum = 0.0;
      // Two words of classes 3 and 0 sum to 1.1, which the next line scales by 1 + ln 3 to about
      // 2.31.
      for (std::size_t w = from_word; w < to_word; ++w) sum += kRankWeights[list.words[w] >> 14];
      score += sum * (1.0 + std::log(1.0 + static_cast<double>(to_word - from_word)));
    }
    // Scores are never negative, and the bit patterns of such doubles order as unsigned integers
    // just as their values do. Inverting the bits reverses that order, so one comparison serves
    // both directions.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(score);
    const Ranked ranked{search.ascending ? ~bits : bits, row};
    if (heap.size() < k) {
      heap.push_back(ranked);
      std::push_heap(heap.begin(), heap.end(), worse_first);
    } else if (worse_first(ranked, heap.front())) {
      // Moves the worst row to the back, where it is overwritten before the heap is restored.
      std::pop_heap(heap.begin(), heap.end(), worse_first);
      heap.back() = ranked;
      std::push_heap(heap.begin(), heap.end(), worse_first);
    }
  }
  std::vector<Bytes> keys;
  keys.reserve(heap.size());
  for (const Ranked& r : heap) keys.emplace_back(r.row.begin(), r.row.end());
  // The result is in key order, not in order of score.
  std::sort(keys.begin(), keys.end());
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return keys;
}

}  // namespace keldorn::sql

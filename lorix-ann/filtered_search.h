// The query side: filter normalisation and the filtered k-nearest search, which checks
// the query, finds the matching cells, classifies the filter's selectivity and answers by
// exact scan, binary prefilter or graph search, falling back to the exact scan when an
// approximate path returns fewer than min(h, k) results. A search only reads its index.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorix-ann/candidate.h"
#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"
#include "lorix-ann/partition_tree.h"
#include "lorix-ann/scoring.h"

namespace keldorn::lorix_ann {

// Clauses in ascending attribute order, one per attribute (same-attribute clauses
// intersected), each clause's codes ascending without repeats.
std::vector<FilterClause> normalize_filter(std::vector<FilterClause> filter);

enum class Strategy : std::uint8_t { ExactScan, BinaryPrefilter, GraphSearch };

// The strategy for h matching points out of n in `matched` of `cell_count` cells.
Strategy choose_strategy(const LorixConfig& config, std::uint64_t h, std::uint64_t n,
                         std::uint64_t matched, std::uint64_t cell_count);

// The search list size: the largest of beam_width, 4k (wrapping) and k.
std::uint64_t search_list_size(const LorixConfig& config, std::uint64_t k);

// A query checked as every search checks it, with its matching cells, their point count
// and the query the distances are taken from (normalised on a cosine index): made once
// for a caller that asks exact_scan_is_cheaper and then exact_filtered_scan of one
// query. It refers to the query it was made from, which must outlive it.
class CheckedQuery {
 public:
  std::span<const float> distance_query() const {
    return scaled_.empty() ? query_ : std::span<const float>(scaled_);
  }
  std::span<const std::uint64_t> cells() const { return cells_; }
  std::uint64_t matching() const { return h_; }

 private:
  friend LorixResult<CheckedQuery> check_query(const LorixIndex& index,
                                               std::span<const float> query,
                                               const std::vector<FilterClause>& filter);
  std::span<const float> query_;
  std::vector<float> scaled_;  // empty unless the index is cosine
  std::vector<std::uint64_t> cells_;
  std::uint64_t h_ = 0;
};

// The checks of filtered_search: the query's dimension and finite values, the filter's
// attributes; their error otherwise.
LorixResult<CheckedQuery> check_query(const LorixIndex& index, std::span<const float> query,
                                      const std::vector<FilterClause>& filter);

// The candidates with the path that produced them (after any fallback).
LorixResult<ScoredCandidates> filtered_search_with_path(const LorixIndex& index,
                                                        std::span<const float> query,
                                                        std::uint64_t k,
                                                        const std::vector<FilterClause>& filter);
LorixResult<ScoredCandidates> filtered_search_with_path(const LorixIndex& index,
                                                        const CheckedQuery& query, std::uint64_t k);

LorixResult<std::vector<Candidate>> filtered_search(const LorixIndex& index,
                                                    std::span<const float> query, std::uint64_t k,
                                                    const std::vector<FilterClause>& filter);
LorixResult<std::vector<Candidate>> filtered_search(const LorixIndex& index,
                                                    const CheckedQuery& query, std::uint64_t k);

// The k nearest matching points by the exact scan alone, after the same checks as
// filtered_search; what every path answers when k covers the matching points.
LorixResult<std::vector<Candidate>> exact_filtered_search(const LorixIndex& index,
                                                          std::span<const float> query,
                                                          std::uint64_t k,
                                                          const std::vector<FilterClause>& filter);
std::vector<Candidate> exact_filtered_search(const LorixIndex& index, const CheckedQuery& query,
                                             std::uint64_t k);

// exact_filtered_search's answer for a caller that may wait on several threads: a large
// scan of every point is measured as exact_filtered_scan measures it.
std::vector<Candidate> exact_filtered_first(const LorixIndex& index, const CheckedQuery& query,
                                            std::uint64_t k);

// Whether the exact scan of the matching points costs less than the graph walk of a
// search for k: the walk expands about as many points as its list holds, times
// graph_expansion, and measures half of m_local unseen neighbours of each, over every
// component and never more than the matching points; the scan measures every matching
// point, or over an index with support masks only the points that share a nonzero
// component with the query. The search's checks fail it as they fail the search.
LorixResult<bool> exact_scan_is_cheaper(const LorixIndex& index, std::span<const float> query,
                                        std::uint64_t k, const std::vector<FilterClause>& filter);
bool exact_scan_is_cheaper(const LorixIndex& index, const CheckedQuery& query, std::uint64_t k);

// Every matching point with its exact distance, in scan order and unsorted, after the
// same checks as filtered_search: for a caller that orders the points its own way.
LorixResult<std::vector<Candidate>> exact_filtered_scan(const LorixIndex& index,
                                                        std::span<const float> query,
                                                        const std::vector<FilterClause>& filter);
std::vector<Candidate> exact_filtered_scan(const LorixIndex& index, const CheckedQuery& query);

// Graph search over the matching cells: per-cell beam searches, or one global traversal
// on indexes built for it. Returns at most k candidates with exact distances.
ScoredCandidates beam_search(const LorixIndex& index, std::span<const float> query,
                             std::span<const std::uint64_t> cells, std::uint64_t h, std::uint64_t k,
                             std::uint64_t L);

}  // namespace keldorn::lorix_ann

// Scoring over the matching cells: the SQ8 distance of a query to a stored point, the
// exact scan that keeps the k best, and the binary prefilter (Hamming shortlist, SQ8
// rescore, exact re-rank), which falls back to the exact scan when the shortlist would
// cover every matching point or the index has no 1-bit codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorix-ann/candidate.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"

namespace keldorn::lorix_ann {

enum class SearchPath : std::uint8_t {
  ExactScan = 1,
  BinaryPrefilter = 2,
  CellGraph = 3,
  GlobalGraph = 4,
};

struct ScoredCandidates {
  std::vector<Candidate> candidates;
  SearchPath path = SearchPath::ExactScan;
};

// The distance key of p's quantised distance (for Inner the exact negated product).
std::uint32_t sq8_distance(const LorixIndex& index, std::span<const float> query, std::uint32_t p);

// The exact distance a search reports for point p; `query_norm` is used by Cosine only.
float exact_distance(const LorixIndex& index, std::span<const float> query, double query_norm,
                     std::uint32_t p);
double query_norm_of(const LorixIndex& index, std::span<const float> query);
// A query as the exact distances take it: its values, its norm (Cosine), over an index
// with support masks its own mask, and on a cosine index whose query has few nonzero
// components those components, over which each dot product is taken (the same bits as
// over every component, at the cost of the nonzeros).
struct ExactQuery {
  std::span<const float> values;
  double norm = 0.0;
  WipedVector<std::uint64_t> support;  // empty: every point is measured
  bool sparse = false;
  WipedVector<SparseComponent> nonzeros;  // ascending components, when sparse
};
ExactQuery exact_query_of(const LorixIndex& index, std::span<const float> query);
// exact_distance of every point of `points` into `out` (as long), four at a time where
// the metric's kernel allows, without reading the vector of a point whose support the
// query's misses; the results are those of exact_distance.
void exact_distances(const LorixIndex& index, const ExactQuery& query,
                     std::span<const std::uint32_t> points, std::span<float> out);
// The kept candidates with their exact distances, in the order given.
std::vector<Candidate> exact_candidates(const LorixIndex& index, std::span<const float> query,
                                        std::span<const KeyedCandidate> kept);

ScoredCandidates exact_rerank(const LorixIndex& index, std::span<const float> query,
                              std::span<const std::uint64_t> cells, std::uint64_t k);
// exact_rerank's candidates, where a large scan may measure its points on several
// threads.
std::vector<Candidate> exact_first(const LorixIndex& index, std::span<const float> query,
                                   std::span<const std::uint64_t> cells, std::uint64_t h,
                                   std::uint64_t k);
// Every point of the cells (h of them) with its exact distance, in scan order, unsorted.
std::vector<Candidate> exact_scan(const LorixIndex& index, std::span<const float> query,
                                  std::span<const std::uint64_t> cells, std::uint64_t h);

LorixResult<ScoredCandidates> score_binary_codes(const LorixIndex& index,
                                                 std::span<const float> query,
                                                 std::span<const std::uint64_t> cells,
                                                 std::uint64_t h, std::uint64_t k, std::uint64_t L);

}  // namespace keldorn::lorix_ann

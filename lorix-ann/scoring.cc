#include "lorix-ann/scoring.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

std::uint32_t sq8_distance(const LorixIndex& index, std::span<const float> query, std::uint32_t p) {
  if (index.config.metric == LorixMetric::Inner) {
    return distance_key(inner_distance(query, index.points.row(p)));
  }
  const auto& q = index.sq8;
  return distance_key(
      sq8_squared_distance(query, q.point_codes(p), q.mins.data(), q.scales.data()));
}

double query_norm_of(const LorixIndex& index, std::span<const float> query) {
  return index.config.metric == LorixMetric::Cosine ? std::sqrt(dot(query, query)) : 0.0;
}

float exact_distance(const LorixIndex& index, std::span<const float> query, double query_norm,
                     std::uint32_t p) {
  const auto row = index.points.row(p);
  switch (index.config.metric) {
    case LorixMetric::L2:
      return l2_squared(query, row);
    case LorixMetric::Inner:
      return inner_distance(query, row);
    case LorixMetric::Cosine:
      return cosine_from_norms(dot(query, row), query_norm, index.cosine_norms[p]);
  }
  return l2_squared(query, row);
}

ScoredCandidates exact_rerank(const LorixIndex& index, std::span<const float> query,
                              std::span<const std::uint64_t> cells, std::uint64_t k) {
  const double qnorm = query_norm_of(index, query);
  std::vector<Candidate> heap;
  heap.reserve(std::min<std::uint64_t>(k, index.points.n));
  for (const auto c : cells) {
    for (const auto p : index.tree.cells[c].points) {
      push_bounded(heap, Candidate{p, exact_distance(index, query, qnorm, p)}, k);
    }
  }
  sort_candidates(heap);
  return {std::move(heap), SearchPath::ExactScan};
}

LorixResult<ScoredCandidates> score_binary_codes(const LorixIndex& index,
                                                 std::span<const float> query,
                                                 std::span<const std::uint64_t> cells,
                                                 std::uint64_t h, std::uint64_t k,
                                                 std::uint64_t L) {
  const std::uint64_t f = index.config.binary_rerank_factor;
  std::uint64_t shortlist = 0;
  if (f == 0 || __builtin_mul_overflow(f, L, &shortlist) || shortlist >= h) {
    return exact_rerank(index, query, cells, k);
  }
  const auto& codes = index.binary;
  if (query.size() != codes.signs.size()) {
    return std::unexpected(LorixError::invalid_input(fmt::format(
        "query length {} must equal binary-code dimension {}", query.size(), codes.signs.size())));
  }
  if (auto ok = check_finite_values(query, query.size(), "query"); !ok) {
    return std::unexpected(ok.error());
  }
  WipedVector<std::uint64_t> query_code;
  try {
    query_code.resize(codes.code_words);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LorixError::overflow(fmt::format(
        "cannot allocate {} binary query words: {}", codes.code_words, kAllocatorFailedReason)));
  }
  if (auto ok = encode_binary(query, codes.signs, codes.block_size, query_code); !ok) {
    return std::unexpected(ok.error());
  }

  const std::uint64_t cw = codes.code_words;
  std::vector<HammingCandidate> hamming;
  hamming.reserve(shortlist);
  for (const auto c : cells) {
    for (const auto p : index.tree.cells[c].points) {
      const std::uint64_t* words = codes.words.data() + std::uint64_t{p} * cw;
      std::uint64_t distance = 0;
      for (std::uint64_t w = 0; w < cw; ++w) distance += std::popcount(query_code[w] ^ words[w]);
      push_bounded(hamming, HammingCandidate{distance, p}, shortlist);
    }
  }

  std::vector<KeyedCandidate> rescored;
  rescored.reserve(L);
  for (const auto& entry : hamming) {
    push_bounded(rescored, KeyedCandidate::of(sq8_distance(index, query, entry.id), entry.id), L);
  }

  const double qnorm = query_norm_of(index, query);
  std::vector<Candidate> result;
  result.reserve(rescored.size());
  for (const auto& entry : rescored) {
    result.push_back({entry.id(), exact_distance(index, query, qnorm, entry.id())});
  }
  sort_candidates(result);
  if (result.size() > k) result.resize(k);
  return ScoredCandidates{std::move(result), SearchPath::BinaryPrefilter};
}

}  // namespace keldorn::lorix_ann

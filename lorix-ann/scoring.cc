#include "lorix-ann/scoring.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

namespace {

bool is_nonzero(float x) {
  return (std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) != 0;
}

// From this many points on, a scan of every point is split across threads; below it the
// split costs more than it saves.
constexpr std::uint64_t kParallelScanPoints = 16384;
constexpr std::size_t kScanBlock = 2048;

}  // namespace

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

ExactQuery exact_query_of(const LorixIndex& index, std::span<const float> query) {
  ExactQuery out;
  out.values = query;
  out.norm = query_norm_of(index, query);
  if (!index.support.empty() && query.size() == index.points.dim) {
    out.support.resize(index.support.words);
    support_of(query, out.support);
  }
  if (index.config.metric == LorixMetric::Cosine) {
    std::size_t nonzero = 0;
    for (const float x : query) nonzero += is_nonzero(x) ? 1 : 0;
    // Below a quarter of the components the scalar walk over the nonzeros costs less
    // than the four-lane walk over all of them.
    if (nonzero * 4 <= query.size()) {
      out.sparse = true;
      out.nonzeros.reserve(nonzero);
      for (std::size_t i = 0; i < query.size(); ++i) {
        if (is_nonzero(query[i])) out.nonzeros.push_back({static_cast<std::uint32_t>(i), query[i]});
      }
    }
  }
  return out;
}

namespace {

// Four points at a time through the metric's kernel, the rest one by one.
void measure_points(const LorixIndex& index, const ExactQuery& query,
                    std::span<const std::uint32_t> points, std::span<float> out) {
  if (query.sparse) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double d = dot_sparse(index.points.row(points[i]), query.nonzeros);
      out[i] = cosine_from_norms(d, query.norm, index.cosine_norms[points[i]]);
    }
    return;
  }
  std::size_t i = 0;
  if (index.config.metric != LorixMetric::L2) {
    for (; i + 4 <= points.size(); i += 4) {
      const float* rows[4];
      for (std::size_t r = 0; r < 4; ++r) rows[r] = index.points.row(points[i + r]).data();
      if (index.config.metric == LorixMetric::Inner) {
        inner_distance4(query.values, rows, &out[i]);
        continue;
      }
      double dots[4];
      dot4(query.values, rows, dots);
      for (std::size_t r = 0; r < 4; ++r) {
        out[i + r] = cosine_from_norms(dots[r], query.norm, index.cosine_norms[points[i + r]]);
      }
    }
  }
  for (; i < points.size(); ++i) {
    out[i] = exact_distance(index, query.values, query.norm, points[i]);
  }
}

}  // namespace

void exact_distances(const LorixIndex& index, const ExactQuery& query,
                     std::span<const std::uint32_t> points, std::span<float> out) {
  if (query.support.empty()) {
    measure_points(index, query, points, out);
    return;
  }
  // A point that shares no nonzero component with the query has the dot product 0 and so
  // the distance cosine_from_norms(0, ...) = 1; the others are measured, in batches that
  // give each point the bits it has alone.
  constexpr std::size_t kBatch = 64;
  std::uint32_t batch[kBatch];
  std::size_t where[kBatch];
  float measured[kBatch];
  std::size_t filled = 0;
  auto flush = [&] {
    measure_points(index, query, std::span(batch, filled), std::span(measured, filled));
    for (std::size_t j = 0; j < filled; ++j) out[where[j]] = measured[j];
    filled = 0;
  };
  const std::uint64_t words = index.support.words;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (disjoint_support(index.support.row(points[i]), query.support.data(), words)) {
      out[i] = 1.0f;
      continue;
    }
    batch[filled] = points[i];
    where[filled++] = i;
    if (filled == kBatch) flush();
  }
  flush();
}

std::vector<Candidate> exact_candidates(const LorixIndex& index, std::span<const float> query,
                                        std::span<const KeyedCandidate> kept) {
  std::vector<std::uint32_t> ids;
  ids.reserve(kept.size());
  for (const auto& c : kept) ids.push_back(c.id());
  std::vector<float> distances(ids.size());
  exact_distances(index, exact_query_of(index, query), ids, distances);
  std::vector<Candidate> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], distances[i]});
  return out;
}

namespace {

// Every point of the cells with its exact distance, in scan order. Points go to the
// distance kernels in batches across cell boundaries (a narrow filter matches many
// one-point cells).
template <typename Visit>
void scan_exact(const LorixIndex& index, const ExactQuery& exact,
                std::span<const std::uint64_t> cells, Visit visit) {
  constexpr std::size_t kBatch = 64;
  std::uint32_t batch[kBatch];
  float distances[kBatch];
  std::size_t filled = 0;
  auto flush = [&] {
    exact_distances(index, exact, std::span(batch, filled), std::span(distances, filled));
    for (std::size_t i = 0; i < filled; ++i) visit(Candidate{batch[i], distances[i]});
    filled = 0;
  };
  for (const auto c : cells) {
    for (const auto p : index.tree.cells[c].points) {
      batch[filled++] = p;
      if (filled == kBatch) flush();
    }
  }
  flush();
}

// The points that share a nonzero component with the query, gathered from the lists of
// the query's nonzero components, one bit per point of the index, with their dot
// products with the query.
class MeetingPoints {
 public:
  bool meets(std::uint32_t p) const { return ((bits_[p / 64] >> (p % 64)) & 1) != 0; }
  float distance(const LorixIndex& index, const ExactQuery& exact, std::uint32_t p) const {
    return cosine_from_norms(dots_[rank(p)], exact.norm, index.cosine_norms[p]);
  }

  // visit(p) for every p of first..last that the query meets (`met`) or misses, ascending,
  // while it returns true.
  template <typename Visit>
  void each(std::uint32_t first, std::uint32_t last, bool met, Visit visit) const {
    for (std::uint64_t w = first / 64; w <= last / 64; ++w) {
      std::uint64_t word = met ? bits_[w] : ~bits_[w];
      if (w == first / 64) word &= ~std::uint64_t{0} << (first % 64);
      if (w == last / 64 && last % 64 != 63) word &= (std::uint64_t{1} << (last % 64 + 1)) - 1;
      for (; word != 0; word &= word - 1) {
        if (!visit(static_cast<std::uint32_t>(w * 64 + std::countr_zero(word)))) return;
      }
    }
  }

  // visit(p, distance) for every p of first..last that the query meets, ascending. The
  // met points' ranks follow one another, so only the first one's is counted.
  template <typename Visit>
  void each_met_distance(const LorixIndex& index, const ExactQuery& exact, std::uint32_t first,
                         std::uint32_t last, Visit visit) const {
    std::uint32_t r = rank(first);
    each(first, last, true, [&](std::uint32_t p) {
      visit(p, cosine_from_norms(dots_[r++], exact.norm, index.cosine_norms[p]));
      return true;
    });
  }

  // How many points the query meets.
  std::size_t met() const { return dots_.size(); }

  // None where the lists hold more entries than a mask test of each of the h matching
  // points would cost, or where the index keeps no lists.
  static std::optional<MeetingPoints> of(const LorixIndex& index, const ExactQuery& exact,
                                         std::uint64_t h) {
    const SupportMasks& masks = index.support;
    if (masks.empty() || exact.support.empty()) return std::nullopt;
    const std::uint64_t n = index.points.n;
    std::uint64_t listed = 0;
    for (std::size_t i = 0; i < exact.values.size(); ++i) {
      if (is_nonzero(exact.values[i])) listed += masks.points_with[i];
    }
    if (listed + n / 64 > h) return std::nullopt;
    MeetingPoints out;
    out.bits_.assign((n + 63) / 64, 0);
    for (std::size_t i = 0; i < exact.values.size(); ++i) {
      if (!is_nonzero(exact.values[i])) continue;
      for (const std::uint32_t p : masks.points_at(i)) {
        out.bits_[p / 64] |= std::uint64_t{1} << (p % 64);
      }
    }
    out.ranks_.resize(out.bits_.size());
    std::uint32_t met = 0;
    for (std::size_t w = 0; w < out.bits_.size(); ++w) {
      out.ranks_[w] = met;
      met += static_cast<std::uint32_t>(std::popcount(out.bits_[w]));
    }
    out.dots_from(masks, exact.values, met);
    return out;
  }

 private:
  std::uint32_t rank(std::uint32_t p) const {
    const std::uint64_t below = bits_[p / 64] & ((std::uint64_t{1} << (p % 64)) - 1);
    return ranks_[p / 64] + static_cast<std::uint32_t>(std::popcount(below));
  }

  // Each point's products in ascending component order into the lane of the component,
  // the lanes combined as dot() combines them and the components past the last whole
  // lane group added after, in order: dot()'s bits, since the products it takes beside
  // these are zeros, which leave a lane (never -0) and a sum as they are.
  void dots_from(const SupportMasks& masks, std::span<const float> query, std::uint32_t met) {
    const std::size_t lanes_end = query.size() & ~std::size_t{3};
    std::vector<double> lanes(std::size_t{met} * 4, 0.0);
    for (std::size_t i = 0; i < lanes_end; ++i) {
      if (!is_nonzero(query[i])) continue;
      const auto points = masks.points_at(i);
      const auto values = masks.values_at(i);
      const double q = query[i];
      for (std::size_t j = 0; j < points.size(); ++j) {
        lanes[std::size_t{rank(points[j])} * 4 + (i & 3)] += q * static_cast<double>(values[j]);
      }
    }
    dots_.resize(met);
    for (std::size_t r = 0; r < met; ++r) {
      const double* lane = &lanes[r * 4];
      dots_[r] = (lane[1] + lane[3]) + (lane[0] + lane[2]);
    }
    for (std::size_t i = lanes_end; i < query.size(); ++i) {
      if (!is_nonzero(query[i])) continue;
      const auto points = masks.points_at(i);
      const auto values = masks.values_at(i);
      const double q = query[i];
      for (std::size_t j = 0; j < points.size(); ++j) {
        dots_[rank(points[j])] += q * static_cast<double>(values[j]);
      }
    }
  }

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> ranks_;  // per word: the points met in the words before it
  std::vector<double> dots_;          // by rank
};

// The first k of the candidates in candidate order, by their (distance key, id) pairs.
std::vector<Candidate> first_in_order(const std::vector<Candidate>& candidates, std::uint64_t k) {
  std::vector<std::uint64_t> packed;
  packed.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    packed.push_back(KeyedCandidate::of(distance_key(c.distance), c.id).packed);
  }
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(k, packed.size()));
  keep_first_sorted(packed, kept);
  std::vector<Candidate> out;
  out.reserve(kept);
  for (const std::uint64_t x : packed) {
    const KeyedCandidate c{x};
    out.push_back({c.id(), decode_distance_key(c.key())});
  }
  return out;
}

// The exact scan's k best where the query meets few points: every point it misses stands
// at distance 1, so only the lowest k of those can be among the best. Cosine distances
// are never -0 or NaN, so selecting the k first in candidate order keeps what the
// bounded heap of the scan keeps.
std::vector<Candidate> best_of_meeting(const LorixIndex& index, const ExactQuery& exact,
                                       std::span<const std::uint64_t> cells, std::uint64_t h,
                                       std::uint64_t k, const MeetingPoints& meeting) {
  // (distance key, id), which orders as the candidates do.
  std::vector<std::uint64_t> packed;
  packed.reserve(meeting.met());
  for (const auto c : cells) {
    const auto& points = index.tree.cells[c].points;
    meeting.each_met_distance(
        index, exact, points.front(), points.back(), [&](std::uint32_t p, float distance) {
          packed.push_back(KeyedCandidate::of(distance_key(distance), p).packed);
        });
  }
  const std::uint64_t wanted = std::min(k, h);
  keep_first_sorted(packed,
                    static_cast<std::size_t>(std::min<std::uint64_t>(wanted, packed.size())));
  // The missed points, ascending, are one sorted run at distance 1: only as many of them
  // as the met points below distance 1 leave room for can be among the best.
  const std::uint64_t missed = KeyedCandidate::of(distance_key(1.0f), 0).packed;
  const std::uint64_t below = static_cast<std::uint64_t>(
      std::lower_bound(packed.begin(), packed.end(), missed) - packed.begin());
  const std::uint64_t room = wanted - below;
  std::vector<std::uint64_t> run;
  for (const auto c : cells) {
    if (run.size() == room) break;
    const auto& points = index.tree.cells[c].points;
    meeting.each(points.front(), points.back(), false, [&](std::uint32_t p) {
      run.push_back(missed | p);
      return run.size() < room;
    });
  }
  std::vector<std::uint64_t> best(packed.size() + run.size());
  std::merge(packed.begin(), packed.end(), run.begin(), run.end(), best.begin());
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, best.size()));
  std::vector<Candidate> out;
  out.reserve(kept);
  for (const std::uint64_t x : std::span(best).first(kept)) {
    const KeyedCandidate c{x};
    out.push_back({c.id(), decode_distance_key(c.key())});
  }
  return out;
}

// Every point of the cells in scan order where the query meets few of them: the missed
// ones at distance 1.
std::vector<Candidate> scan_meeting(const LorixIndex& index, const ExactQuery& exact,
                                    std::span<const std::uint64_t> cells, std::uint64_t h,
                                    const MeetingPoints& meeting) {
  std::vector<Candidate> out;
  out.reserve(h);
  for (const auto c : cells) {
    for (const auto p : index.tree.cells[c].points) {
      out.push_back({p, meeting.meets(p) ? meeting.distance(index, exact, p) : 1.0f});
    }
  }
  return out;
}

// Every point of the cells with its exact distance, in scan order, measured on several
// threads.
std::vector<Candidate> scan_in_parallel(const LorixIndex& index, const ExactQuery& exact,
                                        std::span<const std::uint64_t> cells) {
  // Each point's distance depends on the point and the query alone, so blocks of the
  // scan are measured on several threads into their own places of the result, which
  // holds the points in scan order as the single-threaded scan would.
  struct Block {
    const std::uint32_t* points;
    std::size_t count;
    std::size_t at;
  };
  std::vector<Block> blocks;
  std::size_t total = 0;
  for (const auto c : cells) {
    const auto& points = index.tree.cells[c].points;
    for (std::size_t begin = 0; begin < points.size(); begin += kScanBlock) {
      const std::size_t count = std::min(kScanBlock, points.size() - begin);
      blocks.push_back({points.data() + begin, count, total});
      total += count;
    }
  }
  std::vector<Candidate> out(total);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size()), [&](const auto& range) {
    constexpr std::size_t kBatch = 64;
    float distances[kBatch];
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      const Block& block = blocks[b];
      for (std::size_t i = 0; i < block.count; i += kBatch) {
        const std::size_t filled = std::min(kBatch, block.count - i);
        exact_distances(index, exact, std::span(block.points + i, filled),
                        std::span(distances, filled));
        for (std::size_t j = 0; j < filled; ++j) {
          out[block.at + i + j] = Candidate{block.points[i + j], distances[j]};
        }
      }
    }
  });
  return out;
}

}  // namespace

ScoredCandidates exact_rerank(const LorixIndex& index, std::span<const float> query,
                              std::span<const std::uint64_t> cells, std::uint64_t k) {
  const ExactQuery exact = exact_query_of(index, query);
  std::uint64_t h = 0;
  for (const auto c : cells) h += index.tree.cells[c].points.size();
  if (auto meeting = MeetingPoints::of(index, exact, h)) {
    return {best_of_meeting(index, exact, cells, h, k, *meeting), SearchPath::ExactScan};
  }
  std::vector<Candidate> heap;
  heap.reserve(std::min<std::uint64_t>(k, index.points.n));
  // The points reach the heap in scan order.
  scan_exact(index, exact, cells, [&](const Candidate& c) { push_bounded(heap, c, k); });
  sort_candidates(heap);
  return {std::move(heap), SearchPath::ExactScan};
}

std::vector<Candidate> exact_first(const LorixIndex& index, std::span<const float> query,
                                   std::span<const std::uint64_t> cells, std::uint64_t h,
                                   std::uint64_t k) {
  const ExactQuery exact = exact_query_of(index, query);
  if (auto meeting = MeetingPoints::of(index, exact, h)) {
    return best_of_meeting(index, exact, cells, h, k, *meeting);
  }
  // L2 and cosine distances are never -0 or NaN, so the k first in candidate order are
  // what the bounded heap keeps.
  if (h >= kParallelScanPoints && index.config.metric != LorixMetric::Inner) {
    return first_in_order(scan_in_parallel(index, exact, cells), k);
  }
  return std::move(exact_rerank(index, query, cells, k).candidates);
}

std::vector<Candidate> exact_scan(const LorixIndex& index, std::span<const float> query,
                                  std::span<const std::uint64_t> cells, std::uint64_t h) {
  const ExactQuery exact = exact_query_of(index, query);
  if (auto meeting = MeetingPoints::of(index, exact, h)) {
    return scan_meeting(index, exact, cells, h, *meeting);
  }
  if (h < kParallelScanPoints) {
    std::vector<Candidate> out;
    out.reserve(h);
    scan_exact(index, exact, cells, [&](const Candidate& c) { out.push_back(c); });
    return out;
  }
  return scan_in_parallel(index, exact, cells);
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

  std::vector<Candidate> result = exact_candidates(index, query, rescored);
  sort_candidates(result);
  if (result.size() > k) result.resize(k);
  return ScoredCandidates{std::move(result), SearchPath::BinaryPrefilter};
}

}  // namespace keldorn::lorix_ann

/*
 * Answers a filtered nearest-neighbour query in two steps: check_query validates the query and
 * filter and gathers the matching cells, and the search calls then run on that CheckedQuery.
 * choose_strategy picks an exact scan, a binary-code prefilter or a graph search from the share of
 * points that match. The graph searches rank by quantised distance keys and measure exact
 * distances only for the candidates they keep, so their order is approximate until exact_top sorts
 * them. The overloads that take a raw query run check_query and hand on to the CheckedQuery form,
 * which reports no invalid input of its own.
 */
#include "lorix-ann/filtered_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <queue>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

namespace {

enum class Regime { Inner, Broad, Medium, Narrow };

float selectivity(std::uint64_t h, std::uint64_t n) {
  return static_cast<float>(h) / static_cast<float>(n);
}

// The order of the tests matters: an inner-product index is Inner whatever its selectivity. A
// share equal to sigma_high is Broad, while one equal to sigma_low is Narrow because the Medium
// range is open at both ends.
Regime regime_of(const LorixConfig& config, float s) {
  if (config.metric == LorixMetric::Inner) return Regime::Inner;
  if (s >= config.sigma_high) return Regime::Broad;
  if (config.sigma_low < s && s < config.sigma_high) return Regime::Medium;
  return Regime::Narrow;
}

// Clamps to UINT64_MAX where a plain product would wrap. A wrapped list size or cost could come
// out tiny, while a clamped one stays the largest value and is cut down by the std::min calls that
// follow.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

using MinHeap = std::priority_queue<KeyedCandidate, std::vector<KeyedCandidate>, std::greater<>>;

// Asks for the point's codes one 64-byte step at a time, so they are on their way to the cache
// before sq8_distance reads them. With dim 100 it touches offsets 0 and 64.
void prefetch_codes(const LorixIndex& index, std::uint32_t id) {
  const auto dim = index.sq8.dim;
  if (index.sq8.codes.empty()) return;
  const auto* base = index.sq8.point_codes(id);
  for (std::uint64_t offset = 0; offset < dim; offset += 64) __builtin_prefetch(base + offset);
}

// Measures the kept points again with exact distances. The sort has to come before the cut to k,
// since the quantised keys may have ranked the points differently.
std::vector<Candidate> exact_top(const LorixIndex& index, std::span<const float> query,
                                 const std::vector<KeyedCandidate>& kept, std::uint64_t k) {
  std::vector<Candidate> out = exact_candidates(index, query, kept);
  sort_candidates(out);
  if (out.size() > k) out.resize(k);
  return out;
}

// A global walk has to cross from cell to cell, so it needs more than one matching cell and a
// configuration that asks for edges between cells. Otherwise beam_search takes each cell on its
// own.
bool global_traversal_applies(const LorixConfig& config, std::uint64_t matched) {
  return config.metric != LorixMetric::Inner && config.sigma_low < config.sigma_high &&
         matched > 1 && (config.m_greedy != 0 || config.m_random != 0);
}

// Runs a separate best-first search inside every matching cell, starting at its medoid, and merges
// the results into one list of at most L. It relies on each cell being non-empty and holding one
// contiguous, ascending range of point ids.
ScoredCandidates per_cell_search(const LorixIndex& index, std::span<const float> query,
                                 std::span<const std::uint64_t> cells, std::uint64_t k,
                                 std::uint64_t L) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> order;
  order.reserve(cells.size());
  // The medoid's distance is kept with its cell because it is used again as the key of that cell's
  // starting candidate.
  for (const auto c : cells) order.emplace_back(sq8_distance(index, query, index.medoids[c]), c);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint64_t ef = saturating_mul(L, index.config.graph_expansion);

  std::vector<KeyedCandidate> overall;
  std::vector<std::uint64_t> visited;
  std::vector<std::uint32_t> collected;
  collected.reserve(32);
  for (const auto& [medoid_key, c] : order) {
    const auto& points = index.tree.cells[c].points;
    const std::uint32_t first = points.front();
    const std::uint32_t last = points.back();
    const std::uint64_t size = points.size();
    // The list never needs to be longer than the cell, and at least 1 keeps the starting point in
    // it. With L 64 and graph_expansion 2, a cell of 100 points gets 100 and a cell of 1000 gets
    // 128.
    const std::uint64_t ef_c = std::max<std::uint64_t>(1, std::min(size, ef));
    visited.assign((size + 63) / 64, 0);
    // Sets the point's bit and returns true only the first time. Bits count from the cell's first
    // id, so the bitmap is sized by the cell and not by the index: in a cell of 70 points, id
    // first + 65 is bit 1 of word 1. An id outside the cell would index past the bitmap.
    auto mark = [&](std::uint32_t id) {
      const std::uint64_t bit = id - first;
      const bool was = (visited[bit / 64] >> (bit % 64)) & 1;
      visited[bit / 64] |= std::uint64_t{1} << (bit % 64);
      return !was;
    };
    const std::uint32_t m = index.medoids[c];
    mark(m);
    MinHeap candidates;
    std::vector<KeyedCandidate> results;
    const auto start = KeyedCandidate::of(medoid_key, m);
    candidates.push(start);
    results.push_back(start);
    while (!candidates.empty()) {
      const auto current = candidates.top();
      candidates.pop();
      // The heap gives the closest open candidate and results.front() is the worst kept entry.
      // Once the list is full and the closest candidate is already worse, the walk of this cell
      // ends.
      if (results.size() >= ef_c && results.front().key() < current.key()) break;
      const auto row = index.graph.row(current.id());
      // Rows are sorted by id, so two binary searches cut out the neighbours that lie in this
      // cell. Edges to other cells are skipped here, which also keeps mark within its bitmap.
      const auto lo = std::lower_bound(row.begin(), row.end(), first);
      const auto hi = std::upper_bound(lo, row.end(), last);
      collected.clear();
      for (auto it = lo; it != hi; ++it) {
        if (mark(*it)) {
          collected.push_back(*it);
          prefetch_codes(index, *it);
        }
      }
      // Measuring is a second loop so that the prefetches for the whole batch are issued before
      // the first distance is computed.
      for (const auto y : collected) {
        const auto entry = KeyedCandidate::of(sq8_distance(index, query, y), y);
        // A point that does not make the result list is not expanded either, so the walk only
        // continues through points that were among the ef_c best when measured.
        if (push_bounded(results, entry, ef_c)) candidates.push(entry);
      }
    }
    std::vector<KeyedCandidate> cell_best;
    // The cell's wider list is cut to its L best before merging, so the extra room given by
    // graph_expansion helps the walk but does not enlarge the set measured exactly.
    for (const auto& entry : results) push_bounded(cell_best, entry, L);
    for (const auto& entry : cell_best) push_bounded(overall, entry, L);
  }
  return {exact_top(index, query, overall, k), SearchPath::CellGraph};
}

// Walks the whole graph once, across cell borders. Only points of matching cells enter the
// results; other points may be expanded as bridges towards matching ones, within a fixed budget
// and only if their neighbourhood looks promising.
ScoredCandidates global_search(const LorixIndex& index, std::span<const float> query,
                               std::span<const std::uint64_t> cells, std::uint64_t h,
                               std::uint64_t k, std::uint64_t L) {
  const auto& config = index.config;
  const std::uint64_t n = index.points.n;
  const std::uint64_t Lp =
      std::max<std::uint64_t>(1, std::min(n, saturating_mul(L, config.graph_expansion)));
  // One flag per cell, so whether a point matches is a single lookup through point_cell instead of
  // a test of its attributes.
  std::vector<std::uint8_t> allowed(index.tree.cells.size(), 0);
  for (const auto c : cells) allowed[c] = 1;

  std::uint32_t entry = 0;
  std::uint32_t entry_key = 0;
  // With every cell matching, the global medoid is a valid start. Otherwise it might lie in a cell
  // that does not match, and the start goes straight into the results, so the nearest matching
  // medoid is taken instead.
  if (cells.size() == index.tree.cells.size()) {
    entry = index.global_medoid;
    entry_key = sq8_distance(index, query, entry);
  } else {
    bool have = false;
    for (const auto c : cells) {
      const auto key = sq8_distance(index, query, index.medoids[c]);
      if (!have || key < entry_key) {
        have = true;
        entry_key = key;
        entry = index.medoids[c];
      }
    }
  }

  std::vector<std::uint64_t> visited((n + 63) / 64, 0);
  auto is_visited = [&](std::uint32_t id) { return (visited[id / 64] >> (id % 64)) & 1; };
  auto mark = [&](std::uint32_t id) { visited[id / 64] |= std::uint64_t{1} << (id % 64); };
  mark(entry);
  MinHeap candidates;
  std::vector<KeyedCandidate> results;
  const auto start = KeyedCandidate::of(entry_key, entry);
  candidates.push(start);
  results.push_back(start);

  const float budget_f = static_cast<float>(Lp) * config.beta;
  std::uint64_t budget = 0;
  // Zero, negative and NaN products all fail this test and leave no bridges. The upper clamp is
  // needed because converting a float beyond the range of uint64_t is undefined. With Lp 100 and
  // beta 0.5 the budget is 50.
  if (budget_f > 0.0f) {
    budget = budget_f >= 1.8446743e19f ? UINT64_MAX : static_cast<std::uint64_t>(budget_f);
  }
  // With epsilon 0.1 the slack is 1.21, so a full list ends the walk only when the closest
  // candidate is more than 21% beyond the worst result. Keys are decoded for that test because the
  // slack is a ratio of distances.
  const float slack = (1.0f + config.epsilon) * (1.0f + config.epsilon);
  const float s = selectivity(h, n);
  const float threshold = s / (s + 1.0f);
  std::uint64_t bridges = 0;
  std::vector<std::uint32_t> collected;

  while (!candidates.empty()) {
    const auto current = candidates.top();
    candidates.pop();
    if (results.size() >= Lp) {
      const double t = decode_distance_key(current.key());
      const double worst = decode_distance_key(results.front().key());
      if (t > worst * static_cast<double>(slack)) break;
    }
    collected.clear();
    for (const auto y : index.graph.row(current.id())) {
      if (!is_visited(y)) {
        // Points are marked when collected, not when expanded, so each one is measured at most
        // once even if several rows name it.
        mark(y);
        collected.push_back(y);
        prefetch_codes(index, y);
      }
    }
    for (const auto y : collected) {
      const auto key = sq8_distance(index, query, y);
      const auto cand = KeyedCandidate::of(key, y);
      if (allowed[index.point_cell[y]]) {
        push_bounded(results, cand, Lp);
        // Unlike per_cell_search, a matching point is queued even when the result list turns it
        // away, because the slack lets the walk go on a little past the worst result.
        candidates.push(cand);
        continue;
      }
      const auto row = index.graph.row(y);
      // A point with no neighbours leads nowhere, and its row size is the divisor of the ratio
      // below.
      if (row.empty()) continue;
      std::uint64_t a = 0;
      for (const auto z : row) {
        // Counts only matching neighbours not seen yet. The whole batch was marked before this
        // loop, so siblings in the same batch do not make a bridge look useful.
        if (allowed[index.point_cell[z]] && !is_visited(z)) ++a;
      }
      float w = results.empty() ? 1.0f : decode_distance_key(results.front().key());
      // The floor keeps the division by w defined when the worst kept distance is zero.
      w = std::max(w, 1.1920929e-7f);
      const float d = decode_distance_key(key);
      const float ratio = static_cast<float>(a) / static_cast<float>(row.size());
      // The share of useful neighbours must outweigh the distance. With selectivity 0.25 the
      // threshold is 0.2: a point as far as the worst result (d / w = 1) needs a share above 0.4,
      // and one at distance zero needs more than 0.2.
      if (bridges < budget && threshold < ratio / (d / w + 1.0f)) {
        candidates.push(cand);
        ++bridges;
      }
    }
  }
  return {exact_top(index, query, results, k), SearchPath::GlobalGraph};
}

}  // namespace

std::vector<FilterClause> normalize_filter(std::vector<FilterClause> filter) {
  for (auto& clause : filter) {
    // Both std::unique and the intersection below need sorted codes, so every clause is sorted
    // first.
    std::sort(clause.codes.begin(), clause.codes.end());
    clause.codes.erase(std::unique(clause.codes.begin(), clause.codes.end()), clause.codes.end());
  }
  std::stable_sort(filter.begin(), filter.end(),
                   [](const auto& a, const auto& b) { return a.attribute < b.attribute; });
  std::vector<FilterClause> out;
  for (auto& clause : filter) {
    // Sorting by attribute has put equal attributes side by side, so comparing with the last
    // output clause is enough. Codes {5, 1, 5} and {1, 3} on one attribute become {1, 5} and {1,
    // 3}, then {1}. Disjoint clauses leave a clause with no codes, which is kept and not dropped.
    if (!out.empty() && out.back().attribute == clause.attribute) {
      std::vector<std::uint32_t> both;
      std::set_intersection(out.back().codes.begin(), out.back().codes.end(), clause.codes.begin(),
                            clause.codes.end(), std::back_inserter(both));
      out.back().codes = std::move(both);
    } else {
      out.push_back(std::move(clause));
    }
  }
  return out;
}

std::uint64_t search_list_size(const LorixConfig& config, std::uint64_t k) {
  // k is listed on its own so that the result is at least k even when 4 * k wraps. With beam_width
  // 64, k 10 gives 64 and k 20 gives 80.
  return std::max({config.beam_width, 4 * k, k});
}

// Requires n above zero, since the selectivity divides by it. Broad and Medium are treated alike
// here; only Narrow and Inner go straight to the exact scan.
Strategy choose_strategy(const LorixConfig& config, std::uint64_t h, std::uint64_t n,
                         std::uint64_t matched, std::uint64_t cell_count) {
  const Regime regime = regime_of(config, selectivity(h, n));
  if (regime == Regime::Narrow || regime == Regime::Inner) return Strategy::ExactScan;
  if (h <= config.exact_scan_threshold) return Strategy::BinaryPrefilter;
  const bool several_not_all = matched > 1 && matched < cell_count;
  // A limit of zero turns this rule off. With a limit of 5000 and 3000 points in 3 of 10 cells the
  // prefilter is used, while the same count in a single cell, or in all ten, goes to the graph.
  if (several_not_all && config.multi_cell_scan_limit != 0) {
    return h <= config.multi_cell_scan_limit ? Strategy::BinaryPrefilter : Strategy::GraphSearch;
  }
  return Strategy::GraphSearch;
}

ScoredCandidates beam_search(const LorixIndex& index, std::span<const float> query,
                             std::span<const std::uint64_t> cells, std::uint64_t h, std::uint64_t k,
                             std::uint64_t L) {
  if (global_traversal_applies(index.config, cells.size())) {
    return global_search(index, query, cells, h, k, L);
  }
  return per_cell_search(index, query, cells, k, L);
}

namespace {

// A checked query's matching cells and their point count.
struct PreparedQuery {
  std::vector<std::uint64_t> cells;
  std::uint64_t h = 0;
};

LorixResult<PreparedQuery> prepare_query(const LorixIndex& index, std::span<const float> query,
                                         const std::vector<FilterClause>& filter) {
  const auto dim = index.points.dim;
  if (query.size() != dim) {
    return std::unexpected(LorixError::invalid_input(
        fmt::format("query dimension {} does not match index dimension {}", query.size(), dim)));
  }
  if (auto ok = check_finite_values(query, dim, "query"); !ok) return std::unexpected(ok.error());
  const auto attributes = index.tree.attribute_count;
  // Attribute indexes are checked before the tree is asked for matching cells, so
  // collect_matching_cells gets only attributes that the tree has.
  for (const auto& clause : filter) {
    if (clause.attribute >= attributes) {
      return std::unexpected(LorixError::invalid_input(fmt::format(
          "attribute index {} is out of range for {} attributes", clause.attribute, attributes)));
    }
  }
  PreparedQuery prepared;
  prepared.cells = collect_matching_cells(index.tree, filter);
  for (const auto c : prepared.cells) {
    if (__builtin_add_overflow(prepared.h, index.tree.cells[c].points.size(), &prepared.h)) {
      return std::unexpected(
          LorixError::overflow("matching point count exceeds addressable memory"));
    }
  }
  return prepared;
}

// The query the distances are taken from: normalised on a cosine index (into `scaled`).
LorixResult<std::span<const float>> distance_query(const LorixIndex& index,
                                                   std::span<const float> query,
                                                   std::vector<float>& scaled) {
  // Leaving `scaled` empty on other metrics is part of the contract: CheckedQuery::distance_query
  // reads an empty vector as a sign to use the caller's query.
  if (index.config.metric != LorixMetric::Cosine) return query;
  scaled.assign(query.begin(), query.end());
  if (auto ok = normalize_rows(scaled, index.points.dim); !ok) return std::unexpected(ok.error());
  return std::span<const float>(scaled);
}

}  // namespace

LorixResult<ScoredCandidates> filtered_search_with_path(const LorixIndex& index,
                                                        std::span<const float> query,
                                                        std::uint64_t k,
                                                        const std::vector<FilterClause>& filter) {
  auto checked = check_query(index, query, filter);
  if (!checked) return std::unexpected(checked.error());
  return filtered_search_with_path(index, *checked, k);
}

LorixResult<ScoredCandidates> filtered_search_with_path(const LorixIndex& index,
                                                        const CheckedQuery& query,
                                                        std::uint64_t k) {
  const std::span<const std::uint64_t> cells = query.cells();
  const std::uint64_t h = query.matching();
  // No matching point or k of zero is a valid query with an empty answer, not an error. Returning
  // here also means the strategies below run with h and k of at least 1.
  if (h == 0 || k == 0) return ScoredCandidates{};
  const std::span<const float> q = query.distance_query();
  const std::uint64_t L = search_list_size(index.config, k);
  const auto strategy =
      choose_strategy(index.config, h, index.points.n, cells.size(), index.tree.cells.size());
  ScoredCandidates result;
  switch (strategy) {
    case Strategy::ExactScan:
      return exact_rerank(index, q, cells, k);
    case Strategy::BinaryPrefilter: {
      auto scored = score_binary_codes(index, q, cells, h, k, L);
      if (!scored) return std::unexpected(scored.error());
      result = std::move(*scored);
      break;
    }
    case Strategy::GraphSearch:
      result = beam_search(index, q, cells, h, k, L);
      break;
  }
  // An approximate path can miss points, for instance when the walk ends early. With h 50 and k 10
  // the caller is owed 10 results, so 7 candidates are thrown away and the exact scan answers
  // instead.
  if (result.candidates.size() < std::min(h, k)) return exact_rerank(index, q, cells, k);
  return result;
}

LorixResult<std::vector<Candidate>> exact_filtered_search(const LorixIndex& index,
                                                          std::span<const float> query,
                                                          std::uint64_t k,
                                                          const std::vector<FilterClause>& filter) {
  auto checked = check_query(index, query, filter);
  if (!checked) return std::unexpected(checked.error());
  return exact_filtered_search(index, *checked, k);
}

std::vector<Candidate> exact_filtered_search(const LorixIndex& index, const CheckedQuery& query,
                                             std::uint64_t k) {
  if (query.matching() == 0 || k == 0) return {};
  return std::move(exact_rerank(index, query.distance_query(), query.cells(), k).candidates);
}

std::vector<Candidate> exact_filtered_first(const LorixIndex& index, const CheckedQuery& query,
                                            std::uint64_t k) {
  if (query.matching() == 0 || k == 0) return {};
  return exact_first(index, query.distance_query(), query.cells(), query.matching(), k);
}

LorixResult<CheckedQuery> check_query(const LorixIndex& index, std::span<const float> query,
                                      const std::vector<FilterClause>& filter) {
  auto prepared = prepare_query(index, query, filter);
  if (!prepared) return std::unexpected(prepared.error());
  CheckedQuery checked;
  checked.query_ = query;
  // The span in q is used only for its error. CheckedQuery derives its span from scaled_ on each
  // call, so no stored span has to follow that vector when the object is moved or copied.
  auto q = distance_query(index, query, checked.scaled_);
  if (!q) return std::unexpected(q.error());
  checked.cells_ = std::move(prepared->cells);
  checked.h_ = prepared->h;
  return checked;
}

// The result wraps a bool, so testing the returned object itself only tells whether the checks
// passed; the answer is the value inside.
LorixResult<bool> exact_scan_is_cheaper(const LorixIndex& index, std::span<const float> query,
                                        std::uint64_t k, const std::vector<FilterClause>& filter) {
  auto checked = check_query(index, query, filter);
  if (!checked) return std::unexpected(checked.error());
  return exact_scan_is_cheaper(index, *checked, k);
}

bool exact_scan_is_cheaper(const LorixIndex& index, const CheckedQuery& query, std::uint64_t k) {
  const std::uint64_t h = query.matching();
  const std::uint64_t dim = index.points.dim;
  const auto& config = index.config;
  // A greedy walk measures the unseen neighbours of every point it expands; half the
  // degree bound is a low count of them, as neighbours of neighbours overlap.
  const std::uint64_t measured_per_expansion = std::max<std::uint64_t>(1, config.m_local / 2);
  // With beam_width 64, k 10, graph_expansion 2 and m_local 32 the walk is put at 64 * 2 * 16 =
  // 2048 points, or at h if fewer points match.
  const std::uint64_t walked = std::min(
      h, saturating_mul(saturating_mul(search_list_size(config, k), config.graph_expansion),
                        measured_per_expansion));
  const std::uint64_t walk = saturating_mul(walked, dim);
  const SupportMasks& masks = index.support;
  // Without masks the scan measures every matching point, so it wins when h is no larger than the
  // walk's estimate. A tie goes to the scan.
  if (masks.empty()) return saturating_mul(h, dim) <= walk;
  const std::span<const float> q = query.distance_query();
  std::uint64_t met = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    // A point that shares several components with the query is counted once for each, so the sum
    // can exceed the number of points and is capped at h below.
    if (q[i] != 0.0f) met += masks.points_with[i];
  }
  // Reading the masks costs h * words, and only the points that meet the query are then measured.
  // For h 10000, 2 words, met 1500 and dim 128 that is 20000 + 192000 = 212000, below the 262144
  // of a walk over 2048 points.
  const std::uint64_t scan = saturating_mul(h, masks.words) + saturating_mul(std::min(met, h), dim);
  return scan <= walk;
}

LorixResult<std::vector<Candidate>> exact_filtered_scan(const LorixIndex& index,
                                                        std::span<const float> query,
                                                        const std::vector<FilterClause>& filter) {
  auto checked = check_query(index, query, filter);
  if (!checked) return std::unexpected(checked.error());
  return exact_filtered_scan(index, *checked);
}

std::vector<Candidate> exact_filtered_scan(const LorixIndex& index, const CheckedQuery& query) {
  if (query.matching() == 0) return {};
  return exact_scan(index, query.distance_query(), query.cells(), query.matching());
}

LorixResult<std::vector<Candidate>> filtered_search(const LorixIndex& index,
                                                    std::span<const float> query, std::uint64_t k,
                                                    const std::vector<FilterClause>& filter) {
  auto result = filtered_search_with_path(index, query, k, filter);
  if (!result) return std::unexpected(result.error());
  return std::move(result->candidates);
}

LorixResult<std::vector<Candidate>> filtered_search(const LorixIndex& index,
                                                    const CheckedQuery& query, std::uint64_t k) {
  auto result = filtered_search_with_path(index, query, k);
  if (!result) return std::unexpected(result.error());
  return std::move(result->candidates);
}

}  // namespace keldorn::lorix_ann

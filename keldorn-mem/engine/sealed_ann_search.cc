/*
 * Finds the atoms nearest to a query by merging hits from an entry's index with newer rows that
 * are scanned one by one. The index part either measures every cached row exactly or runs the
 * approximate search and measures its hits again from the cached embeddings. Both parts fill one
 * list, which is ordered by distance and then cut to the window. An empty distance marks a hit for
 * which none is defined, and a failed measurement or a cancel ends the search without partial
 * results.
 */
#include "keldorn-mem/engine/sealed_ann_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "keldorn-mem/engine/hit_orderings.h"
#include "lorix-ann/filtered_search.h"

namespace keldorn::mem {

namespace {

bool all_zero(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

}  // namespace

// Sums in double and narrows to float once at the end. For L2, (0,0) against (3,4) gives 5. An
// empty optional means the cosine is undefined, which is not an error.
MemoryResult<std::optional<float>> exact_distance(std::span<const float> query,
                                                  std::span<const float> embedding,
                                                  EmbeddingMetric metric) {
  // Bounds both reads by the shorter span, so components beyond it play no part.
  const std::size_t n = std::min(query.size(), embedding.size());
  double value = 0.0;
  if (metric == EmbeddingMetric::L2) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(query[i]) - static_cast<double>(embedding[i]);
      sum += d * d;
    }
    value = std::sqrt(sum);
  } else {
    double dot = 0.0, qq = 0.0, vv = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(query[i]) * static_cast<double>(embedding[i]);
      qq += static_cast<double>(query[i]) * static_cast<double>(query[i]);
      vv += static_cast<double>(embedding[i]) * static_cast<double>(embedding[i]);
    }
    if (metric == EmbeddingMetric::InnerProduct) {
      // Negated so that a larger product gives a smaller distance, as with the other metrics:
      // (1,2) and (3,4) have the product 11 and the distance -11.
      value = -dot;
    } else {
      const double norms = std::sqrt(qq) * std::sqrt(vv);
      // A zero vector has no direction, and dividing here would give NaN. Squares of even the
      // smallest floats stay above zero in double, so this holds only when one side is all zero.
      if (norms == 0.0) return std::optional<float>();
      // Runs from 0 for the same direction through 1 for perpendicular vectors to 2 for opposite
      // ones.
      value = 1.0 - dot / norms;
    }
  }
  const float narrowed = static_cast<float>(value);
  // Tested after narrowing, because a finite double such as 1e39 no longer fits a float. NaN from
  // the inputs is caught here too.
  if (!std::isfinite(narrowed)) {
    return std::unexpected(MemoryError::text("vector distance is outside the finite f32 range"));
  }
  return std::optional<float>(narrowed);
}

MemoryResult<std::vector<SealedAnnHit>> sealed_ann_search(const SealedAnnEntry& entry,
                                                          const SealedSearchInput& input,
                                                          std::span<const SealedAtomRow> newer,
                                                          CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  std::vector<lorix_ann::FilterClause> filter;
  bool search_index = true;
  if (!input.kinds.empty()) {
    lorix_ann::FilterClause clause;
    for (const std::string& kind : input.kinds) {
      // The filter works on the entry's codes, not on names. A kind the entry doesn't know adds no
      // code: asking for two kinds of which one is known filters on that one alone.
      if (auto found = entry.kinds.find(kind); found != entry.kinds.end()) {
        clause.codes.push_back(found->second);
      }
    }
    // With no requested kind known to the entry, the index is passed over altogether; the newer
    // rows are still scanned, since they carry their kind by name.
    if (clause.codes.empty()) {
      search_index = false;
    } else {
      filter = lorix_ann::normalize_filter({std::move(clause)});
    }
  }
  const bool zero_query = input.metric == EmbeddingMetric::Cosine && all_zero(input.query);
  std::vector<SealedAnnHit> hits;
  // Equality counts as covering: a window of 40 over 40 points is measured exactly, while 40 over
  // 5000 goes to the approximate search.
  if (search_index && input.window >= entry.index.point_count()) {
    // The window covers the index: every atom is measured exactly, so no atom is missed
    // by the approximate search.
    for (std::uint64_t row_id : entry.index.row_ids) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      const auto id = static_cast<std::int64_t>(row_id);
      auto cached = entry.rows.find(id);
      if (cached == entry.rows.end()) continue;
      // The code filter is applied only by the approximate search, so this path has to compare
      // kinds by name.
      if (!input.kinds.empty() && std::find(input.kinds.begin(), input.kinds.end(),
                                            cached->second.kind) == input.kinds.end()) {
        continue;
      }
      auto exact = exact_distance(input.query, cached->second.embedding, input.metric);
      if (!exact) return std::unexpected(std::move(exact.error()));
      SealedAnnHit out{id, *exact};
      // Clears only the distance; the hit stays in the list and still takes part in the ordering.
      if (zero_query || entry.zero_vector_ids.contains(id)) out.distance.reset();
      hits.push_back(out);
    }
  } else if (search_index) {
    auto found = vector::search_ann_index(entry.index, input.query, input.window, filter);
    if (!found) {
      return std::unexpected(
          MemoryError::text(fmt::format("sealed ANN search failed: {}", found.error().message())));
    }
    hits.reserve(found->size());
    for (const vector::AnnHit& hit : *found) {
      const auto id = static_cast<std::int64_t>(hit.row_id);
      SealedAnnHit out{id, hit.distance};
      // The index's distance is approximate in its last bits; the stored embedding gives
      // the exact one, as the SQL distance operators compute it.
      if (auto cached = entry.rows.find(id); cached != entry.rows.end()) {
        auto exact = exact_distance(input.query, cached->second.embedding, input.metric);
        // One distance outside the float range fails the whole search rather than dropping its
        // hit.
        if (!exact) return std::unexpected(std::move(exact.error()));
        out.distance = *exact;
      }
      if (zero_query || entry.zero_vector_ids.contains(id)) out.distance.reset();
      hits.push_back(out);
    }
  }
  for (const SealedAtomRow& row : newer) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    if (!input.kinds.empty() &&
        std::find(input.kinds.begin(), input.kinds.end(), row.kind) == input.kinds.end()) {
      continue;
    }
    // The expiry moment itself counts as expired: a row with expires_at 100 is left out when now
    // is 100 and kept at 99.
    if (row.expires_at && input.now >= *row.expires_at) continue;
    auto distance = exact_distance(input.query, row.embedding, input.metric);
    if (!distance) return std::unexpected(std::move(distance.error()));
    hits.push_back({row.id, *distance});
  }
  // Equal distances keep their order: index hits in search order before scanned rows.
  std::vector<ExactDistancePair> ordered;
  ordered.reserve(hits.size());
  for (const SealedAnnHit& hit : hits) ordered.push_back({hit.id, hit.distance});
  exact_distance_order(ordered);
  // Cut only after the merge, so that a close newer row can push out an index hit: 10 index hits
  // and 3 newer rows with a window of 10 are ordered as 13, and the last 3 go.
  if (ordered.size() > input.window) ordered.resize(static_cast<std::size_t>(input.window));
  hits.clear();
  for (const ExactDistancePair& pair : ordered) hits.push_back({pair.id, pair.distance});
  return hits;
}

}  // namespace keldorn::mem

#include "keldorn-mem/sealed/sealed_ann_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "keldorn-base/try.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-sql/eval/nonzero_components.h"
#include "keldorn-sql/eval/vector_distance.h"
#include "lorix-ann/filtered_search.h"

namespace keldorn::mem {

namespace {

bool all_zero(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

}  // namespace

namespace {

constexpr std::size_t kSideBySide = 4;

// The L2 or inner-product or cosine distances of four embeddings of the query's length,
// each chain of sums kept apart and in element order: sql::vector_distance's sums, over
// every component for four rows side by side, with the same bits; `query_norm_sum` is
// the query's own sum of squares (cosine), which does not depend on the embedding.
// `defined[r]` is false for a cosine without a denominator.
void four_distances(std::span<const float> query, const std::span<const float>* rows,
                    EmbeddingMetric metric, double query_norm_sum, double* out, bool* defined) {
  const std::size_t n = query.size();
  double a[kSideBySide] = {};
  double b[kSideBySide] = {};
  if (metric == EmbeddingMetric::L2) {
    for (std::size_t i = 0; i < n; ++i) {
      const double q = static_cast<double>(query[i]);
      for (std::size_t r = 0; r < kSideBySide; ++r) {
        const double d = q - static_cast<double>(rows[r][i]);
        a[r] += d * d;
      }
    }
    for (std::size_t r = 0; r < kSideBySide; ++r) {
      out[r] = std::sqrt(a[r]);
      defined[r] = true;
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double q = static_cast<double>(query[i]);
    for (std::size_t r = 0; r < kSideBySide; ++r) {
      const double e = static_cast<double>(rows[r][i]);
      a[r] += q * e;
      b[r] += e * e;
    }
  }
  for (std::size_t r = 0; r < kSideBySide; ++r) {
    defined[r] = true;
    if (metric == EmbeddingMetric::InnerProduct) {
      out[r] = -a[r];
    } else {
      const double norms = std::sqrt(query_norm_sum) * std::sqrt(b[r]);
      defined[r] = norms != 0.0;
      out[r] = defined[r] ? 1.0 - a[r] / norms : 0.0;
    }
  }
}

// The SQL distance operators' metric: the sums that sql::vector_distance runs.
sql::VectorMetric to_vector_metric(EmbeddingMetric metric) {
  switch (metric) {
    case EmbeddingMetric::L2:
      return sql::VectorMetric::L2;
    case EmbeddingMetric::InnerProduct:
      return sql::VectorMetric::InnerProduct;
    case EmbeddingMetric::Cosine:
      break;
  }
  return sql::VectorMetric::Cosine;
}

// One embedding measured by the SQL distance operators' own sums, over only the
// components where the query or the embedding is nonzero: four_distances' bits.
void sparse_distance(std::span<const float> query, std::span<const float> row,
                     EmbeddingMetric metric, double& out, bool& defined) {
  const std::optional<double> distance = sql::vector_distance(query, row, to_vector_metric(metric));
  defined = distance.has_value();
  out = distance.value_or(0.0);
}

// A query with at most a quarter of its components nonzero: measured one embedding at a
// time over the nonzero components rather than four at a time over all of them.
bool sparse_query(std::span<const float> query) {
  std::size_t nonzero = 0;
  for (const float x : query) nonzero += sql::magnitude_bits(x) != 0 ? 1 : 0;
  return nonzero * 4 <= query.size();
}

}  // namespace

MemoryResult<std::optional<float>> exact_distance(std::span<const float> query,
                                                  std::span<const float> embedding,
                                                  EmbeddingMetric metric) {
  const std::size_t n = std::min(query.size(), embedding.size());
  const std::optional<double> value =
      sql::vector_distance(query.first(n), embedding.first(n), to_vector_metric(metric));
  if (!value) return std::optional<float>();
  const float narrowed = static_cast<float>(*value);
  if (!std::isfinite(narrowed)) {
    return std::unexpected(MemoryError::text("vector distance is outside the finite f32 range"));
  }
  return std::optional<float>(narrowed);
}

MemoryResult<std::vector<std::optional<float>>> exact_distances(
    std::span<const float> query, std::span<const std::span<const float>> embeddings,
    EmbeddingMetric metric) {
  std::vector<MeasuredEmbedding> measured;
  measured.reserve(embeddings.size());
  for (const std::span<const float> e : embeddings) measured.push_back({e, sum_of_squares(e)});
  return exact_distances(query, measured, metric);
}

MemoryResult<std::vector<std::optional<float>>> exact_distances(
    std::span<const float> query, std::span<const MeasuredEmbedding> embeddings,
    EmbeddingMetric metric) {
  std::vector<std::optional<float>> out(embeddings.size());
  const double query_norm_sum = sum_of_squares(query);
  auto keep = [&](std::size_t at, double value) -> MemoryResult<void> {
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed)) {
      return std::unexpected(MemoryError::text("vector distance is outside the finite f32 range"));
    }
    out[at] = narrowed;
    return {};
  };
  const bool sparse = sparse_query(query);
  // A finite sum of squares means finite components, whose products with a zero are
  // zeros: only the query's nonzero components move the dot product.
  if (sparse && metric != EmbeddingMetric::L2 && std::isfinite(query_norm_sum)) {
    std::vector<std::uint32_t> nonzero;
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (sql::magnitude_bits(query[i]) != 0) nonzero.push_back(static_cast<std::uint32_t>(i));
    }
    const double query_norm = std::sqrt(query_norm_sum);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
      const MeasuredEmbedding& e = embeddings[i];
      if (e.values.size() != query.size() || !std::isfinite(e.squares)) {
        ASSIGN_OR_RETURN(auto one, exact_distance(query, e.values, metric));
        out[i] = one;
        continue;
      }
      double dot = 0.0;
      for (const std::uint32_t at : nonzero) {
        dot += static_cast<double>(query[at]) * static_cast<double>(e.values[at]);
      }
      if (metric == EmbeddingMetric::InnerProduct) {
        TRY(keep(i, -dot));
        continue;
      }
      const double norms = query_norm * std::sqrt(e.squares);
      if (norms != 0.0) TRY(keep(i, 1.0 - dot / norms));
    }
    return out;
  }
  std::span<const float> rows[kSideBySide];
  std::size_t positions[kSideBySide];
  std::size_t filled = 0;
  auto flush = [&]() -> MemoryResult<void> {
    double values[kSideBySide];
    bool defined[kSideBySide];
    if (sparse) {
      for (std::size_t r = 0; r < filled; ++r) {
        sparse_distance(query, rows[r], metric, values[r], defined[r]);
      }
    } else {
      four_distances(query, rows, metric, query_norm_sum, values, defined);
    }
    for (std::size_t r = 0; r < filled; ++r) {
      if (defined[r]) TRY(keep(positions[r], values[r]));
    }
    filled = 0;
    return {};
  };
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const std::span<const float> values = embeddings[i].values;
    if (values.size() != query.size()) {
      ASSIGN_OR_RETURN(auto one, exact_distance(query, values, metric));
      out[i] = one;
      continue;
    }
    rows[filled] = values;
    positions[filled++] = i;
    if (filled == kSideBySide) TRY(flush());
  }
  if (filled > 0) {
    // The empty places measure the first row again; their results are not kept.
    for (std::size_t r = filled; r < kSideBySide; ++r) rows[r] = rows[0];
    TRY(flush());
  }
  return out;
}

MemoryResult<std::vector<SealedAnnHit>> sealed_ann_search(
    const SealedAnnEntry& entry, const SealedSearchInput& input,
    std::span<const SealedAtomRow> newer, CancelFlag flag,
    std::vector<const CachedSealedRow*>* rows) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  std::vector<lorix_ann::FilterClause> filter;
  bool search_index = true;
  if (!input.kinds.empty()) {
    lorix_ann::FilterClause clause;
    for (const std::string& kind : input.kinds) {
      if (auto found = entry.kinds.find(kind); found != entry.kinds.end()) {
        clause.codes.push_back(found->second);
      }
    }
    if (clause.codes.empty()) {
      search_index = false;
    } else {
      filter = lorix_ann::normalize_filter({std::move(clause)});
    }
  }
  const bool zero_query = input.metric == EmbeddingMetric::Cosine && all_zero(input.query);
  std::vector<SealedAnnHit> hits;
  // Each hit's cached row, null for a newer atom.
  std::vector<const CachedSealedRow*> hit_rows;
  if (search_index) {
    auto found = vector::search_ann_index(entry.index, input.query, input.window, filter);
    if (!found) {
      return std::unexpected(
          MemoryError::text(fmt::format("sealed ANN search failed: {}", found.error().message())));
    }
    hits.reserve(found->size() + newer.size());
    hit_rows.reserve(found->size() + newer.size());
    for (const vector::AnnHit& hit : *found) {
      const auto id = static_cast<std::int64_t>(hit.row_id);
      const bool undefined = zero_query || entry.zero_vector_ids.contains(id);
      hits.push_back({id, undefined ? std::nullopt : std::optional<float>(hit.distance)});
      auto cached = entry.rows.find(id);
      hit_rows.push_back(cached != entry.rows.end() ? &cached->second : nullptr);
    }
  }
  // The newer atoms the request's kinds and the clock let through, measured exactly.
  std::vector<std::span<const float>> embeddings;
  std::vector<std::int64_t> measured;
  for (const SealedAtomRow& row : newer) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    if (!input.kinds.empty() &&
        std::find(input.kinds.begin(), input.kinds.end(), row.kind) == input.kinds.end()) {
      continue;
    }
    if (row.expires_at && input.now >= *row.expires_at) continue;
    embeddings.push_back({row.embedding.data(), row.embedding.size()});
    measured.push_back(row.id);
  }
  ASSIGN_OR_RETURN(auto exact, exact_distances(input.query, embeddings, input.metric));
  for (std::size_t j = 0; j < measured.size(); ++j) {
    hits.push_back({measured[j], exact[j]});
    hit_rows.push_back(nullptr);
  }
  // Equal distances keep their order: index hits in search order before scanned rows.
  std::vector<ExactDistancePair> ordered;
  ordered.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    ordered.push_back({hits[i].id, hits[i].distance, i});
  }
  exact_distance_order(ordered);
  if (ordered.size() > input.window) ordered.resize(static_cast<std::size_t>(input.window));
  hits.clear();
  if (rows != nullptr) {
    rows->clear();
    rows->reserve(ordered.size());
  }
  for (const ExactDistancePair& pair : ordered) {
    hits.push_back({pair.id, pair.distance});
    if (rows != nullptr) rows->push_back(hit_rows[pair.position]);
  }
  return hits;
}

}  // namespace keldorn::mem

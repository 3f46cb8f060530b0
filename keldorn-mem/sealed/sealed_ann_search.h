// The ranking of the sealed vector stage: the cached index searched for the window's
// nearest atoms (restricted to the request's kinds through their codes), the atoms
// newer than the index measured exactly, and the two merged: hits with a distance by
// ascending distance (index hits first among equals), then hits without one by id. A
// cosine distance is absent for a zero query or a zero embedding. Pure over the entry,
// which the caller holds under the cache's read lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"
#include "keldorn-mem/sealed/sealed_atom_row.h"

namespace keldorn::mem {

struct SealedAnnHit {
  std::int64_t id = 0;
  std::optional<float> distance;
  friend bool operator==(const SealedAnnHit&, const SealedAnnHit&) = default;
};

struct SealedSearchInput {
  std::span<const float> query;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;
  std::span<const std::string> kinds;  // empty: every kind
  std::uint64_t window = 0;
  std::int64_t now = 0;
};

// An embedding with its sum_of_squares.
struct MeasuredEmbedding {
  std::span<const float> values;
  double squares = 0.0;
};

// The exact distance of the newer atoms, in double, narrowed to f32.
MemoryResult<std::optional<float>> exact_distance(std::span<const float> query,
                                                  std::span<const float> embedding,
                                                  EmbeddingMetric metric);

// exact_distance of each embedding, in order; several are measured side by side, each
// sum still in element order, so every result is the one exact_distance gives.
MemoryResult<std::vector<std::optional<float>>> exact_distances(
    std::span<const float> query, std::span<const std::span<const float>> embeddings,
    EmbeddingMetric metric);
// The same with each embedding's sum of squares known: a cosine or inner-product
// distance to a sparse query then reads only the query's nonzero components of each
// embedding, since every other product is a zero that leaves its sum unchanged.
MemoryResult<std::vector<std::optional<float>>> exact_distances(
    std::span<const float> query, std::span<const MeasuredEmbedding> embeddings,
    EmbeddingMetric metric);

// `newer` are the region's opened rows above the index's largest id, ascending. Given
// `rows`, it receives each hit's cached row of the entry (null for a newer atom), in
// the hits' order, so the caller need not look the hits up again.
MemoryResult<std::vector<SealedAnnHit>> sealed_ann_search(
    const SealedAnnEntry& entry, const SealedSearchInput& input,
    std::span<const SealedAtomRow> newer, CancelFlag flag,
    std::vector<const CachedSealedRow*>* rows = nullptr);

}  // namespace keldorn::mem

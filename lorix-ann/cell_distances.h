// Exact distances between the points of one cell, addressed by cell-local position. Each
// value is bit for bit `metric_distance` of the two rows: the cosine norms are computed
// once per point, in the way `cosine_distance` computes them, and the distances from
// one point to many go four rows at a time through the kernels that give the one-row
// bits. A cosine cell whose rows are mostly zeros (bag-of-words embeddings) keeps each
// row's nonzeros as well and takes its dot products over them, which gives the same bits
// at a fraction of the cost and of the memory read per distance. Read-only after
// construction; one instance belongs to one cell's build task.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorix-ann/distance.h"
#include "lorix-ann/lorix_config.h"
#include "lorix-ann/point_store.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

class CellDistances {
 public:
  CellDistances(const PointStore& store, std::span<const std::uint32_t> ids, LorixMetric metric);

  LorixMetric metric() const { return metric_; }
  float between(std::uint64_t a, std::uint64_t b) const;
  // out[i] = between(p, others[i]) for every i.
  void from(std::uint64_t p, std::span<const std::uint64_t> others, float* out) const;

 private:
  std::span<const float> row(std::uint64_t local) const { return store_.row(ids_[local]); }
  std::span<const SparseComponent> nonzeros(std::uint64_t local) const {
    return std::span<const SparseComponent>(nonzeros_).subspan(
        nonzero_offsets_[local], nonzero_offsets_[local + 1] - nonzero_offsets_[local]);
  }
  double cosine_dot(std::span<const float> dense, std::uint64_t local) const;
  void keep_nonzeros_if_sparse();

  const PointStore& store_;
  std::span<const std::uint32_t> ids_;
  LorixMetric metric_;
  // Vector data, so wiped when freed like the store's own buffers.
  WipedVector<double> norms_;  // cosine only, by local position
  // The sparse form, empty for a dense cell: row `local`'s nonzeros in ascending component
  // order are entries nonzero_offsets_[local] .. nonzero_offsets_[local + 1].
  WipedVector<std::uint64_t> nonzero_offsets_;
  WipedVector<SparseComponent> nonzeros_;
};

}  // namespace keldorn::lorix_ann

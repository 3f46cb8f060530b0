// Exact distances between the points of one cell, addressed by cell-local position. Each
// value is bit for bit `metric_distance` of the two rows: the cosine norms are computed
// once per point, in the way `cosine_distance` computes them, and the distances from
// one point to many go four rows at a time through the kernels that give the one-row
// bits. Read-only after construction; one instance belongs to one cell's build task.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorix-ann/lorix_config.h"
#include "lorix-ann/point_store.h"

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

  const PointStore& store_;
  std::span<const std::uint32_t> ids_;
  LorixMetric metric_;
  std::vector<double> norms_;  // cosine only, by local position
};

}  // namespace keldorn::lorix_ann

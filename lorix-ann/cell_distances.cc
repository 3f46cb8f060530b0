#include "lorix-ann/cell_distances.h"

#include <cmath>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

CellDistances::CellDistances(const PointStore& store, std::span<const std::uint32_t> ids,
                             LorixMetric metric)
    : store_(store), ids_(ids), metric_(metric) {
  if (metric_ != LorixMetric::Cosine) return;
  norms_.reserve(ids_.size());
  for (std::uint64_t i = 0; i < ids_.size(); ++i) {
    const auto v = row(i);
    norms_.push_back(std::sqrt(dot(v, v)));
  }
}

float CellDistances::between(std::uint64_t a, std::uint64_t b) const {
  if (metric_ == LorixMetric::Cosine) {
    return cosine_from_norms(dot(row(a), row(b)), norms_[a], norms_[b]);
  }
  return metric_distance(metric_, row(a), row(b));
}

void CellDistances::from(std::uint64_t p, std::span<const std::uint64_t> others, float* out) const {
  const auto query = row(p);
  std::size_t i = 0;
  if (metric_ == LorixMetric::Cosine) {
    for (; i + 4 <= others.size(); i += 4) {
      const float* rows[4] = {row(others[i]).data(), row(others[i + 1]).data(),
                              row(others[i + 2]).data(), row(others[i + 3]).data()};
      double dots[4];
      dot4(query, rows, dots);
      for (std::size_t r = 0; r < 4; ++r) {
        out[i + r] = cosine_from_norms(dots[r], norms_[p], norms_[others[i + r]]);
      }
    }
  } else if (metric_ == LorixMetric::Inner) {
    for (; i + 4 <= others.size(); i += 4) {
      const float* rows[4] = {row(others[i]).data(), row(others[i + 1]).data(),
                              row(others[i + 2]).data(), row(others[i + 3]).data()};
      inner_distance4(query, rows, out + i);
    }
  }
  for (; i < others.size(); ++i) out[i] = between(p, others[i]);
}

}  // namespace keldorn::lorix_ann

#include "lorix-ann/cell_distances.h"

#include <cmath>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

namespace {

// A cell takes the sparse form when at most one component in this many is nonzero; above
// that the dense kernels, four rows at a time, are as fast.
constexpr std::uint64_t kComponentsPerNonzero = 8;

}  // namespace

CellDistances::CellDistances(const PointStore& store, std::span<const std::uint32_t> ids,
                             LorixMetric metric)
    : store_(store), ids_(ids), metric_(metric) {
  if (metric_ != LorixMetric::Cosine) return;
  norms_.reserve(ids_.size());
  for (std::uint64_t i = 0; i < ids_.size(); ++i) {
    const auto v = row(i);
    norms_.push_back(std::sqrt(dot(v, v)));
  }
  keep_nonzeros_if_sparse();
}

void CellDistances::keep_nonzeros_if_sparse() {
  std::uint64_t nonzeros = 0;
  for (std::uint64_t i = 0; i < ids_.size(); ++i) {
    for (const float x : row(i)) nonzeros += x != 0.0f ? 1 : 0;
  }
  if (nonzeros * kComponentsPerNonzero > ids_.size() * store_.dim) return;
  nonzero_offsets_.reserve(ids_.size() + 1);
  nonzeros_.reserve(nonzeros);
  nonzero_offsets_.push_back(0);
  for (std::uint64_t i = 0; i < ids_.size(); ++i) {
    const auto v = row(i);
    for (std::uint32_t c = 0; c < v.size(); ++c) {
      if (v[c] != 0.0f) nonzeros_.push_back({c, v[c]});
    }
    nonzero_offsets_.push_back(nonzeros_.size());
  }
}

double CellDistances::cosine_dot(std::span<const float> dense, std::uint64_t local) const {
  if (nonzero_offsets_.empty()) return dot(dense, row(local));
  return dot_sparse(dense, nonzeros(local));
}

float CellDistances::between(std::uint64_t a, std::uint64_t b) const {
  if (metric_ == LorixMetric::Cosine) {
    return cosine_from_norms(cosine_dot(row(a), b), norms_[a], norms_[b]);
  }
  return metric_distance(metric_, row(a), row(b));
}

void CellDistances::from(std::uint64_t p, std::span<const std::uint64_t> others, float* out) const {
  const auto query = row(p);
  std::size_t i = 0;
  if (metric_ == LorixMetric::Cosine && !nonzero_offsets_.empty()) {
    // A sparse row's few products gain nothing from running beside another row's; what
    // costs is reading rows spread over the cell, so the rows a few places ahead are
    // fetched while this one is summed.
    constexpr std::size_t kAhead = 4;
    for (; i < others.size(); ++i) {
      if (i + kAhead < others.size()) {
        const std::uint64_t ahead = others[i + kAhead];
        __builtin_prefetch(nonzeros_.data() + nonzero_offsets_[ahead]);
        __builtin_prefetch(norms_.data() + ahead);
      }
      out[i] = cosine_from_norms(cosine_dot(query, others[i]), norms_[p], norms_[others[i]]);
    }
  } else if (metric_ == LorixMetric::Cosine) {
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

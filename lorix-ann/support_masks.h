// Which components of each point are nonzero, one bit per component, kept for a cosine
// index whose points are mostly zeros. A query whose nonzero components meet none of a
// point's has a dot product of exactly zero with it, whatever the values, so the exact
// scan gives that point the cosine distance 1 without reading its vector. Dense points
// (more than a quarter of all components nonzero) keep no masks, since nearly every
// point would meet the query; an allocation failure keeps none either and the scan
// measures every point as before. Beside the masks, each component's points lie in one
// ascending list, so a query with few nonzero components finds the points it meets
// without reading a mask per point.
#pragma once

#include <cstdint>
#include <span>

#include "lorix-ann/lorix_config.h"
#include "lorix-ann/point_store.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

struct SupportMasks {
  std::uint64_t words = 0;  // per point; 0 when no masks are kept
  WipedVector<std::uint64_t> bits;
  WipedVector<std::uint64_t> points_with;  // per component: the points nonzero there
  // The points nonzero at component i, ascending: postings[starts[i] .. starts[i + 1]),
  // each with its value there in `values`.
  WipedVector<std::uint64_t> starts;
  WipedVector<std::uint32_t> postings;
  WipedVector<float> values;

  bool empty() const { return words == 0; }
  const std::uint64_t* row(std::uint64_t p) const { return bits.data() + p * words; }
  std::span<const std::uint32_t> points_at(std::uint64_t component) const {
    return std::span<const std::uint32_t>(postings).subspan(
        starts[component], starts[component + 1] - starts[component]);
  }
  std::span<const float> values_at(std::uint64_t component) const {
    return std::span<const float>(values).subspan(starts[component],
                                                  starts[component + 1] - starts[component]);
  }
};

SupportMasks build_support_masks(const PointStore& store, LorixMetric metric);

// The mask of one vector of the store's dimension, into `out` (masks.words words).
void support_of(std::span<const float> values, std::span<std::uint64_t> out);

// True when no component is nonzero in both.
inline bool disjoint_support(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words) {
  std::uint64_t met = 0;
  for (std::uint64_t w = 0; w < words; ++w) met |= a[w] & b[w];
  return met == 0;
}

}  // namespace keldorn::lorix_ann

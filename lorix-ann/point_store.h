// The points of an index in internal point order: n x dim f32 vectors (row-major) and
// one u32 attribute column per attribute. Every value is finite and bounded so that no
// squared distance can overflow f32. Also the point-level helpers: value checks, row
// normalisation, the cosine norm cache, centroids and medoids.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lorix-ann/lorix_config.h"
#include "lorix-ann/lorix_error.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

using AttributeColumn = std::vector<std::uint32_t>;

struct PointStore {
  VectorData vectors;
  std::vector<AttributeColumn> columns;
  std::uint64_t dim = 0;
  std::uint64_t n = 0;

  std::span<const float> row(std::uint64_t p) const {
    return {vectors.data() + p * dim, static_cast<std::size_t>(dim)};
  }
  std::uint64_t attribute_count() const { return columns.size(); }
};

// The magnitude bound of stored and query values for a dimension.
double value_bound(std::uint64_t dim);

LorixResult<PointStore> point_store_from_parts(VectorData vectors, std::uint64_t dim,
                                               std::vector<AttributeColumn> columns);

// The label names the data in the message ("vector", "query", "binary-code vector").
LorixStatus check_finite_values(std::span<const float> values, std::uint64_t dim,
                                std::string_view label);

// Scales every row to unit length in place; all-zero rows stay zero.
LorixStatus normalize_rows(std::span<float> values, std::uint64_t dim);

// The per-point norms of a Cosine store (each row zero or unit length), empty otherwise.
LorixResult<WipedVector<double>> build_cosine_norms(const PointStore& store, LorixMetric metric);

std::vector<float> centroid(const PointStore& store, std::span<const std::uint32_t> ids);

// Of the listed points, the one nearest to their centroid; ties to the lowest id.
std::uint32_t nearest_to_centroid(const PointStore& store, std::span<const std::uint32_t> ids,
                                  LorixMetric metric);
std::uint32_t select_global_medoid(const PointStore& store, LorixMetric metric);

std::uint32_t point_distance_key(const PointStore& store, LorixMetric metric, std::uint32_t p,
                                 std::uint32_t q);

}  // namespace keldorn::lorix_ann

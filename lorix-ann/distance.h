// Exact distances of the three metrics, the SQ8 distance kernel and the u32 order key
// under which distances compare. AVX2/FMA kernels are chosen at run time from the
// processor's features; the portable kernels are always there and can be forced (tests
// compare both). The f64 dot and inner products give the same bits on either path and
// one row or four at a time; the f32 L2 and SQ8 sums may differ in the last bits
// between the two paths.
#pragma once

#include <cstdint>
#include <span>

#include "lorix-ann/lorix_config.h"

namespace keldorn::lorix_ann {

// Sign bit clear: the bits with the sign bit set; otherwise all bits inverted. Unsigned
// comparison of keys is the IEEE total order of the distances.
std::uint32_t distance_key(float distance);
float decode_distance_key(std::uint32_t key);

// True while the AVX2/FMA kernels are in use.
bool vector_kernels_active();
// Forces the portable kernels (true) or returns to run-time selection (false).
void force_portable_kernels(bool portable);

// Squared Euclidean distance, summed in f32.
float l2_squared(std::span<const float> a, std::span<const float> b);
// Sum of exact products in four f64 lanes, combined (1+3)+(0+2), then the tail in order.
double dot(std::span<const float> a, std::span<const float> b);
// dot(query, rows[r]) for four rows of query.size() values, each bit for bit the one-row
// result; the rows' additions run side by side instead of waiting on one another.
void dot4(std::span<const float> query, const float* const rows[4], double out[4]);
// One nonzero component of a row kept in sparse form.
struct SparseComponent {
  std::uint32_t index = 0;
  float value = 0.0f;
};
// dot(dense, row) where row is zero but at the `nonzeros`, in ascending index order: bit
// for bit the dense result, since a zero product leaves a lane as it is. Costs the
// nonzeros instead of the dimension.
double dot_sparse(std::span<const float> dense, std::span<const SparseComponent> nonzeros);
// Negated inner product: products summed in f64 in component order from -0.0.
float inner_distance(std::span<const float> a, std::span<const float> b);
// inner_distance(query, rows[r]) for four rows, each bit for bit the one-row result.
void inner_distance4(std::span<const float> query, const float* const rows[4], float out[4]);
// 1 - clamp(dot / (|a| |b|), -1, 1); 1 when either norm is 0.
float cosine_distance(std::span<const float> a, std::span<const float> b);
// The same with both norms already known (the index caches point norms).
float cosine_from_norms(double dot_product, double norm_a, double norm_b);
float metric_distance(LorixMetric metric, std::span<const float> a, std::span<const float> b);

// Squared distance between a query and a dequantised point: per dimension
// (q - fma(code, scale, min))^2 summed from -0.0 in f32.
float sq8_squared_distance(std::span<const float> query, const std::uint8_t* codes,
                           const float* mins, const float* scales);

}  // namespace keldorn::lorix_ann

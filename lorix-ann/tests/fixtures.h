// Small point sets for the index tests: seeded random vectors with attribute columns, and
// BLAKE3 digests of arrays for comparing whole structures.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/hex.h"
#include "keldorn-crypto/blake3.h"
#include "lorix-ann/point_store.h"

namespace keldorn::lorix_ann::testing {

// The same n, dim and seed give the same flat array of n * dim values within one standard library.
// The algorithm of the float distribution is left to the implementation, so tests should compare
// runs or properties and not pin single coordinates.
inline VectorData random_vectors(std::uint64_t n, std::uint64_t dim, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  VectorData v(n * dim);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Column a of point p is drawn from [0, cardinalities[a]).
inline std::vector<AttributeColumn> random_columns(std::uint64_t n,
                                                   const std::vector<std::uint32_t>& cardinalities,
                                                   std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<AttributeColumn> columns;
  for (const auto card : cardinalities) {
    AttributeColumn column(n);
    // One generator feeds the columns in turn, so a change of n shifts the later columns too. card
    // is the divisor and must not be zero.
    for (auto& c : column) c = static_cast<std::uint32_t>(gen() % card);
    columns.push_back(std::move(column));
  }
  return columns;
}

inline PointStore make_store(VectorData vectors, std::uint64_t dim,
                             std::vector<AttributeColumn> columns = {}) {
  auto store = point_store_from_parts(std::move(vectors), dim, std::move(columns));
  // ASSERT_ macros need a void function and this one returns a value, so a bad store is reported
  // by a throw, which fails the calling test.
  if (!store) throw std::runtime_error(store.error().display());
  return std::move(*store);
}

// Hashes raw bytes, so T needs a layout without padding, and 0.0f and -0.0f give different
// digests.
template <typename T>
std::string digest_of(std::span<const T> values) {
  const auto d = crypto::blake3_hash(
      {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()});
  return base::to_hex(d, base::HexCase::Lower);
}
template <typename C>
std::string digest(const C& container) {
  return digest_of(std::span<const typename C::value_type>(container.data(), container.size()));
}

}  // namespace keldorn::lorix_ann::testing

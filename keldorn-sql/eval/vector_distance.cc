/*
 * Computes L2, inner product and cosine distances over float vectors, summing in double. The Value
 * overloads settle nulls, types and dimensions, then hand over to the span overload, which visits
 * the components nonzero in either vector. StoredVectorDistance keeps one query and measures it
 * against vectors in stored byte form, with a shorter walk where the metric and the query allow
 * it. An empty result means a cosine with a zero denominator and becomes SQL NULL.
 */
#include "keldorn-sql/eval/vector_distance.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-sql/eval/nonzero_components.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {

namespace {

// The distance over the components `walk` visits (those nonzero in either vector; the
// skipped ones add nothing, so every bit is kept), the left one read by `at`.
template <typename Walk, typename At>
std::optional<double> distance_over(Walk walk, At at, const float* b, VectorMetric metric) {
  switch (metric) {
    case VectorMetric::L2: {
      double sum = 0.0;
      walk([&](std::size_t i) {
        const double d = static_cast<double>(at(i)) - static_cast<double>(b[i]);
        sum += d * d;
      });
      return std::sqrt(sum);
    }
    case VectorMetric::InnerProduct: {
      double dot = 0.0;
      walk([&](std::size_t i) { dot += static_cast<double>(at(i)) * b[i]; });
      return -dot;
    }
    case VectorMetric::Cosine:
    default: {
      double dot = 0.0, na = 0.0, nb = 0.0;
      walk([&](std::size_t i) {
        const double x = at(i), y = b[i];
        dot += x * y;
        na += x * x;
        nb += y * y;
      });
      const double denominator = std::sqrt(na) * std::sqrt(nb);
      // A NaN or infinite denominator is not caught here, so such vectors give a NaN distance, not
      // NULL.
      if (denominator == 0.0) return std::nullopt;
      return 1.0 - dot / denominator;
    }
  }
}

}  // namespace

SqlResult<Value> vector_distance(const Value& left, const Value& right, VectorMetric metric) {
  // Tested before the types, so NULL beside a non-vector gives NULL, not an error.
  if (left.is_null() || right.is_null()) return Value::null();
  if (left.tag() != ValueTag::Vector || right.tag() != ValueTag::Vector) {
    return std::unexpected(SqlError::type_mismatch(
        "VECTOR", fmt::format("{} vs {}", value_type_name(left), value_type_name(right))));
  }
  const auto a = left.as_vector();
  const auto b = right.as_vector();
  // The span overload takes its length from the left vector alone, so unequal sizes must stop
  // here.
  if (a.size() != b.size()) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("vector dimension mismatch: {} vs {}", a.size(), b.size())));
  }
  const std::optional<double> distance = vector_distance(a, b, metric);
  return distance ? Value::real(*distance) : Value::null();
}

std::optional<double> vector_distance(std::span<const float> a, std::span<const float> b,
                                      VectorMetric metric) {
  const auto walk = [&](auto visit) { for_each_nonzero(a.data(), b.data(), a.size(), visit); };
  return distance_over(
      walk, [&](std::size_t i) { return a[i]; }, b.data(), metric);
}

StoredVectorDistance::StoredVectorDistance(std::span<const float> query, VectorMetric metric)
    : query_(query.begin(), query.end()), metric_(metric) {
  for (const float y : query_) {
    if (!std::isfinite(y)) finite_query_ = false;
    // Summed in component order, as the cosine sums add it; zero components add nothing.
    if (magnitude_bits(y) != 0) query_norm_squared_ += static_cast<double>(y) * y;
  }
}

// `stored` must hold four bytes for each query component; no length is passed to check it.
std::optional<double> StoredVectorDistance::measure(const std::uint8_t* stored) const {
  const std::size_t n = query_.size();
  const float* b = query_.data();
  auto at = [&](std::size_t i) { return load_stored_float(stored + 4 * i); };
  // These cases need the query's nonzero components too. In L2 they add to the sum where the
  // stored one is zero, and an infinite one times that zero makes a NaN the shorter walk would
  // miss.
  if (!finite_query_ || metric_ == VectorMetric::L2) {
    // Both vectors' nonzero components, as the float overload walks them.
    const auto walk = [&](auto visit) { for_each_stored_nonzero(stored, b, n, visit); };
    return distance_over(walk, at, b, metric_);
  }
  double dot = 0.0, na = 0.0;
  if (metric_ == VectorMetric::InnerProduct) {
    for_each_stored_nonzero(stored, n,
                            [&](std::size_t i) { dot += static_cast<double>(at(i)) * b[i]; });
    return -dot;
  }
  // A stored zero adds nothing to dot or na, and the query's own squares were summed in the
  // constructor. Stored (3, 0) against query (4, 3): dot 12, denominator 3 * 5 = 15, distance
  // about 0.2.
  for_each_stored_nonzero(stored, n, [&](std::size_t i) {
    const double x = at(i), y = b[i];
    dot += x * y;
    na += x * x;
  });
  const double denominator = std::sqrt(na) * std::sqrt(query_norm_squared_);
  if (denominator == 0.0) return std::nullopt;
  return 1.0 - dot / denominator;
}

SqlResult<Value> vector_distance(const Value& left, BinaryOperator op, const Value& right) {
  // Any other operator counts as cosine, so callers must pass vector operators only.
  const VectorMetric metric = op == BinaryOperator::VectorL2      ? VectorMetric::L2
                              : op == BinaryOperator::VectorInner ? VectorMetric::InnerProduct
                                                                  : VectorMetric::Cosine;
  return vector_distance(left, right, metric);
}

}  // namespace keldorn::sql

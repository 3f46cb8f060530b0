// The vector distance operators <-> (Euclidean), <#> (negative inner product) and <=>
// (cosine). Elements are widened to doubles and every sum runs strictly in element
// order, with no lane-split summation, so each result reproduces to the last bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

enum class VectorMetric : std::uint8_t { L2 = 0, InnerProduct = 1, Cosine = 2 };

// NULL on either side is NULL; a zero cosine denominator is NULL.
SqlResult<Value> vector_distance(const Value& left, const Value& right, VectorMetric metric);

// The same sums over two float vectors of one length, for callers that hold no values;
// none for a zero cosine denominator.
std::optional<double> vector_distance(std::span<const float> a, std::span<const float> b,
                                      VectorMetric metric);

// The distance of stored vectors to one query, measured on the stored little-endian floats
// where they lie (no copy, any alignment): bit for bit what the float overload gives for
// the same floats. While the query holds only finite values, a cosine or inner-product
// sum runs over the stored vector's nonzero components alone and the query's own squared
// norm is summed once, since a product with a zero stored component is then a zero that
// leaves every sum as it is. Read-only after construction, so any number of threads may
// measure through one at once.
class StoredVectorDistance {
 public:
  StoredVectorDistance(std::span<const float> query, VectorMetric metric);

  std::size_t dimension() const { return query_.size(); }
  // `stored` holds dimension() floats; none for a zero cosine denominator.
  std::optional<double> measure(const std::uint8_t* stored) const;

 private:
  std::vector<float> query_;
  VectorMetric metric_;
  bool finite_query_ = true;
  double query_norm_squared_ = 0.0;
};

// The metric of VectorL2, VectorInner or VectorCosine.
SqlResult<Value> vector_distance(const Value& left, BinaryOperator op, const Value& right);

}  // namespace keldorn::sql

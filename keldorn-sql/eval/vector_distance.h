// The vector distance operators <-> (Euclidean), <#> (negative inner product) and <=>
// (cosine). Elements are widened to doubles and every sum runs strictly in element
// order, with no lane-split summation, so each result reproduces to the last bit.
#pragma once

#include <optional>
#include <span>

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

// The metric of VectorL2, VectorInner or VectorCosine.
SqlResult<Value> vector_distance(const Value& left, BinaryOperator op, const Value& right);

}  // namespace keldorn::sql

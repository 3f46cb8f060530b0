// The ordering comparisons (< > <= >=) as key bounds see them: which operators bound a
// range, and the operator that keeps a comparison true with its operands swapped, so a
// constant written on the left reads as a bound on the column.
#pragma once

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

constexpr bool is_range_operator(BinaryOperator op) {
  return op == BinaryOperator::Lt || op == BinaryOperator::Gt || op == BinaryOperator::LtEq ||
         op == BinaryOperator::GtEq;
}

// `a op b` holds exactly when `b mirrored_comparison(op) a` does; = and the other
// operators stay as they are.
constexpr BinaryOperator mirrored_comparison(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Lt:
      return BinaryOperator::Gt;
    case BinaryOperator::Gt:
      return BinaryOperator::Lt;
    case BinaryOperator::LtEq:
      return BinaryOperator::GtEq;
    case BinaryOperator::GtEq:
      return BinaryOperator::LtEq;
    default:
      return op;
  }
}

}  // namespace keldorn::sql

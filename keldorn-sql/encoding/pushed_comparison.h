// A predicate comparing one column with a constant, pushed into a scan, optionally
// with an arithmetic step on the column first (column + 1 > 5). Without a step it is
// answered by compare_values_with_op; with one, both the step and the comparison go
// through the evaluator's binary operator.
#pragma once

#include <optional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct ArithmeticStep {
  BinaryOperator op = BinaryOperator::Add;
  Value operand;
  // The constant stands on the left of the comparison: constant op (column step).
  bool constant_on_left = false;
};

struct PushedComparison {
  BinaryOperator op = BinaryOperator::Eq;
  Value constant;
  std::optional<ArithmeticStep> step;
};

// Whether the predicate holds for the column's value; NULL never matches.
SqlResult<bool> eval_pushed_comparison(const PushedComparison& predicate, const Value& column_value,
                                       const RowContext& context);

}  // namespace keldorn::sql

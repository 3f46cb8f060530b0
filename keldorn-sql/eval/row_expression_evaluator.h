// The evaluator behind the value layer's ExpressionEvaluator interface, so row decoding
// can compute DEFAULTs, generated columns and predicates without depending on eval/.
#pragma once

#include "keldorn-sql/relation/expression_evaluator.h"

namespace keldorn::sql {

// One shared, stateless instance.
const ExpressionEvaluator& row_expression_evaluator();

}  // namespace keldorn::sql

// The steps of single nodes that the evaluator (eval_expr.h) and compiled trees
// (compiled_expr.h) share, so that both give the same values and errors: reading a row
// slot, a parameter, a unary operator, and entering an evaluation site's statement
// context. Each only reads its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The internal error of a column position past the end of the row being evaluated.
SqlError row_position_error(std::size_t position, std::size_t row_size);

// $n (counted from 1) of `params`, or of the thread's statement when `params` is empty.
SqlResult<Value> eval_parameter(std::uint64_t n, std::span<const Value> params);

// -v and NOT v; NULL stays NULL.
SqlResult<Value> eval_unary_op(UnaryOperator op, const Value& v);

// `body(subject, call)` inside the site's statement context, installed as eval_expr
// installs it: for the first evaluation under a context with a session zone.
using EvalBody = SqlResult<Value> (*)(const void* subject, const EvalCall& call);
SqlResult<Value> eval_at_site(EvalBody body, const void* subject, const EvalCall& call);

}  // namespace keldorn::sql

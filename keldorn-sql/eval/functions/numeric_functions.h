// The numeric functions ABS, ROUND, FLOOR, CEIL, CEILING, SIGN, SQRT and RANDOM over
// evaluated arguments. Numbers are INTEGER or REAL; TEXT is never read as a number.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Value> eval_abs(const FunctionArgs& args);
SqlResult<Value> eval_round(const FunctionArgs& args);
// FLOOR, or CEIL / CEILING when `ceiling`.
SqlResult<Value> eval_floor_ceil(const FunctionArgs& args, bool ceiling);
SqlResult<Value> eval_sign(const FunctionArgs& args);
SqlResult<Value> eval_sqrt(const FunctionArgs& args);
SqlResult<Value> eval_random(const FunctionArgs& args);

}  // namespace keldorn::sql

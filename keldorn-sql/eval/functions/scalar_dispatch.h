// Runs the family operation of a recognised scalar function over its evaluated
// arguments. The value-choice functions (MIN, MAX, LEAST, GREATEST) also take the
// collation found on their argument expressions, when there is one.
#pragma once

#include <optional>

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

constexpr bool uses_argument_collation(ScalarFunction fn) {
  return fn == ScalarFunction::Min || fn == ScalarFunction::Max || fn == ScalarFunction::Least ||
         fn == ScalarFunction::Greatest;
}

SqlResult<Value> run_scalar_function(ScalarFunction fn, const FunctionArgs& args,
                                     std::optional<Collation> collation);

}  // namespace keldorn::sql

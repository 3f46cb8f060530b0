// The JSON functions: count and NULL rules, the result kind chosen from the spelling
// (the JSONB_ names give JSONB), the flags of the SET and INSERT families, and the JSON
// operation that computes the result.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the JSON names of the table (JSON_HAS_KEY ... JSONB_INSERT).
SqlResult<Value> eval_json_function(ScalarFunction fn, const FunctionArgs& args);

}  // namespace keldorn::sql

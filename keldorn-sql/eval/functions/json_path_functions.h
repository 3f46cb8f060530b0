// The SQL/JSON path functions: the nine JSONB_PATH_* names, JSON_QUERY,
// JSON_VALUE and JSON_EXISTS. The
// dispatcher's part (at least two arguments, NULL target or path gives NULL) comes
// first; then each function reads its target, path, variables and silent flag in
// that order, with the cancellation checks around the work.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the nine JSONB_PATH_* names.
SqlResult<Value> eval_jsonb_path_function(ScalarFunction fn, const FunctionArgs& args);

// JSON_QUERY(document, path) after its count and NULL checks.
SqlResult<Value> eval_json_query(const FunctionArgs& args);
// JSON_VALUE(document, path) and JSON_EXISTS(document, path) after the same checks.
SqlResult<Value> eval_json_value(const FunctionArgs& args);
SqlResult<Value> eval_json_exists(const FunctionArgs& args);

}  // namespace keldorn::sql

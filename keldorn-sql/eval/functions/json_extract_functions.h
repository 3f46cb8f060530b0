// The JSON extraction and inspection functions: JSON_EXTRACT, the EXTRACT_PATH family,
// the array and object lengths and TYPEOF. The dispatcher has checked the argument
// count and answered NULL for a NULL document; each function reads the flag at entry
// and once more when its result is complete, and shares one poll across the work.
// Called on the evaluating thread only.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// JSON_EXTRACT(document, path): a `$`-path whose selection comes back as TEXT (a string
// unquoted, anything else compact JSON, a JSON null or nothing as NULL). A path that
// does not start with `$` is refused rather than read as the whole document.
SqlResult<Value> eval_json_extract(const FunctionArgs& args);

// The EXTRACT_PATH names: the document, then one key or index per argument.
SqlResult<Value> eval_json_extract_path(ScalarFunction fn, const FunctionArgs& args);

// ARRAY_LENGTH, OBJECT_LENGTH and TYPEOF of the document's root.
SqlResult<Value> eval_json_inspect(ScalarFunction fn, const FunctionArgs& args);

}  // namespace keldorn::sql

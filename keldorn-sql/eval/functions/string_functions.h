// The string functions: UPPER, LOWER, TRIM, LTRIM, RTRIM, INSTR, LENGTH, SUBSTR,
// SUBSTRING, CONCAT, REPLACE, HEX and TYPEOF, over evaluated arguments. Each checks
// its count, then NULLs, then types; non-text arguments are used in their text form.
// Positions and lengths count characters, except for BLOB values, which count bytes.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// UPPER or LOWER by the name.
SqlResult<Value> eval_case_map(const FunctionArgs& args, bool upper);
// TRIM, LTRIM or RTRIM by the name.
SqlResult<Value> eval_trim(const FunctionArgs& args);
SqlResult<Value> eval_instr(const FunctionArgs& args);
SqlResult<Value> eval_length(const FunctionArgs& args);
SqlResult<Value> eval_substr(const FunctionArgs& args);
SqlResult<Value> eval_concat(const FunctionArgs& args);
SqlResult<Value> eval_replace(const FunctionArgs& args);
SqlResult<Value> eval_hex(const FunctionArgs& args);
SqlResult<Value> eval_typeof(const FunctionArgs& args);

}  // namespace keldorn::sql

// The single-value date/time conversions DATE, TIME, DATETIME, STRFTIME, JULIANDAY,
// UNIXEPOCH, ISFINITE and AT_TIMEZONE. INTEGER arguments are Unix seconds; a TEXT
// 'now' (any letter case) is the statement clock in the session zone; arguments after
// the ones a function reads are evaluated and ignored.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the eight names above.
SqlResult<Value> eval_datetime_conversion(ScalarFunction fn, const FunctionArgs& args);

}  // namespace keldorn::sql

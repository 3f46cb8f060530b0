// The date/time functions that compute from their arguments: TIMEDIFF and AGE, the
// truncations DATE_TRUNC and DATE_BIN, the field extractions EXTRACT, DATE_PART and
// DATEPART, the constructors MAKE_DATE, MAKE_TIME, MAKE_TIMESTAMP and MAKE_INTERVAL,
// and the JUSTIFY_* normalisations of intervals.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the names above.
SqlResult<Value> eval_datetime_construction(ScalarFunction fn, const FunctionArgs& args);

}  // namespace keldorn::sql

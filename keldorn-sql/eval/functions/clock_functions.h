// The clock functions: NOW, TRANSACTION_TIMESTAMP and CURRENT_TIMESTAMP read the
// statement clock, STATEMENT_TIMESTAMP the statement's start, CLOCK_TIMESTAMP the
// system clock on every call; CURRENT_DATE, CURRENT_TIME, LOCALTIME and LOCALTIMESTAMP
// give the statement clock's civil date and time in the session zone. The precision
// forms round half away from zero.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the nine clock names.
SqlResult<Value> eval_clock_function(ScalarFunction fn, const FunctionArgs& args);

}  // namespace keldorn::sql

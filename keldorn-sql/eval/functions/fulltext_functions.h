// The full-text functions STRIP, SETWEIGHT, NUMNODE, TS_LEXIZE, TS_HEADLINE, TS_RANK
// and TS_RANK_CD, and the five text-search constructors (TO_TSVECTOR and the
// TO_TSQUERY family). Each checks its count, NULLs, types and configuration name in
// its own order; the count messages use the lower-case names.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the seven full-text names.
SqlResult<Value> eval_fulltext_function(ScalarFunction fn, const FunctionArgs& args);

// `fn` is one of the five constructors.
SqlResult<Value> eval_text_search_constructor(ScalarFunction fn, const FunctionArgs& args);

}  // namespace keldorn::sql

// LIKE and ILIKE: `%` matches any run of characters, `_` one character, and the escape
// character makes the next pattern character literal. Only ASCII letters fold, so the
// two operators are the same. The matcher never recurses and keeps one backtracking
// point, so its time is bounded by text length times pattern length.
#pragma once

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// `escape` is null without ESCAPE. NULL operands give NULL.
SqlResult<Value> eval_like(const Value& value, const Value& pattern, const Value* escape,
                           bool negated);

}  // namespace keldorn::sql

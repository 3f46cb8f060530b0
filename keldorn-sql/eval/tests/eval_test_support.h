// Shared by the evaluator tests: evaluating SQL expression text through parse and
// conversion, and one readable line per result ("INTEGER 5", "NULL", "error: ...").
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql::testing {

// "<TYPE> <display text>", "NULL", or "error: <message>".
std::string show(const SqlResult<Value>& result);

// Parses and converts `text`, then evaluates it under `context`; a parse or conversion
// failure shows as "parse error: <message>".
std::string eval_text(std::string_view text, const EvalContext& context = EvalContext{});

// A gtest-safe test name from a case label (letters, digits and underscores).
std::string test_name(std::string_view label);

}  // namespace keldorn::sql::testing

/*
 * Turns parse errors, evaluation errors, NULL and typed values into single strings, so that the
 * test tables need just one expected text per case. eval_text parses, evaluates and hands the
 * result to show.
 */
#include "eval_test_support.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql::testing {

std::string show(const SqlResult<Value>& result) {
  if (!result) return fmt::format("error: {}", result.error().message());
  // Tested before the type is printed, so a NULL shows without one.
  if (result->is_null()) return "NULL";
  return fmt::format("{} {}", fmt_data_type(value_data_type(*result)), display_value(*result));
}

std::string eval_text(std::string_view text, const EvalContext& context) {
  auto expr = parse_expression(text);
  if (!expr) return fmt::format("parse error: {}", expr.error().message());
  return show(eval_expr(*expr, context));
}

std::string test_name(std::string_view label) {
  std::string out;
  for (char c : label) {
    // The mapping is not one to one: "a-b" and "a b" both become "a_b", so labels must differ in
    // more than punctuation.
    out.push_back(base::is_ascii_alnum(c) ? c : '_');
  }
  return out;
}

}  // namespace keldorn::sql::testing

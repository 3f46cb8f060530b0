/*
 * Runs the JSON path operators on small operands and compares the answer, or the error message,
 * with the expected text. Rows go straight from eval_json_path_operator into show, and a second
 * test checks that a set cancel flag wins over malformed input.
 */
#include "keldorn-sql/eval/json_path_operators.h"

#include <gtest/gtest.h>

#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace json_path_operators_test {

using Op = BinaryOperator;

Value jb(std::string_view text) {
  auto v = parse_jsonb_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// These operators are expected to answer with a Boolean, so a value of another kind, NULL
// included, shows as other and fails the comparison.
std::string show(const SqlResult<Value>& r) {
  if (!r) return r.error().message();
  if (r->tag() == ValueTag::Boolean) return r->as_boolean() ? "true" : "false";
  return "other";
}

// Besides refusals, the rows include plain answers. The path $[*] > 0 yields a single boolean and
// matches, whereas $[*] ? (@ > 0) over [1,2] yields the items 1 and 2 and is an error. The syntax
// error position counts from zero: in $.a + the plus sign is at 4.
TEST(JsonPathOperators, RefusesOperandsOfOtherKinds) {
  struct Case {
    Value left;
    Op op;
    Value right;
    std::string_view want;
  };
  for (const Case& c : {
           Case{jb("{}"), Op::JsonPathExists, Value::integer(1),
                "type mismatch: expected TEXT path, got INTEGER"},
           Case{Value::text("{}"), Op::JsonPathExists, Value::text("$"),
                "type mismatch: expected JSON or JSONB, got TEXT"},
           Case{Value::ts_vector({}), Op::JsonPathMatch, Value::ts_query({}),
                "invalid value: truncated tsquery"},
           Case{Value::integer(1), Op::JsonPathMatch, Value::text("x"),
                "type mismatch: expected JSONB @@ text, tsvector @@ tsquery, got INTEGER @@ TEXT"},
           Case{jb("{}"), Op::JsonPathExists, Value::text("$.a +"),
                "invalid value: invalid JSON path: at position 4, syntax error at or near \"+\" of "
                "jsonpath input"},
           Case{jb("[1]"), Op::JsonPathMatchTz, Value::text("$[*] > 0"), "true"},
           Case{jb("[1,2]"), Op::JsonPathMatchTz, Value::text("$[*] ? (@ > 0)"),
                "invalid value: jsonb_path_match_tz: expected exactly one boolean result"},
           Case{jb("{\"a\":1}"), Op::JsonPathExistsTz, Value::text("$.b"), "false"},
       }) {
    EXPECT_EQ(show(eval_json_path_operator(c.left, c.op, c.right, nullptr)), c.want) << c.want;
  }
}

TEST(JsonPathOperators, ASetFlagStopsBeforeReadingOperands) {
  buffer::CancelFlag set{1};
  for (Op op : {Op::JsonPathExists, Op::JsonPathMatch, Op::JsonPathExistsTz, Op::JsonPathMatchTz}) {
    // The left operand is truncated JSON, so getting the cancellation message shows that the flag
    // was read first.
    auto r = eval_json_path_operator(Value::json("[1,"), op, Value::text("$"), &set);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "storage error: the operation was cancelled");
  }
}

}  // namespace json_path_operators_test
}  // namespace
}  // namespace keldorn::sql

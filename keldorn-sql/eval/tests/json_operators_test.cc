/*
 * Runs the JSON operators on pairs of operands and compares each answer, rendered as one string,
 * with the expected text. Small helpers build the operands, eval_json_operator computes the
 * result, and show turns a value or an error into a string, so that successes and failures share
 * one table. Each row is evaluated without a cancel flag and again with a clear one. A separate
 * test sets the flag and expects the operators to stop before they look at their operands.
 */
#include "keldorn-sql/eval/json_operators.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

using Op = BinaryOperator;

// Builds a JSONB operand by parsing the text. A parse failure marks the test as failed and yields
// a default Value, because an ASSERT, which returns without a value, cannot be used in a function
// that returns one.
Value jb(std::string_view text) {
  auto v = parse_jsonb_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}
// Unlike jb, this reports no parse error, so a test can hand malformed JSON such as an unclosed
// array to an operator.
Value js(std::string_view text) {
  return Value::json(text);
}
Value tx(std::string_view text) {
  return Value::text(text);
}
Value in(std::int64_t v) {
  return Value::integer(v);
}

// A result as "KIND text": JSONB rendered compact, errors by message.
std::string show(const SqlResult<Value>& r) {
  // An error is reduced to its message alone, without a kind in front, so a table row can expect
  // it like any other result.
  if (!r) return r.error().message();
  const Value& v = *r;
  switch (v.tag()) {
    case ValueTag::Null:
      return "NULL";
    case ValueTag::Boolean:
      return v.as_boolean() ? "BOOLEAN true" : "BOOLEAN false";
    case ValueTag::Text:
      return "TEXT " + std::string(v.as_text());
    case ValueTag::Json:
      // The JSON text is printed as it stands, which lets a row check that 2.50 keeps its trailing
      // zero.
      return "JSON " + std::string(v.as_text());
    // JSONB has no text of its own to print, so it is first turned into a JSON tree and then
    // written out as JSON text. The default poll is given no cancel flag.
    case ValueTag::Jsonb: {
      CancellationPoll none;
      auto t = value_to_json(v, none);
      auto back = json_to_value(*t, DataType::of(ValueTag::Json));
      return "JSONB " + std::string(back->as_text());
    }
    default:
      // No row of the table expects a kind that lands here; the debug form just makes an
      // unexpected result readable in the failure message.
      return value_debug(v);
  }
}

// One row of the table: left op right. The result holds what show returns, either a kind and its
// text or a bare error message.
struct OpCase {
  const char* name;
  Value left;
  Op op;
  Value right;
  std::string result;
};

class JsonOperators : public ::testing::TestWithParam<OpCase> {};

// Evaluates the row twice, since a cancel flag that is present but clear must not change the
// answer compared with no flag at all.
TEST_P(JsonOperators, Evaluate) {
  const auto& c = GetParam();
  EXPECT_EQ(show(eval_json_operator(c.left, c.op, c.right, nullptr)), c.result);
  buffer::CancelFlag clear{0};
  EXPECT_EQ(show(eval_json_operator(c.left, c.op, c.right, &clear)), c.result);
}

// Shared by the rows with a TEXT operand where a document is required. For containment, the same
// wording is also expected when the right operand is the TEXT.
constexpr char kTextLeft[] = "type mismatch: expected JSON or JSONB, got TEXT";

// Negative indexes count from the end: in [1,2,3], -1 is 3, -3 is 1, and both -4 and 3 give NULL.
// An accessor of an unsuitable kind also gives NULL, but an unsuitable left operand is an error. A
// JSON null member stays JSONB null through JsonGet and becomes SQL NULL through JsonGetText. The
// TEXT {a,b} is two steps as a path but a single key for JsonHasAllKeys. JsonHasKey looks among
// the strings of a root array, while the any and all forms do not. With an empty key list, all is
// true and any is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonOperators,
    ::testing::Values(
        // -> and ->>
        OpCase{"GetLastElement", jb("[1,2,3]"), Op::JsonGet, in(-1), "JSONB 3"},
        OpCase{"GetFirstFromEnd", jb("[1,2,3]"), Op::JsonGet, in(-3), "JSONB 1"},
        OpCase{"GetPastEnd", jb("[1,2,3]"), Op::JsonGet, in(3), "NULL"},
        OpCase{"GetBeforeStart", jb("[1,2,3]"), Op::JsonGet, in(-4), "NULL"},
        OpCase{"GetTextKeyOnArray", jb("[1,2,3]"), Op::JsonGet, tx("0"), "NULL"},
        OpCase{"GetIndexOnObject", jb("{\"a\":1}"), Op::JsonGet, in(0), "NULL"},
        OpCase{"GetRealAccessor", jb("{\"a\":1}"), Op::JsonGet, Value::real(1), "NULL"},
        OpCase{"GetTextBooleanAccessor", jb("[1]"), Op::JsonGetText, Value::boolean(true), "NULL"},
        OpCase{"GetNullMember", jb("{\"a\":null}"), Op::JsonGet, tx("a"), "JSONB null"},
        OpCase{"GetTextNullMember", jb("{\"a\":null}"), Op::JsonGetText, tx("a"), "NULL"},
        OpCase{"GetKeyExactBytes", jb("{\"a\":1,\"b\":2}"), Op::JsonGet, tx("B"), "NULL"},
        OpCase{"JsonGetString", js("{\"a\":\"x\"}"), Op::JsonGet, tx("a"), "JSON \"x\""},
        OpCase{"JsonGetTextString", js("{\"a\":\"x\"}"), Op::JsonGetText, tx("a"), "TEXT x"},
        OpCase{"JsonGetNegative", js("[1, 2.50]"), Op::JsonGet, in(-1), "JSON 2.50"},
        OpCase{"JsonGetTextNested", js("{\"a\":[1,{\"b\":2}]}"), Op::JsonGetText, tx("a"),
               "TEXT [1,{\"b\":2}]"},
        OpCase{"JsonbGetTextNested", jb("{\"a\":[1,{\"b\":2}]}"), Op::JsonGetText, tx("a"),
               "TEXT [1,{\"b\":2}]"},
        OpCase{"GetTextTrue", jb("{\"a\":true}"), Op::JsonGetText, tx("a"), "TEXT true"},
        OpCase{"GetTextReal", jb("[1.5]"), Op::JsonGetText, in(0), "TEXT 1.5"},
        OpCase{"GetTextIntegralReal", jb("[100.0]"), Op::JsonGetText, in(0), "TEXT 100.0"},
        OpCase{"GetTextInteger", jb("[100]"), Op::JsonGetText, in(0), "TEXT 100"},
        OpCase{"GetTextLeft", tx("[1]"), Op::JsonGet, in(0), kTextLeft},
        // #> and #>>
        OpCase{"PathIntoObject", jb("{\"a\":{\"b\":1}}"), Op::JsonPath, tx("{a,b}"), "JSONB 1"},
        OpCase{"JsonPathIntoObject", js("{\"a\":{\"b\":1}}"), Op::JsonPath, tx("{a,b}"), "JSON 1"},
        OpCase{"EmptyPathIsRoot", jb("{\"a\":1}"), Op::JsonPath, tx("{}"), "JSONB {\"a\":1}"},
        OpCase{"PathKeyAsIndex", jb("{\"a\":[5,6]}"), Op::JsonPath, tx("{a,-1}"), "JSONB 6"},
        OpCase{"PathMissing", jb("{\"a\":[5,6]}"), Op::JsonPath, tx("{a,x}"), "NULL"},
        OpCase{"PathTextNull", jb("{\"a\":null}"), Op::JsonPathText, tx("{a}"), "NULL"},
        OpCase{"PathTextString", jb("{\"a\":[\"q\"]}"), Op::JsonPathText, js("[\"a\",0]"),
               "TEXT q"},
        OpCase{"PathLeftText", tx("{}"), Op::JsonPath, tx("{a}"), kTextLeft},
        OpCase{"PathArgumentType", jb("{}"), Op::JsonPath, Value::real(1.5),
               "type mismatch: expected TEXT or path array, got REAL"},
        // @> and <@
        OpCase{"ContainsMixedKinds", js("{\"a\":1}"), Op::JsonContains, jb("{\"a\":1}"),
               "BOOLEAN true"},
        OpCase{"ContainedByScalar", jb("1"), Op::JsonContainedBy, jb("[1]"), "BOOLEAN true"},
        OpCase{"ContainsIntegerNotReal", jb("{\"a\":1}"), Op::JsonContains, jb("{\"a\":1.0}"),
               "BOOLEAN false"},
        OpCase{"ContainsNested", jb("[1,[2,3]]"), Op::JsonContains, jb("[[3]]"), "BOOLEAN true"},
        OpCase{"ContainsRightText", jb("[1]"), Op::JsonContains, tx("[1]"), kTextLeft},
        OpCase{"ContainsLeftCheckedFirst", in(1), Op::JsonContains, tx("[1]"),
               "type mismatch: expected JSON or JSONB, got INTEGER"},
        // ?, ?|, ?&
        OpCase{"HasKey", jb("{\"a\":1}"), Op::JsonHasKey, tx("a"), "BOOLEAN true"},
        OpCase{"HasKeyCase", jb("{\"a\":1}"), Op::JsonHasKey, tx("A"), "BOOLEAN false"},
        OpCase{"HasArrayString", jb("[\"a\",\"b\"]"), Op::JsonHasKey, tx("a"), "BOOLEAN true"},
        OpCase{"HasNestedString", jb("[[\"a\"]]"), Op::JsonHasKey, tx("a"), "BOOLEAN false"},
        OpCase{"HasStringRoot", jb("\"a\""), Op::JsonHasKey, tx("a"), "BOOLEAN false"},
        OpCase{"HasJsonTextKey", js("{\"a\":1}"), Op::JsonHasKey, tx("a"), "BOOLEAN true"},
        OpCase{"HasIntegerKey", jb("{\"a\":1}"), Op::JsonHasKey, in(1),
               "type mismatch: expected TEXT key, got INTEGER"},
        OpCase{"AnyOnArrayRoot", jb("[\"a\"]"), Op::JsonHasAnyKey, js("[\"a\"]"), "BOOLEAN false"},
        OpCase{"AllOnArrayRoot", jb("[\"a\"]"), Op::JsonHasAllKeys, js("[\"a\"]"), "BOOLEAN false"},
        OpCase{"AllOfNone", jb("5"), Op::JsonHasAllKeys, js("[]"), "BOOLEAN true"},
        OpCase{"AnyOfNone", jb("{\"a\":1}"), Op::JsonHasAnyKey, jb("[]"), "BOOLEAN false"},
        OpCase{"AnyHit", jb("{\"a\":1}"), Op::JsonHasAnyKey, js("[\"x\",\"a\"]"), "BOOLEAN true"},
        OpCase{"AllMissingOne", jb("{\"a\":1}"), Op::JsonHasAllKeys, js("[\"a\",\"b\"]"),
               "BOOLEAN false"},
        OpCase{"TextKeyListIsOneKey", jb("{\"{a,b}\":1}"), Op::JsonHasAllKeys, tx("{a,b}"),
               "BOOLEAN true"},
        OpCase{"KeyListElementNotString", jb("{}"), Op::JsonHasAnyKey, js("[\"a\",1]"),
               "invalid value: array elements must be strings"},
        OpCase{"KeyListNotArray", jb("{}"), Op::JsonHasAnyKey, js("\"a\""),
               "invalid value: expected JSON text array"},
        OpCase{"KeyListKind", jb("{}"), Op::JsonHasAnyKey, in(1),
               "type mismatch: expected TEXT array or JSON array, got INTEGER"},
        // #-
        OpCase{"DeleteLast", jb("[1,2,3]"), Op::JsonDeletePath, tx("{-1}"), "JSONB [1,2]"},
        OpCase{"DeletePastEnd", jb("[1,2,3]"), Op::JsonDeletePath, tx("{5}"), "JSONB [1,2,3]"},
        OpCase{"DeleteEmptyPath", jb("[1,2,3]"), Op::JsonDeletePath, tx("{}"), "JSONB [1,2,3]"},
        OpCase{"DeleteMissingKey", js("{\"a\":1}"), Op::JsonDeletePath, tx("b"), "JSON {\"a\":1}"},
        OpCase{"DeleteNestedKey", js("{\"a\":{\"b\":1,\"c\":2}}"), Op::JsonDeletePath, tx("{a,b}"),
               "JSON {\"a\":{\"c\":2}}"},
        OpCase{"DeleteLeftText", tx("[1]"), Op::JsonDeletePath, tx("{0}"), kTextLeft}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });

// Covers each operator of the table with the flag already set. This plain TEST can share the suite
// name with the parameterized rows, because those are registered under the Cases prefix.
TEST(JsonOperators, ASetFlagStopsBeforeReadingOperands) {
  buffer::CancelFlag set{1};
  // Operands that would fail to parse: the flag is read first.
  for (Op op : {Op::JsonGet, Op::JsonGetText, Op::JsonPath, Op::JsonPathText, Op::JsonContains,
                Op::JsonContainedBy, Op::JsonDeletePath, Op::JsonHasKey,
                Op::JsonHasAnyKey, Op::JsonHasAllKeys}) {
    // Both operands are truncated JSON, so an operator that parsed first would report a syntax
    // error and not the cancellation.
    auto r = eval_json_operator(js("[1,"), op, js("[1,"), &set);
    // ASSERT ends the test here, so that error() is not asked of a result that holds a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "storage error: the operation was cancelled")
        << binary_operator_name(op);
  }
}

}  // namespace
}  // namespace keldorn::sql

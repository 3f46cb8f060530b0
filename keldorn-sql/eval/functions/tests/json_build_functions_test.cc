/*
 * Checks the functions that build, print and validate JSON, all reached through
 * eval_json_function. Two tables share one test body: a row names a function, gives its arguments
 * and states the value or the exact error wanted. Expected documents are compared by kind and
 * payload, so JSON and JSONB results are told apart, and a JSON result must match character by
 * character. A last test sets the cancel flag and expects the interruption to win over anything
 * wrong with the arguments.
 */
#include "keldorn-sql/eval/functions/json_build_functions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "keldorn-sql/eval/functions/json_functions.h"
#include "keldorn-sql/eval/functions/tests/function_case.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::json;
using testing::jsonb;
using testing::real;
using testing::text;

struct BuildCase {
  std::string label;
  std::string name;
  std::vector<Value> args;
  // For a JSON result, write the text exactly as the function prints it, compact and with ordered
  // keys: json() keeps its text as written, so a stray space in the expected value fails the row.
  // jsonb() parses its text first, so spacing does not matter there.
  Expected want;
};

using testing::kNull;
// As an object key this is spelt "TRUE", while as a JSON value a boolean is printed in lower case,
// as in the "to json boolean" row.
const Value kTrue = Value::boolean(true);
const Value kFalse = Value::boolean(false);

class JsonBuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(JsonBuildTest, BuildsTheDocument) {
  const BuildCase& c = GetParam();
  const auto fn = find_scalar_function(c.name);
  // A misspelt name stops the row here, before the empty optional would be dereferenced.
  ASSERT_TRUE(fn.has_value()) << c.name;
  // No cancel flag is passed, so the outcome depends on the arguments alone.
  testing::expect_result(eval_json_function(*fn, FunctionArgs{c.name, c.args, nullptr}), c.want);
}

// NULL is treated differently by each function: TO_JSONB returns SQL NULL, ROW_TO_JSONB and the
// array builders give a JSON null, and JSON_OBJECT refuses it as a type mismatch. In an object
// builder a NULL key drops its pair without converting the value, which is why NaN passes there
// but fails in an array. Repeated keys keep the last value: a=1, NULL=2, a=3 leaves {"a":3}. An
// odd count is an error for JSON_BUILD_OBJECT, yet the one-list form of JSON_OBJECT ignores a
// leftover key, so ["a","1","b"] gives {"a":"1"}.
INSTANTIATE_TEST_SUITE_P(
    Build, JsonBuildTest,
    ::testing::Values(
        BuildCase{"to jsonb null", "TO_JSONB", {kNull}, kNull},
        BuildCase{"to json text", "TO_JSON", {text("a\"b")}, json(R"("a\"b")")},
        BuildCase{"to json recompacts",
                  "TO_JSON",
                  {json(R"({ "b" : 1 , "a":[ 2 ] })")},
                  json(R"({"a":[2],"b":1})")},
        BuildCase{"to jsonb of json", "TO_JSONB", {json(R"({"a":1})")}, jsonb(R"({"a":1})")},
        BuildCase{"to json integer", "TO_JSON", {integer(-7)}, json("-7")},
        BuildCase{"to json boolean", "TO_JSON", {kFalse}, json("false")},
        BuildCase{"to json non finite",
                  "TO_JSON",
                  {real(INFINITY)},
                  fails("invalid value: non-finite number")},
        BuildCase{"row to jsonb null", "ROW_TO_JSONB", {kNull}, jsonb("null")},
        BuildCase{"build array mixed",
                  "JSON_BUILD_ARRAY",
                  {integer(1), kNull, text("x"), real(1.5)},
                  json(R"([1,null,"x",1.5])")},
        BuildCase{"build array nests documents",
                  "JSONB_BUILD_ARRAY",
                  {json("[1]"), jsonb(R"({"a":null})")},
                  jsonb(R"([[1],{"a":null}])")},
        BuildCase{"jsonb build array none", "JSONB_BUILD_ARRAY", {}, jsonb("[]")},
        BuildCase{"build array nan",
                  "JSON_BUILD_ARRAY",
                  {real(NAN)},
                  fails("invalid value: non-finite number")},
        BuildCase{"build object later key wins",
                  "JSONB_BUILD_OBJECT",
                  {text("a"), integer(1), kNull, integer(2), text("a"), integer(3)},
                  jsonb(R"({"a":3})")},
        BuildCase{"build object null key skips its value",
                  "JSON_BUILD_OBJECT",
                  {kNull, real(NAN)},
                  json("{}")},
        BuildCase{"build object none", "JSON_BUILD_OBJECT", {}, json("{}")},
        BuildCase{"build object odd",
                  "JSON_BUILD_OBJECT",
                  {text("a")},
                  fails("invalid value: jsonb_build_object requires an even number of arguments")},
        BuildCase{"build object display keys",
                  "JSON_BUILD_OBJECT",
                  {integer(1), kNull, kTrue, text("t")},
                  json(R"({"1":null,"TRUE":"t"})")},
        BuildCase{"build object json key as stored",
                  "JSON_BUILD_OBJECT",
                  {json(R"({"k": 1})"), integer(0)},
                  json(R"({"{\"k\": 1}":0})")},
        BuildCase{"build object keys ordered",
                  "JSON_BUILD_OBJECT",
                  {text("b"), integer(1), text("a"), integer(2)},
                  json(R"({"a":2,"b":1})")},
        BuildCase{
            "object of pairs", "JSON_OBJECT", {json(R"(["a","1","b"])")}, json(R"({"a":"1"})")},
        BuildCase{
            "object of pairs any value", "JSON_OBJECT", {json(R"(["a",2])")}, json(R"({"a":2})")},
        BuildCase{"object of jsonb pairs gives json",
                  "JSON_OBJECT",
                  {jsonb(R"(["b",[1],"a",null,"b",3])")},
                  json(R"({"a":null,"b":3})")},
        BuildCase{"object key not string",
                  "JSON_OBJECT",
                  {json("[1,2]")},
                  fails("invalid value: json_object key must be string")},
        BuildCase{"object not array",
                  "JSON_OBJECT",
                  {json(R"({"a":1})")},
                  fails("invalid value: json_object expects text array")},
        BuildCase{"object of text",
                  "JSON_OBJECT",
                  {text(R"(["a","1"])")},
                  fails("type mismatch: expected JSON or JSONB, got TEXT")},
        BuildCase{"object of null",
                  "JSON_OBJECT",
                  {kNull},
                  fails("type mismatch: expected JSON or JSONB, got NULL")},
        BuildCase{
            "object of two texts", "JSON_OBJECT", {text("k"), text("v")}, json(R"({"k":"v"})")},
        BuildCase{"object of two lists",
                  "JSON_OBJECT",
                  {json(R"(["x","y"])"), json(R"(["1","2"])")},
                  json(R"({"x":"1","y":"2"})")},
        BuildCase{"object lists differ",
                  "JSON_OBJECT",
                  {json(R"(["a","b"])"), json(R"(["1"])")},
                  fails("invalid value: json_object: keys and values must be same length")},
        BuildCase{"object none",
                  "JSON_OBJECT",
                  {},
                  fails("invalid value: json_object requires 1 or 2 arguments")},
        BuildCase{"object three",
                  "JSON_OBJECT",
                  {text("a"), text("b"), text("c")},
                  fails("invalid value: json_object requires 1 or 2 arguments")}),
    testing::case_label<BuildCase>);

// The printers accept JSON and JSONB alike and return TEXT, indented by two spaces a level; a
// scalar is printed bare. JSON_VALID answers rather than fails: text cut short gives false, and so
// do an integer and a JSONB value, while the text "1" is a whole JSON document and gives true.
// Only NULL gives NULL.
INSTANTIATE_TEST_SUITE_P(
    Utility, JsonBuildTest,
    ::testing::Values(BuildCase{"pretty",
                                "JSONB_PRETTY",
                                {json(R"({"a":[1,2]})")},
                                text("{\n  \"a\": [\n    1,\n    2\n  ]\n}")},
                      BuildCase{"pretty scalar", "JSON_PRETTY", {jsonb("1.5")}, text("1.5")},
                      BuildCase{"pretty null", "JSON_PRETTY", {kNull}, kNull},
                      BuildCase{"pretty text",
                                "JSON_PRETTY",
                                {text("{}")},
                                fails("type mismatch: expected JSON or JSONB, got TEXT")},
                      BuildCase{"valid cut text", "JSON_VALID", {text(R"({"a":)")}, kFalse},
                      BuildCase{"valid number text", "JSON_VALID", {text("1")}, kTrue},
                      BuildCase{
                          "valid json value", "JSON_VALID", {json(R"([1,{"a":null}])")}, kTrue},
                      BuildCase{"valid integer", "JSON_VALID", {integer(1)}, kFalse},
                      BuildCase{"valid jsonb", "JSON_VALID", {jsonb("{}")}, kFalse},
                      BuildCase{"valid null", "JSON_VALID", {kNull}, kNull}),
    testing::case_label<BuildCase>);

// A set flag stops every function before it reads its arguments: NaN would fail them.
TEST(JsonBuildCancel, SetFlagInterruptsBeforeReading) {
  // A nonzero value means the flag is set, and it is set before the first call, so no timing is
  // involved.
  buffer::CancelFlag flag{1};
  // One argument is an odd count for JSONB_BUILD_OBJECT, so that function must look at the flag
  // before it checks the count as well.
  const std::vector<Value> one{real(NAN)};
  for (const char* name : {"TO_JSON", "ROW_TO_JSONB", "JSON_BUILD_ARRAY", "JSONB_BUILD_OBJECT",
                           "JSON_OBJECT", "JSON_PRETTY", "JSON_VALID"}) {
    const auto fn = find_scalar_function(name);
    ASSERT_TRUE(fn.has_value()) << name;
    auto got = eval_json_function(*fn, FunctionArgs{name, one, &flag});
    // Stops the test if a value came back, because the error read on the next line would not
    // exist.
    ASSERT_FALSE(got.has_value()) << name;
    // Compared with the message of interrupted_error() and not with a literal, so rewording that
    // error needs no change here.
    EXPECT_EQ(got.error().message(), interrupted_error().message()) << name;
  }
}

}  // namespace
}  // namespace keldorn::sql

/*
 * Runs the SQL JSON functions through a table of calls, where a row gives a function name, its
 * arguments and the value or error text expected back. One parameterized body serves the whole
 * table: it looks the name up, packs the arguments, picks one of two evaluators by the name's
 * prefix and hands the outcome to expect_result. Many rows share one constant document, so their
 * expectations can be read against a single known input. Several rows pin down what happens when
 * arguments are NULL, of the wrong type or wrong in number.
 */
#include "keldorn-sql/eval/functions/json_functions.h"

#include <gtest/gtest.h>

#include "keldorn-sql/eval/functions/json_path_functions.h"
#include "keldorn-sql/eval/functions/tests/function_case.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::text;

// Rows are built by position as {label, name, args, want}, so the fields have to keep this order.
// Swapping label and name would still compile, because both are strings.
struct JsonCase {
  // Plays no part in the call. gtest refuses a suite whose name generator yields the same name
  // twice, so give a new row a label of its own.
  std::string label;
  // Serves as the lookup key, as the name inside FunctionArgs and as the choice of evaluator. The
  // prefix test is case-sensitive, so a lower-case jsonb_path_exists would not be routed to the
  // path evaluator.
  std::string name;
  // A NULL counts as an argument. JSONB_BUILD_OBJECT with {kNull} has one argument and fails as an
  // odd count, while JSON_BUILD_ARRAY with {} has none and gives [].
  std::vector<Value> args;
  // Holds either a value or, through fails(), an error text. Write the right kind of value: for
  // $.a on the same document JSON_QUERY is expected to give jsonb 1, but JSON_VALUE the text 1.
  Expected want;
};

// The leading :: is needed to reach gtest. Inside keldorn::sql a plain testing names the project's
// own helper namespace, which supplies Expected, fails and the value builders.
class JsonFunctionTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonFunctionTest, FollowsTheArgumentRules) {
  const JsonCase& c = GetParam();
  // The evaluators take the function found here as well as the arguments, so a row can only use a
  // name that this lookup knows.
  const auto fn = find_scalar_function(c.name);
  // ASSERT leaves the body on failure, so fn is not dereferenced below when the lookup came back
  // empty.
  ASSERT_TRUE(fn.has_value()) << c.name;
  const FunctionArgs args{c.name, c.args, nullptr};
  // The start of the name decides, not the word PATH. JSONB_PATH_MATCH goes to the path evaluator,
  // whereas JSONB_EXTRACT_PATH_TEXT and JSON_EXTRACT_PATH begin differently and stay with the
  // general one.
  const bool path = c.name.starts_with("JSONB_PATH_");
  // Only the chosen evaluator is called, and errors are passed on as results, so rows that fail
  // and rows that succeed take the same route.
  testing::expect_result(path ? eval_jsonb_path_function(*fn, args) : eval_json_function(*fn, args),
                         c.want);
}

using testing::json;
using testing::jsonb;
using testing::kNull;
// Gives the path rows one, several or no matches. With JSON_QUERY, $.a finds one item and yields
// 1, $.b[*] finds two and yields them wrapped as [1,2], and $.z finds none and yields NULL.
// Changing a key or element here shifts the expected text of many rows, including those of
// JSON_SET and JSON_INSERT.
const Value kDoc = json(R"({"a":1,"b":[1,2]})");

// A NULL document or path gives NULL, but a NULL new value in JSON_SET is stored as JSON null. The
// optional flag of JSON_SET defaults to creating a missing key; false or NULL leaves the document
// unchanged. For JSON_INSERT at {b,0} with value 0, the default puts it before the element,
// [0,1,2], and true puts it after, [1,0,2]; the integer 1 is not taken as true. A NULL in the
// optional arguments of JSONB_PATH_EXISTS does not make the result NULL. JSON_STRIP_NULLS drops
// null members at any depth but keeps null array elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonFunctionTest,
    ::testing::Values(
        JsonCase{"has key null document", "JSON_HAS_KEY", {kNull, text("a")}, kNull},
        JsonCase{"has key null key", "JSON_HAS_KEY", {kDoc, kNull}, kNull},
        JsonCase{"has key one argument",
                 "JSON_HAS_KEY",
                 {kDoc},
                 fails("invalid value: JSON_HAS_KEY requires 2 argument(s), got 1")},
        JsonCase{"has key present", "JSON_HAS_KEY", {kDoc, text("a")}, Value::boolean(true)},
        JsonCase{"jsonb has key absent", "JSONB_HAS_KEY", {kDoc, text("z")}, Value::boolean(false)},
        JsonCase{
            "has any key", "JSON_HAS_ANY_KEY", {kDoc, json(R"(["z","b"])")}, Value::boolean(true)},
        JsonCase{"has all keys",
                 "JSONB_HAS_ALL_KEYS",
                 {kDoc, json(R"(["a","z"])")},
                 Value::boolean(false)},
        JsonCase{"has key non json",
                 "JSON_HAS_KEY",
                 {integer(1), text("a")},
                 fails("type mismatch: expected JSON or JSONB, got INTEGER")},
        JsonCase{"extract null path", "JSON_EXTRACT", {kDoc, kNull}, kNull},
        JsonCase{"extract reads its path", "JSON_EXTRACT", {kDoc, text("$.a")}, text("1")},
        JsonCase{"query null document", "JSON_QUERY", {kNull, text("$")}, kNull},
        JsonCase{"query reads its target",
                 "JSON_QUERY",
                 {integer(1), text("$")},
                 fails("type mismatch: expected JSON or JSONB, got INTEGER")},
        JsonCase{"query reads its path",
                 "JSON_QUERY",
                 {kDoc, integer(1)},
                 fails("type mismatch: expected TEXT path, got INTEGER")},
        JsonCase{"query one item", "JSON_QUERY", {kDoc, text("$.a")}, jsonb("1")},
        JsonCase{"query items", "JSON_QUERY", {kDoc, text("$.b[*]")}, jsonb("[1,2]")},
        JsonCase{"query nothing", "JSON_QUERY", {kDoc, text("$.z")}, kNull},
        JsonCase{"query bad path",
                 "JSON_QUERY",
                 {kDoc, text("$.")},
                 fails("invalid value: invalid JSON path: at position 1, syntax error at or near "
                       "\".\" of jsonpath input")},
        JsonCase{"value null path", "JSON_VALUE", {kDoc, kNull}, kNull},
        JsonCase{"value reads its target",
                 "JSON_VALUE",
                 {text("{}"), text("$")},
                 fails("type mismatch: expected JSON or JSONB, got TEXT")},
        JsonCase{"value reads its path",
                 "JSON_VALUE",
                 {kDoc, integer(1)},
                 fails("type mismatch: expected TEXT path, got INTEGER")},
        JsonCase{"value number", "JSON_VALUE", {kDoc, text("$.a")}, text("1")},
        JsonCase{"value string", "JSON_VALUE", {json(R"({"a":"x"})"), text("$.a")}, text("x")},
        JsonCase{"value array", "JSON_VALUE", {json(R"({"a":[1]})"), text("$.a")}, text("[1]")},
        JsonCase{"value missing", "JSON_VALUE", {kDoc, text("$.z")}, kNull},
        JsonCase{"value null item", "JSON_VALUE", {json(R"({"a":null})"), text("$.a")}, kNull},
        JsonCase{"value strict error",
                 "JSON_VALUE",
                 {kDoc, text("strict $.z")},
                 fails("invalid value: JSON path eval: JSON object does not contain key \"z\"")},
        JsonCase{"exists null document", "JSON_EXISTS", {kNull, text("$")}, kNull},
        JsonCase{"exists reads its target",
                 "JSON_EXISTS",
                 {integer(1), text("$")},
                 fails("type mismatch: expected JSON or JSONB, got INTEGER")},
        JsonCase{"exists count",
                 "JSON_EXISTS",
                 {kDoc},
                 fails("invalid value: JSON_EXISTS requires 2 argument(s), got 1")},
        JsonCase{"exists present", "JSON_EXISTS", {kDoc, text("$.a")}, Value::boolean(true)},
        JsonCase{"exists absent", "JSON_EXISTS", {kDoc, text("$.z")}, Value::boolean(false)},
        JsonCase{"typeof count",
                 "JSON_TYPEOF",
                 {},
                 fails("invalid value: JSON_TYPEOF requires 1 argument(s), got 0")},
        JsonCase{"to json null", "TO_JSON", {kNull}, kNull},
        JsonCase{"row to json hands null on", "ROW_TO_JSON", {kNull}, json("null")},
        JsonCase{"extract path none",
                 "JSON_EXTRACT_PATH",
                 {},
                 fails("invalid value: JSON_EXTRACT_PATH requires at least 1 argument")},
        JsonCase{"extract path null document", "JSON_EXTRACT_PATH", {kNull, text("a")}, kNull},
        JsonCase{"extract path null element", "JSONB_EXTRACT_PATH_TEXT", {kDoc, kNull}, kNull},
        JsonCase{"build array none", "JSON_BUILD_ARRAY", {}, json("[]")},
        JsonCase{"build object counts nulls",
                 "JSONB_BUILD_OBJECT",
                 {kNull},
                 fails("invalid value: jsonb_build_object requires an even number of arguments")},
        JsonCase{"set two arguments",
                 "JSONB_SET",
                 {kDoc, text("{a}")},
                 fails("invalid value: JSONB_SET requires 3 or 4 arguments")},
        JsonCase{"set five arguments",
                 "JSON_SET",
                 {kDoc, kDoc, kDoc, kDoc, kDoc},
                 fails("invalid value: JSON_SET requires 3 or 4 arguments")},
        JsonCase{"set null target", "JSONB_SET", {kNull, text("{a}"), kDoc}, kNull},
        JsonCase{"strip nulls at every depth",
                 "JSON_STRIP_NULLS",
                 {json(R"({"a":null,"b":[null,{"c":null,"d":1}]})")},
                 json(R"({"b":[null,{"d":1}]})")},
        JsonCase{"strip nulls keeps array nulls",
                 "JSONB_STRIP_NULLS",
                 {json("[null,1]")},
                 jsonb("[null,1]")},
        JsonCase{"strip nulls to empty", "JSON_STRIP_NULLS", {json(R"({"a":null})")}, json("{}")},
        JsonCase{"strip nulls of jsonb gives json",
                 "JSON_STRIP_NULLS",
                 {jsonb(R"({"a":null,"b":2})")},
                 json(R"({"b":2})")},
        JsonCase{"strip nulls null", "JSON_STRIP_NULLS", {kNull}, kNull},
        JsonCase{"strip nulls text",
                 "JSON_STRIP_NULLS",
                 {text("{}")},
                 fails("type mismatch: expected JSON or JSONB, got TEXT")},
        JsonCase{"set null value",
                 "JSON_SET",
                 {kDoc, text("{a}"), kNull},
                 json(R"({"a":null,"b":[1,2]})")},
        JsonCase{"set default creates",
                 "JSON_SET",
                 {kDoc, text("{c}"), text("2")},
                 json(R"({"a":1,"b":[1,2],"c":2})")},
        JsonCase{"set false keeps",
                 "JSON_SET",
                 {kDoc, text("{c}"), text("2"), Value::boolean(false)},
                 kDoc},
        JsonCase{"set null flag keeps", "JSON_SET", {kDoc, text("{c}"), text("2"), kNull}, kDoc},
        JsonCase{"set text value is json",
                 "JSON_SET",
                 {kDoc, text("{a}"), text(R"("x")")},
                 json(R"({"a":"x","b":[1,2]})")},
        JsonCase{"set integer value",
                 "JSON_SET",
                 {kDoc, text("{b,0}"), integer(7)},
                 json(R"({"a":1,"b":[7,2]})")},
        JsonCase{"set json path array",
                 "JSON_SET",
                 {json(R"({"0":1})"), json(R"(["0"])"), integer(5)},
                 json(R"({"0":5})")},
        JsonCase{"set text not json",
                 "JSON_SET",
                 {kDoc, text("{a}"), text("abc")},
                 fails("invalid value: invalid JSON: expected value at line 1 column 1")},
        JsonCase{"set bad path",
                 "JSON_SET",
                 {kDoc, testing::real(1.5), kDoc},
                 fails("type mismatch: expected TEXT or path array, got REAL")},
        JsonCase{"set text target",
                 "JSON_SET",
                 {text("{}"), text("{a}"), kDoc},
                 fails("type mismatch: expected JSON or JSONB, got TEXT")},
        JsonCase{
            "insert over key",
            "JSONB_INSERT",
            {kDoc, text("{a}"), kDoc, Value::boolean(true)},
            fails("invalid value: cannot replace existing key; jsonb_set replaces a key's value")},
        JsonCase{"insert before",
                 "JSON_INSERT",
                 {kDoc, text("{b,0}"), text("0")},
                 json(R"({"a":1,"b":[0,1,2]})")},
        JsonCase{"insert after",
                 "JSON_INSERT",
                 {kDoc, text("{b,0}"), text("0"), Value::boolean(true)},
                 json(R"({"a":1,"b":[1,0,2]})")},
        JsonCase{"insert non boolean flag",
                 "JSON_INSERT",
                 {kDoc, text("{b,0}"), text("0"), integer(1)},
                 json(R"({"a":1,"b":[0,1,2]})")},
        JsonCase{"path one argument",
                 "JSONB_PATH_EXISTS",
                 {kDoc},
                 fails("invalid value: JSONB_PATH_EXISTS requires at least 2 argument(s), got 1")},
        JsonCase{"path null target", "JSONB_PATH_QUERY_ARRAY", {kNull, text("$")}, kNull},
        JsonCase{"path null path", "JSONB_PATH_MATCH", {kDoc, kNull}, kNull},
        JsonCase{"path five arguments",
                 "JSONB_PATH_EXISTS",
                 {kDoc, text("$"), kNull, kNull, kNull},
                 fails("invalid value: jsonb_path_exists: expected 2..=4 arguments")},
        JsonCase{"path query tz shares first tz",
                 "JSONB_PATH_QUERY_TZ",
                 {kDoc, text("$"), kNull, kNull, kNull},
                 fails("invalid value: jsonb_path_query_first_tz: expected 2..=4 arguments")},
        JsonCase{"path target not json",
                 "JSONB_PATH_QUERY_FIRST",
                 {text("{}"), text("$")},
                 fails("type mismatch: expected JSON or JSONB, got TEXT")},
        JsonCase{"path vars array",
                 "JSONB_PATH_EXISTS",
                 {kDoc, text("$"), json("[1]")},
                 fails("invalid value: jsonpath vars argument must be a JSONB object")},
        JsonCase{"path silent not boolean",
                 "JSONB_PATH_EXISTS",
                 {kDoc, text("$"), kNull, integer(1)},
                 fails("type mismatch: expected BOOLEAN, got INTEGER")},
        JsonCase{"path exists with empty vars",
                 "JSONB_PATH_EXISTS",
                 {kDoc, text("$.a"), json("{}"), kNull},
                 Value::boolean(true)}),
    testing::case_label<JsonCase>);

}  // namespace
}  // namespace keldorn::sql

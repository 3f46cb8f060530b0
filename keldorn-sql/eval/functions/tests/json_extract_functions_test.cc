/*
 * Checks the functions that select a part of a JSON document or report its length and type, all
 * called through eval_json_function. Several tables share one test body and differ in the form of
 * the target: JSON text, which has to be parsed, or JSONB, which is read in place through its
 * headers. Both routes must give the same answers, so many situations appear in a table for each.
 * Damaged JSONB shows how much of a value is read: harm off the path goes unnoticed, harm in the
 * selected part is reported. The last test covers cancellation.
 */
#include "keldorn-sql/eval/functions/json_extract_functions.h"

#include <gtest/gtest.h>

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
using testing::text;

struct ExtractCase {
  // Has to be unique only within its own instantiation, whose name becomes part of the full test
  // name. "null key" and "scalar in the way" therefore appear both under ExtractPath and under
  // ExtractInPlace.
  std::string label;
  std::string name;
  std::vector<Value> args;
  // SQL NULL and a JSON null are different expectations: kNull is the first, jsonb("null") the
  // second. Mixing them up fails the row, because the comparison looks at the kind of value.
  Expected want;
};

using testing::kNull;

class JsonExtractTest : public ::testing::TestWithParam<ExtractCase> {};

// Makes the call without a cancel flag and compares the outcome with the row. A row can expect a
// value of a given kind (TEXT, JSON, JSONB, integer or NULL) or a failure with a given message.
TEST_P(JsonExtractTest, GivesTheSelectedPart) {
  const ExtractCase& c = GetParam();
  const auto fn = find_scalar_function(c.name);
  // The lookup result is an optional; without this stop, a misspelt name would lead to reading an
  // empty one.
  ASSERT_TRUE(fn.has_value()) << c.name;
  testing::expect_result(eval_json_function(*fn, FunctionArgs{c.name, c.args, nullptr}), c.want);
}

// An array inside two objects, so that a path such as $.a.b[1] takes two key steps and one index
// step. Indexes start at 0 and negative ones count from the end: in [1,2] both [1] and [-1] select
// 2.
const Value kNested = json(R"({"a":{"b":[1,2]}})");

// JSON_EXTRACT returns TEXT whatever it selects: strings lose their quotes and escapes, objects
// and arrays are printed compactly, and a number from JSON text keeps its spelling, so 1.50 stays
// "1.50". An absent member and a JSON null both become SQL NULL. A path must start with $, though
// white space may come before it. The type of the path is checked before that of the target, so a
// call with both wrong reports the path. On an array a numeric key works as an index: in [[1,2]],
// $.0.1 takes element 0, then element 1, giving 2.
INSTANTIATE_TEST_SUITE_P(
    Extract, JsonExtractTest,
    ::testing::Values(
        ExtractCase{"index", "JSON_EXTRACT", {kNested, text("$.a.b[1]")}, text("2")},
        ExtractCase{"index from end", "JSON_EXTRACT", {kNested, text("$.a.b[-1]")}, text("2")},
        ExtractCase{
            "object compact", "JSON_EXTRACT", {kNested, text("$.a")}, text(R"({"b":[1,2]})")},
        ExtractCase{"absent", "JSON_EXTRACT", {kNested, text("$.x")}, kNull},
        ExtractCase{"root", "JSON_EXTRACT", {kNested, text("$")}, text(R"({"a":{"b":[1,2]}})")},
        ExtractCase{"root after white space",
                    "JSON_EXTRACT",
                    {json("[1, 2]"), text("  $ ")},
                    text("[1,2]")},
        ExtractCase{"path without dollar refused",
                    "JSON_EXTRACT",
                    {kNested, text("a")},
                    fails("invalid value: JSON path must start with $: a")},
        ExtractCase{"empty path refused",
                    "JSON_EXTRACT",
                    {kNested, text("")},
                    fails("invalid value: JSON path must start with $: ")},
        ExtractCase{"string unquoted",
                    "JSON_EXTRACT",
                    {json(R"({"a":"x\"y"})"), text("$.a")},
                    text("x\"y")},
        ExtractCase{
            "true as text", "JSON_EXTRACT", {json(R"({"a":true})"), text("$.a")}, text("true")},
        ExtractCase{"number keeps its text",
                    "JSON_EXTRACT",
                    {json(R"([1.50])"), text("$[0]")},
                    text("1.50")},
        ExtractCase{
            "jsonb null is null", "JSON_EXTRACT", {jsonb(R"({"a":null})"), text("$.a")}, kNull},
        ExtractCase{
            "numeric key indexes", "JSON_EXTRACT", {json("[[1,2]]"), text("$.0.1")}, text("2")},
        ExtractCase{"quoted bracket key",
                    "JSON_EXTRACT",
                    {json(R"({"x.y":3})"), text(R"($["x.y"])")},
                    text("3")},
        ExtractCase{"unterminated index",
                    "JSON_EXTRACT",
                    {kNested, text("$.a[0")},
                    fails("invalid value: unterminated index")},
        ExtractCase{"integer path",
                    "JSON_EXTRACT",
                    {kNested, integer(1)},
                    fails("type mismatch: expected TEXT path, got INTEGER")},
        ExtractCase{"path checked before target",
                    "JSON_EXTRACT",
                    {text("{}"), integer(1)},
                    fails("type mismatch: expected TEXT path, got INTEGER")},
        ExtractCase{"text target",
                    "JSON_EXTRACT",
                    {text("{}"), text("$")},
                    fails("type mismatch: expected JSON or JSONB, got TEXT")},
        ExtractCase{
            "bad json text",
            "JSON_EXTRACT",
            {json("{"), text("$")},
            fails(
                R"(invalid value: invalid JSON: EOF while parsing an object at line 1 column 1)")}),
    testing::case_label<ExtractCase>);

// Three elements let the index rows tell the last valid position from the first invalid one at
// either end: 2 and -1 select 3, while 5 and -4 fall outside.
const Value kArr = json(R"({"a":[1,2,3]})");

// Here each key is an argument of its own. On an array, a text key is read as an integer with an
// optional sign: "+0" gives 1, and "-4" on three elements lands before the start and gives NULL.
// Text that is no integer is an error on an array, but a key applied to a scalar gives NULL. A
// NULL key gives NULL, and no keys at all select the whole document. The function's name, not the
// target, decides between JSON and JSONB results. The _TEXT forms turn a JSON null into SQL NULL,
// where JSONB_EXTRACT_PATH keeps it as a JSONB null.
INSTANTIATE_TEST_SUITE_P(
    ExtractPath, JsonExtractTest,
    ::testing::Values(
        ExtractCase{"negative key", "JSON_EXTRACT_PATH", {kArr, text("a"), text("-1")}, json("3")},
        ExtractCase{"integer key", "JSON_EXTRACT_PATH", {kArr, text("a"), integer(2)}, json("3")},
        ExtractCase{"signed key", "JSON_EXTRACT_PATH", {kArr, text("a"), text("+0")}, json("1")},
        ExtractCase{"index outside", "JSON_EXTRACT_PATH", {kArr, text("a"), text("5")}, kNull},
        ExtractCase{
            "index before start", "JSON_EXTRACT_PATH", {kArr, text("a"), text("-4")}, kNull},
        ExtractCase{"key not integer on array",
                    "JSON_EXTRACT_PATH",
                    {kArr, text("a"), text("x")},
                    fails("invalid value: array path key not integer: x")},
        ExtractCase{"null key", "JSON_EXTRACT_PATH", {kArr, text("a"), kNull}, kNull},
        ExtractCase{
            "null key before bad key", "JSON_EXTRACT_PATH", {kArr, kNull, text("x")}, kNull},
        ExtractCase{"whole document",
                    "JSON_EXTRACT_PATH",
                    {json(R"({"b": 1, "a": 2})")},
                    json(R"({"a":2,"b":1})")},
        ExtractCase{"absent key", "JSON_EXTRACT_PATH", {kArr, text("b")}, kNull},
        ExtractCase{"key is case sensitive", "JSON_EXTRACT_PATH", {kArr, text("A")}, kNull},
        ExtractCase{"scalar in the way",
                    "JSON_EXTRACT_PATH",
                    {kArr, text("a"), text("0"), text("z")},
                    kNull},
        ExtractCase{"jsonb null stays json null",
                    "JSONB_EXTRACT_PATH",
                    {jsonb(R"({"a":null})"), text("a")},
                    jsonb("null")},
        ExtractCase{"jsonb result", "JSONB_EXTRACT_PATH", {kArr, text("a")}, jsonb("[1,2,3]")},
        ExtractCase{"result kind follows the name",
                    "JSON_EXTRACT_PATH",
                    {jsonb(R"({"a":1})"), text("a")},
                    json("1")},
        ExtractCase{"text of null is null",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":null})"), text("a")},
                    kNull},
        ExtractCase{"text of true",
                    "JSON_EXTRACT_PATH_TEXT",
                    {json(R"({"a":true})"), text("a")},
                    text("true")},
        ExtractCase{"text of string",
                    "JSON_EXTRACT_PATH_TEXT",
                    {json(R"({"a":"q\n"})"), text("a")},
                    text("q\n")},
        ExtractCase{"text of array", "JSONB_EXTRACT_PATH_TEXT", {kArr, text("a")}, text("[1,2,3]")},
        ExtractCase{"non json target",
                    "JSON_EXTRACT_PATH",
                    {integer(3), text("a")},
                    fails("type mismatch: expected JSON or JSONB, got INTEGER")}),
    testing::case_label<ExtractCase>);

// Lengths count direct children only: [1,[2,3]] has 2 elements, and {"a":1,"b":{"c":2}} has 2
// members. The wrong kind of container is an error, not a length of 0. The type functions give one
// name, number, to integers and reals alike. They also separate two sorts of null: a JSONB null is
// a value whose type is the text "null", while a NULL argument gives NULL.
INSTANTIATE_TEST_SUITE_P(
    Inspect, JsonExtractTest,
    ::testing::Values(
        ExtractCase{"empty array length", "JSON_ARRAY_LENGTH", {json("[]")}, integer(0)},
        ExtractCase{"jsonb array length", "JSONB_ARRAY_LENGTH", {jsonb("[1,[2,3]]")}, integer(2)},
        ExtractCase{"array length of object",
                    "JSON_ARRAY_LENGTH",
                    {json(R"({"a":1})")},
                    fails("invalid value: jsonb_array_length called on non-array")},
        ExtractCase{"array length of scalar jsonb",
                    "JSONB_ARRAY_LENGTH",
                    {jsonb("1")},
                    fails("invalid value: jsonb_array_length called on non-array")},
        ExtractCase{
            "object length", "JSON_OBJECT_LENGTH", {jsonb(R"({"a":1,"b":{"c":2}})")}, integer(2)},
        ExtractCase{"object length of array",
                    "JSON_OBJECT_LENGTH",
                    {json("[1]")},
                    fails("invalid value: jsonb_object_length called on non-object")},
        ExtractCase{"typeof integer", "JSONB_TYPEOF", {jsonb("1")}, text("number")},
        ExtractCase{"typeof real", "JSONB_TYPEOF", {jsonb("1.5")}, text("number")},
        ExtractCase{"typeof false", "JSONB_TYPEOF", {jsonb("false")}, text("boolean")},
        ExtractCase{"typeof null", "JSONB_TYPEOF", {jsonb("null")}, text("null")},
        ExtractCase{"typeof object", "JSONB_TYPEOF", {jsonb("{}")}, text("object")},
        ExtractCase{"typeof json string", "JSON_TYPEOF", {json(R"("s")")}, text("string")},
        ExtractCase{"typeof json array", "JSON_TYPEOF", {json("[1]")}, text("array")},
        ExtractCase{"typeof null argument", "JSON_TYPEOF", {kNull}, kNull},
        ExtractCase{"typeof text",
                    "JSON_TYPEOF",
                    {text("1")},
                    fails("type mismatch: expected JSON or JSONB, got TEXT")}),
    testing::case_label<ExtractCase>);

// Builds a JSONB value from bytes as given, bypassing the parser that jsonb() uses. That makes it
// possible to hold values no JSON text can produce: an empty one, one with trailing bytes, a child
// longer than its parent or a string that is not UTF-8. The last shows that checks depend on the
// result wanted: JSONB_EXTRACT_PATH_TEXT refuses the selected string 0xFF, while
// JSONB_EXTRACT_PATH returns the same string as JSONB with its bytes unchanged.
Value raw_jsonb(std::initializer_list<std::uint8_t> bytes) {
  // The bytes go through a vector because an initializer_list is only a view of a temporary array,
  // and Value::jsonb is not called with a braced list directly.
  const std::vector<std::uint8_t> v(bytes);
  return Value::jsonb(v);
}

// The lengths and the type of a JSONB root come from its headers: what lies below the
// root's children is never decoded, so a child whose own payload is damaged (here an
// array holding the invalid type byte 0x80) is still counted, while a child running
// past its parent is refused.
INSTANTIATE_TEST_SUITE_P(
    InspectInPlace, JsonExtractTest,
    ::testing::Values(
        ExtractCase{"length skips inner bytes",
                    "JSONB_ARRAY_LENGTH",
                    {raw_jsonb({0x62, 0x61, 0x80})},
                    integer(1)},
        ExtractCase{"typeof reads one header",
                    "JSONB_TYPEOF",
                    {raw_jsonb({0x62, 0x61, 0x80})},
                    text("array")},
        ExtractCase{"object length counts pairs",
                    "JSONB_OBJECT_LENGTH",
                    {raw_jsonb({0x77, 0x51, 0x61, 0x61, 0x80, 0x51, 0x62, 0x00})},
                    integer(2)},
        ExtractCase{"member without value",
                    "JSONB_OBJECT_LENGTH",
                    {raw_jsonb({0x72, 0x51, 0x61})},
                    fails("invalid value: empty JSONB")},
        ExtractCase{"child past its parent",
                    "JSONB_ARRAY_LENGTH",
                    {raw_jsonb({0x62, 0x52, 0x61})},
                    fails("invalid value: JSONB payload truncated")},
        ExtractCase{"object length of array root",
                    "JSONB_OBJECT_LENGTH",
                    {jsonb("[1,2]")},
                    fails("invalid value: jsonb_object_length called on non-object")},
        ExtractCase{"typeof string root", "JSONB_TYPEOF", {jsonb(R"("s")")}, text("string")},
        ExtractCase{"typeof true root", "JSON_TYPEOF", {jsonb("true")}, text("boolean")},
        ExtractCase{
            "empty jsonb", "JSONB_TYPEOF", {raw_jsonb({})}, fails("invalid value: empty JSONB")},
        ExtractCase{"long array",
                    "JSON_ARRAY_LENGTH",
                    {jsonb("[1,2,3,4,5,6,7,8,9,10,11,12,[13],{\"a\":14}]")},
                    integer(14)}),
    testing::case_label<ExtractCase>);

// A JSONB target is walked through its headers: a damaged member away from the path is
// never read, the selected one is, and every answer equals the tree walk's.
INSTANTIATE_TEST_SUITE_P(
    ExtractInPlace, JsonExtractTest,
    ::testing::Values(
        ExtractCase{"member beside a damaged one",
                    "JSONB_EXTRACT_PATH",
                    {raw_jsonb({0x77, 0x51, 0x61, 0x00, 0x51, 0x62, 0x61, 0x80}), text("a")},
                    jsonb("null")},
        ExtractCase{"damaged member selected",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {raw_jsonb({0x77, 0x51, 0x61, 0x00, 0x51, 0x62, 0x61, 0x80}), text("b")},
                    fails("invalid value: invalid JSONB type tag")},
        ExtractCase{"trailing bytes",
                    "JSONB_EXTRACT_PATH",
                    {raw_jsonb({0x00, 0x00}), text("a")},
                    fails("invalid value: trailing bytes in JSONB")},
        ExtractCase{"index from the end",
                    "JSONB_EXTRACT_PATH",
                    {jsonb(R"({"a":[1,2,{"b":"s"}]})"), text("a"), text("-1")},
                    jsonb(R"({"b":"s"})")},
        ExtractCase{"text of a nested string",
                    "JSON_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":[1,2,{"b":"s\n"}]})"), text("a"), integer(2), text("b")},
                    text("s\n")},
        ExtractCase{"json result from jsonb",
                    "JSON_EXTRACT_PATH",
                    {jsonb(R"({"a":{"c":[true,null]}})"), text("a")},
                    json(R"({"c":[true,null]})")},
        ExtractCase{"key on array",
                    "JSONB_EXTRACT_PATH",
                    {jsonb(R"({"a":[1]})"), text("a"), text("x")},
                    fails("invalid value: array path key not integer: x")},
        ExtractCase{"scalar in the way",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":1})"), text("a"), text("b")},
                    kNull},
        ExtractCase{"null key", "JSONB_EXTRACT_PATH", {jsonb(R"({"a":1})"), kNull}, kNull},
        ExtractCase{"no keys gives the document",
                    "JSONB_EXTRACT_PATH",
                    {jsonb(R"({"a":1})")},
                    jsonb(R"({"a":1})")},
        ExtractCase{"json null as text",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":null})"), text("a")},
                    kNull},
        ExtractCase{"selected string not UTF-8",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {raw_jsonb({0x74, 0x51, 0x61, 0x51, 0xFF}), text("a")},
                    fails("invalid value: JSONB string not UTF-8")},
        ExtractCase{"selected string not UTF-8 as JSON",
                    "JSONB_EXTRACT_PATH",
                    {raw_jsonb({0x74, 0x51, 0x61, 0x51, 0xFF}), text("a")},
                    raw_jsonb({0x51, 0xFF})},
        ExtractCase{"empty string as text",
                    "JSON_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":""})"), text("a")},
                    text("")},
        ExtractCase{"string among longer keys as text",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":1,"aa":"short","aaa":"long"})"), text("aa")},
                    text("short")},
        ExtractCase{"number as text",
                    "JSONB_EXTRACT_PATH_TEXT",
                    {jsonb(R"({"a":-2.5e3})"), text("a")},
                    text("-2500.0")}),
    testing::case_label<ExtractCase>);

// A set flag stops every function before it reads its arguments: the target here is
// not even JSON.
TEST(JsonExtractCancel, SetFlagInterruptsBeforeReading) {
  // Set before the first call, so each function meets it on entry and the result does not depend
  // on timing.
  buffer::CancelFlag flag{1};
  // The path is valid, which leaves the target as the only bad argument. Without the flag this
  // call would end as the "text target" row does, with a type mismatch, so an interruption proves
  // that the flag was looked at first.
  const std::vector<Value> two{text("not json"), text("$")};
  // One argument is a full call for the length and type functions, and for the path functions it
  // means a target without keys. The wrong count can therefore not be the cause of a failure.
  const std::vector<Value> one{text("not json")};
  for (const char* name : {"JSON_EXTRACT", "JSON_EXTRACT_PATH", "JSONB_EXTRACT_PATH_TEXT",
                           "JSON_ARRAY_LENGTH", "JSONB_OBJECT_LENGTH", "JSON_TYPEOF"}) {
    const auto fn = find_scalar_function(name);
    ASSERT_TRUE(fn.has_value()) << name;
    // Of the names in this loop only JSON_EXTRACT needs a path argument. The name is wrapped in a
    // string_view because == between two char pointers would compare addresses, not letters.
    const bool extract = std::string_view(name) == "JSON_EXTRACT";
    // Both lists are declared outside the loop and so outlive every call made with them.
    auto got = eval_json_function(*fn, FunctionArgs{name, extract ? two : one, &flag});
    // Must stop on an unexpected value: got.error() below may only be read when the call has
    // failed.
    ASSERT_FALSE(got.has_value()) << name;
    // Takes the expected text from interrupted_error() itself, so the test checks which error came
    // back without fixing its wording.
    EXPECT_EQ(got.error().message(), interrupted_error().message()) << name;
  }
}

}  // namespace
}  // namespace keldorn::sql

/*
 * Evaluates jsonpath texts over small JSON documents and compares the whole outcome with an
 * expected string, either the result list as JSON or a line that starts with error:. Each suite
 * pairs a one-line test body, which hands its EvalCase to run_path, with a table of cases for one
 * subject. A case gives the document, the path and the expected text. Optional fields follow: a
 * flag that lets a lax path stop at its first result, a flag that permits conversions which depend
 * on the time zone, and a JSON object of variables.
 */
#include <gtest/gtest.h>

#include "sql-json-path/tests/path_eval_test_support.h"

namespace keldorn::json_path {
namespace {

// GoogleTest wants parameter names that are unique within a suite and made of letters, digits or
// underscores. Paths and documents are full of other characters, so the name comes from the
// position alone, and a failing case is recognised by the path and document that the assertion
// prints.
std::string case_name(const ::testing::TestParamInfo<EvalCase>& info) {
  // The index starts at 0, so the third entry of a table is case2. Inserting an entry shifts the
  // names of those behind it, which matters to a saved test filter.
  return "case" + std::to_string(info.index);
}

// Covers navigation, where lax and strict paths part most often. A lax member accessor looks
// through one array, so $.a over [{"a":1},{"a":2}] gives [1,2], while the strict path reports an
// array where an object was needed. That look-through is all or nothing: if one element lacks the
// member or is no object, as in [{"a":1},{"b":2}], the lax result is empty and not [1]. A lax
// filter opens an array the same way; a strict one tests the array itself, and comparing that with
// a number is unknown, so nothing passes.
class AccessorTest : public ::testing::TestWithParam<EvalCase> {};
// Subscripts are cut toward zero, so 1.9 selects element 1 and -0.5 selects element 0. A lax range
// is clipped to the array: 1 to 10 over three elements gives the second and third, -5 to 0 gives
// the first, and 2 to 1 gives none. The strict forms of these raise an out of bounds error. Lax
// mode does not forgive everything, though: 2147483648, one past the 32-bit maximum, is an error
// there too, as is a subscript that yields a string or no value. A lax scalar acts as an array of
// one, so $[last] over 5 gives 5.
TEST_P(AccessorTest, Evaluates) {
  // Comparing the rendered text makes order, repeats and nesting count. $[0, 0, last] over [1,2]
  // must give [1,1,2], with the repeated element kept. The wildcard over {"b":2,"a":1} gives [1,2]
  // because members come out in key order, not in the order of the document. A variable that holds
  // an array is one item, hence the double brackets in [[1,2]].
  EXPECT_EQ(run_path(GetParam()), GetParam().expected)
      << GetParam().path << " over " << GetParam().document;
}

// The descendant cases go level by level and enter objects but not arrays. In
// {"a":{"b":1},"c":[{"d":2}]} the root is level 0, the values of a and c are level 1 and the
// number 1 is level 2, so {last} gives [1] and the object inside the array never appears. Ids from
// keyvalue() count objects in the order first met and are reused: the last case meets y as 1 and z
// as 2, then z again, so the sum is 4. With the first-result flag, lax $[*] over [7,8] stops at 7,
// but a strict path still returns both.
INSTANTIATE_TEST_SUITE_P(
    Paths, AccessorTest,
    ::testing::Values(
        EvalCase{R"({"a":1})", "$", R"([{"a":1}])"}, EvalCase{R"({"b":1})", "$.a", "[]"},
        EvalCase{R"({"b":1})", "strict $.a", R"(error: JSON object does not contain key "a")"},
        EvalCase{R"([{"a":1},{"a":2}])", "$.a", "[1,2]"},
        EvalCase{R"([{"a":1},{"b":2}])", "$.a", "[]"}, EvalCase{R"([{"a":1},3])", "$.a", "[]"},
        EvalCase{R"([{"a":1},{"a":2}])", "strict $.a",
                 "error: jsonpath member accessor can only be applied to an object"},
        EvalCase{R"([{"b":2,"a":1}])", "$.*", "[1,2]"},
        EvalCase{"5", "strict $.*",
                 "error: jsonpath wildcard member accessor can only be applied to an object"},
        EvalCase{R"({"a":{"b":1},"c":[{"d":2}]})", "$.**",
                 R"([{"a":{"b":1},"c":[{"d":2}]},{"b":1},[{"d":2}],1])"},
        EvalCase{R"({"a":{"b":1},"c":[{"d":2}]})", "$.**{1}", R"([{"b":1},[{"d":2}]])"},
        EvalCase{R"({"a":{"b":1},"c":[{"d":2}]})", "$.**{last}", "[1]"},
        EvalCase{R"({"a":{"b":1},"c":[{"d":2}]})", "$.**{5}", "[]"},
        EvalCase{R"({"a":{"b":1},"c":[{"d":2}]})", "$.**{1 to last}", R"([{"b":1},[{"d":2}],1])"},
        EvalCase{R"({"a":{"b":1}})", "$.**{2 to 1}", "[]"}, EvalCase{"5", "$[*]", "[5]"},
        EvalCase{"5", "strict $[*]",
                 "error: jsonpath wildcard array accessor can only be applied to an array"},
        EvalCase{"5", "$[0]", "[5]"}, EvalCase{"5", "$[1]", "[]"}, EvalCase{"5", "$[last]", "[5]"},
        EvalCase{"5", "strict $[0]",
                 "error: jsonpath array accessor can only be applied to an array"},
        EvalCase{"[10,20,30]", "$[1.9]", "[20]"}, EvalCase{"[10,20,30]", "$[-0.5]", "[10]"},
        EvalCase{"[10,20,30]", "$[2147483648]",
                 "error: jsonpath array subscript is out of integer range"},
        EvalCase{"[10,20,30]", R"($["x"])",
                 "error: jsonpath array subscript is not a single numeric value"},
        EvalCase{"[10,20,30]", "$[$.none]",
                 "error: jsonpath array subscript is not a single numeric value"},
        EvalCase{"[10,20,30]", "$[1 to 10]", "[20,30]"},
        EvalCase{"[10,20,30]", "$[-5 to 0]", "[10]"}, EvalCase{"[10,20,30]", "$[2 to 1]", "[]"},
        EvalCase{"[10,20,30]", "strict $[1 to 10]",
                 "error: jsonpath array subscript is out of bounds"},
        EvalCase{"[10,20,30]", "strict $[-5 to 0]",
                 "error: jsonpath array subscript is out of bounds"},
        EvalCase{"[10,20,30]", "strict $[2 to 1]",
                 "error: jsonpath array subscript is out of bounds"},
        EvalCase{"[10,20,30]", "strict $[3]", "error: jsonpath array subscript is out of bounds"},
        EvalCase{"[1,2]", "$[0, 0, last]", "[1,1,2]"}, EvalCase{"[1,2,3]", "$[last]", "[3]"},
        EvalCase{"[]", "$[last]", "[]"}, EvalCase{"[1,2,3]", "$[last - 1]", "[2]"},
        EvalCase{"[1,2,3]", "$ ? (@ > 1)", "[2,3]"},
        EvalCase{"[1,2,3]", "strict $ ? (@ > 1)", "[]"}, EvalCase{"[7,8]", "$[*]", "[7]", true},
        EvalCase{"[7,8]", "$ ? (@ > 0)", "[7]", true},
        EvalCase{"[7,8]", "strict $[*]", "[7,8]", true},
        EvalCase{R"({"a":[{"b":1},{"b":2}]})", "$.a[*].b", "[1]", true},
        EvalCase{R"({"a":[{"b":1},{"b":2}]})", "$.a[*].b", "[1,2]"},
        EvalCase{R"({"a":[{"b":1},{"b":2}]})", "$.a.b", "[1,2]", true},
        EvalCase{"{}", "$x", R"(error: could not find jsonpath variable "x")"},
        EvalCase{"{}", "$x", "[[1,2]]", false, false, R"({"x":[1,2]})"},
        EvalCase{"{}", "$x", R"(error: could not find jsonpath variable "x")", false, false,
                 R"({"y":1})"},
        EvalCase{R"({"a":5})", "($.a > 1)", "[true]"},
        EvalCase{R"({"a":"s"})", "($.a > 1)", "[null]"},
        EvalCase{R"({"b":2,"a":1})", "$.keyvalue()",
                 R"([{"id":1,"key":"a","value":1},{"id":1,"key":"b","value":2}])"},
        EvalCase{R"({"p":{"a":1},"q":{"b":2}})", "$.*.keyvalue()",
                 R"([{"id":1,"key":"a","value":1},{"id":2,"key":"b","value":2}])"},
        EvalCase{R"({"a":{"x":[1]}})", "$.a.keyvalue().value", "[[1]]"},
        EvalCase{R"({"a":{"x":[1]}})", "$.a.keyvalue().value[0]", "[1]"},
        // One object reached through its array and by its index has one id.
        EvalCase{R"({"b":[{"y":2}]})", "$.b.keyvalue().id + $.b[0].keyvalue().id", "[2]"},
        EvalCase{R"([{"y":2},{"z":3}])", R"($.keyvalue() ? (@.key == "z").id + $[1].keyvalue().id)",
                 "[4]"}),
    case_name);

// Numbers compare by exact value whichever form holds them: a tree's text here, and the
// JSONB integer or double the same document encodes to in run_path's second run.
class NumberOrderTest : public ::testing::TestWithParam<EvalCase> {};
// The values are chosen where a comparison through doubles would go wrong. 9007199254740992 is 2
// to the 53rd power, and the next integer has no double of its own, so converting both sides would
// make them equal; the filter must still find 9007199254740993 greater. In the same way
// 0.10000000000000001 reads as the same double as 0.1, yet == 0.1 has to drop it.
TEST_P(NumberOrderTest, Evaluates) {
  // Equality ignores spelling but the output does not. -0.0 equals 0 and passes the filter, then
  // appears as -0.0 in the result, so an expected text must repeat the number as the document
  // writes it.
  EXPECT_EQ(run_path(GetParam()), GetParam().expected)
      << GetParam().path << " over " << GetParam().document;
}

// The length of an integer literal decides how it can be compared. Up to 15 digits it has an exact
// double (see exact_integer_double), so 999999999999999 and 100000000000000 have one, while the
// 16-digit 9007199254740992 does not; the cases lie on both sides of that limit. Items may be
// longer than the literal, as 9223372036854775807 is, and must still compare exactly. The operand
// order is swapped in 10 < @ and 0 == @, where a comparison that was not mirrored would keep the
// wrong items. Four closing cases show the outcomes without a filter: true, false for a lax
// missing member, null for a strict one and null for an array member.
INSTANTIATE_TEST_SUITE_P(
    Paths, NumberOrderTest,
    ::testing::Values(
        EvalCase{"[9007199254740993, 9007199254740992.5, 9007199254740992]",
                 "$[*] ? (@ > 9007199254740992)", "[9007199254740993,9007199254740992.5]"},
        EvalCase{"[0.1, 0.10000000000000001, 0.3]", "$[*] ? (@ == 0.1)", "[0.1]"},
        EvalCase{"[2.5, 3, 2.4999]", "$[*] ? (@ >= 2.5)", "[2.5,3]"},
        EvalCase{"[-0.0, 0, 1e-300]", "$[*] ? (@ == 0)", "[-0.0,0]"},
        EvalCase{"[1e300, 1e-300, -1e300]", "$[*] ? (@ > 1)", "[1e300]"},
        EvalCase{"[123456789012345678, 123456789012345680]", "$[*] ? (@ < 123456789012345679)",
                 "[123456789012345678]"},
        EvalCase{"[-9223372036854775808, 9223372036854775807]", "$[*] ? (@ < 0)",
                 "[-9223372036854775808]"},
        EvalCase{R"({"a":1,"b":1.0})", "$.a == $.b", "[true]"},
        EvalCase{R"({"a":5,"b":7})", "$.a < $.b", "[true]"},
        EvalCase{R"({"a":9007199254740993,"b":9007199254740992.0})", "$.a > $.b", "[true]"},
        EvalCase{R"({"a":-7,"b":-7.5})", "$.a > $.b && $.b < -7", "[true]"},
        // Against an integer literal, on either side; items that are no numbers stay
        // unknown (a lax filter takes [1] as its element).
        EvalCase{"[5, 10, 15, 10.5]", "$[*] ? (10 < @)", "[15,10.5]"},
        EvalCase{"[5, 10, 15, 10.5]", "$[*] ? (@ <= 10)", "[5,10]"},
        EvalCase{"[2, 2.0, 3, -0.0]", "$[*] ? (@ != 2)", "[3,-0.0]"},
        EvalCase{"[-0.0, 0, 0.5]", "$[*] ? (0 == @)", "[-0.0,0]"},
        EvalCase{"[-3, -2, -1.5]", "$[*] ? (@ >= -2)", "[-2,-1.5]"},
        EvalCase{R"(["1", true, null, 1, [1], {"a":1}])", "$[*] ? (@ == 1)", "[1,1]"},
        EvalCase{R"(["2", 2, null])", "$[*] ? ((@ > 1) is unknown)", R"(["2"])"},
        EvalCase{"[999999999999999, 1000000000000000]", "$[*] ? (@ >= 999999999999999)",
                 "[999999999999999,1000000000000000]"},
        // A member against an integer literal: a lax missing member or a non-object
        // compares nothing, an array member is not unwrapped, a strict missing member
        // leaves the filter unknown, and integers past a double's exact range still
        // compare exactly.
        EvalCase{R"([{"p":10.5},{"p":10},{"p":"11"},{"q":11},{"p":[11]},{"p":null},5,{"p":11}])",
                 "$[*] ? (@.p > 10)", R"([{"p":10.5},{"p":11}])"},
        EvalCase{R"([{"p":11},{"q":12},{"p":true}])", "strict $[*] ? (@.p > 10)", R"([{"p":11}])"},
        EvalCase{R"([{"p":11},{"q":12}])", "strict $[*] ? ((@.p > 10) is unknown)",
                 R"([{"q":12}])"},
        EvalCase{R"([{"p":3.0},{"p":-0.0},{"p":3.0000000000000004}])",
                 "$[*] ? (@.p == 3 || @.p == 0)", R"([{"p":3.0},{"p":-0.0}])"},
        EvalCase{R"([{"p":9223372036854775807},{"p":100000000000000.5},{"p":99999999999999.99},)"
                 R"({"p":9007199254740993},{"p":-9223372036854775808}])",
                 "$[*] ? (@.p > 100000000000000)",
                 R"([{"p":9223372036854775807},{"p":100000000000000.5},{"p":9007199254740993}])"},
        EvalCase{R"({"p":9007199254740993})", "$.p > 9007199254740992", "[true]"},
        EvalCase{R"({"p":11})", "$.p > 10", "[true]"},
        EvalCase{R"({"q":11})", "$.p > 10", "[false]"},
        EvalCase{R"({"q":11})", "strict $.p > 10", "[null]"},
        EvalCase{R"({"p":[11]})", "$.p > 10", "[null]"}),
    case_name);

// A binary operator needs exactly one number on either side. Lax mode first opens an array, so
// {"a":[5]} gives 6 for $.a + 1, but [5,6] yields two values and fails. In strict mode the array
// stays an array, and even [5] fails. A missing member is an error as well, although the lax
// accessor alone would give an empty result: an empty operand does not make an empty sum.
class ArithmeticTest : public ::testing::TestWithParam<EvalCase> {};
// The left operand is checked first, which the message reveals: with both $.x and $.y missing, the
// error names the left one, and 1 + $.y names the right one. Unary operators differ in that they
// apply to each item of a sequence, so -$.a over [1,2] gives [-1,-2] in lax mode, and the strict
// form fails on the array.
TEST_P(ArithmeticTest, Evaluates) {
  // The text also shows whether a number was computed. Unary plus hands the item on with its
  // spelling, so 1e3 stays 1e3, while unary minus calculates and writes the digits out as -1000.
  // Scale survives both ways: 1.50 becomes -1.50, and -1.5 * 2 is -3.0 with its one decimal.
  EXPECT_EQ(run_path(GetParam()), GetParam().expected)
      << GetParam().path << " over " << GetParam().document;
}

// A document may hold a number that the arithmetic cannot take. 1e-20000 needs 20000 decimals
// where numeric_test.cc shows a limit of 16383, so it is read without complaint and fails once it
// is used. The comparison $.n < 1 raises the same error and does not turn into unknown, which sets
// it apart from a comparison of mismatched types. Zero is recognised at any scale, so 1 % 0.000 is
// a division by zero like 1 / 0. A date made by .date() is not a number, so adding 1 to it is an
// operand error and not a step of one day.
INSTANTIATE_TEST_SUITE_P(
    Paths, ArithmeticTest,
    ::testing::Values(
        EvalCase{R"({"a":[5]})", "$.a + 1", "[6]"},
        EvalCase{R"({"a":[5,6]})", "$.a + 1",
                 "error: left operand of jsonpath operator + is not a single numeric value"},
        EvalCase{R"({"a":[5]})", "strict $.a + 1",
                 "error: left operand of jsonpath operator + is not a single numeric value"},
        EvalCase{"{}", "$.x + $.y",
                 "error: left operand of jsonpath operator + is not a single numeric value"},
        EvalCase{"{}", "1 + $.y",
                 "error: right operand of jsonpath operator + is not a single numeric value"},
        EvalCase{R"({"a":[1,2]})", "-$.a", "[-1,-2]"},
        EvalCase{R"({"a":[1,2]})", "strict -$.a",
                 "error: operand of unary jsonpath operator - is not a numeric value"},
        EvalCase{R"({"x":1e3})", "+$.x", "[1e3]"}, EvalCase{R"({"x":1.50})", "-$.x", "[-1.50]"},
        EvalCase{R"({"x":1e3})", "-$.x", "[-1000]"}, EvalCase{"{}", "0.1 + 0.2", "[0.3]"},
        EvalCase{"{}", "1 / 3", "[0.33333333333333333333]"},
        EvalCase{"{}", "1 / 0", "error: division by zero"},
        EvalCase{"{}", "1 % 0.000", "error: division by zero"}, EvalCase{"{}", "-7 % 3", "[-1]"},
        EvalCase{"{}", "-1.5 * 2", "[-3.0]"},
        EvalCase{"{}", R"("a" + 1)",
                 "error: left operand of jsonpath operator + is not a single numeric value"},
        EvalCase{"{}", R"(1 * "a")",
                 "error: right operand of jsonpath operator * is not a single numeric value"},
        EvalCase{"{}", R"(-"a")",
                 "error: operand of unary jsonpath operator - is not a numeric value"},
        EvalCase{R"({"n":1e-20000})", "$.n + 1", "error: value overflows numeric format"},
        EvalCase{R"({"n":1e-20000})", "$.n < 1", "error: value overflows numeric format"},
        EvalCase{R"({"n":"2024-01-01"})", "$.n.date() + 1",
                 "error: left operand of jsonpath operator + is not a single numeric value"}),
    case_name);

// A predicate used as the whole path yields one item: true, false, or null for unknown. Values of
// different types compare as unknown, so 1 == "1" and true == 1 give null. JSON null is the
// exception among scalars: it equals itself, and against 1 the answer is a definite false for ==
// and true for !=. Against an array even null is unknown. Strings order by character code, which
// puts "Z" before "a".
class PredicateTest : public ::testing::TestWithParam<EvalCase> {};
// A comparison does not open arrays, even in lax mode: over {"a":[1]}, $.a == 1 is unknown and
// $.a[*] == 1 is true. With several items, one matching pair is enough for a lax path. Over
// [1,"x",3], $[*] > 1 fails for 1, is unknown for "x" and holds for 3, so the answer is true. A
// strict path lets the unknown from "x" win and gives null. With nothing to compare, lax says
// false and strict says unknown, and exists() follows the same split.
TEST_P(PredicateTest, Evaluates) {
  // And and Or use three-valued logic: with a = 2, $.a > 5 is false and settles the And although
  // the other side is unknown, while $.a > 1 leaves the And unknown and makes the Or true. An
  // unset variable is stronger than this. In ($.a > 1) && $x == 1 with a = 0 the left side is
  // already false, and the missing x is still reported, so stopping early must not hide it.
  EXPECT_EQ(run_path(GetParam()), GetParam().expected)
      << GetParam().path << " over " << GetParam().document;
}

// In like_regex, ^ matches after a newline just with flag m, the dot crosses a newline just with
// s, and q takes the pattern literally, also together with i. Two layers of escaping apply:
// "a\\bb" in a path is the pattern a\bb, where \b stands for a backspace and not a word boundary,
// so it matches the document's a, backspace, b. Four backslashes become an escaped backslash.
// Inside a filter a failing method is unknown and not an error: over [1,20,"x"], @.double() > 0
// drops "x" and keeps the rest.
INSTANTIATE_TEST_SUITE_P(
    Paths, PredicateTest,
    ::testing::Values(
        EvalCase{R"({"a":[1]})", "$.a == 1", "[null]"},
        EvalCase{R"({"a":[1]})", "strict $.a == 1", "[null]"},
        EvalCase{R"({"a":[1]})", "$.a[*] == 1", "[true]"}, EvalCase{"{}", "$.x == 1", "[false]"},
        EvalCase{"{}", "strict $.x == 1", "[null]"}, EvalCase{"{}", "null == null", "[true]"},
        EvalCase{"{}", "null != null", "[false]"}, EvalCase{"{}", "null < null", "[false]"},
        EvalCase{"{}", "null <= null", "[true]"}, EvalCase{"{}", "null != 1", "[true]"},
        EvalCase{"{}", "null == 1", "[false]"}, EvalCase{"[]", "null == $", "[null]"},
        EvalCase{"{}", R"(1 == "1")", "[null]"}, EvalCase{"{}", "true == 1", "[null]"},
        EvalCase{"{}", R"("a" < "b")", "[true]"}, EvalCase{"{}", "1.0 == 1", "[true]"},
        EvalCase{"{}", R"("Z" < "a")", "[true]"}, EvalCase{"{}", "true > false", "[true]"},
        EvalCase{R"([1,"x",3])", "$[*] > 1", "[true]"},
        EvalCase{R"([1,"x",3])", "strict $[*] > 1", "[null]"},
        EvalCase{R"({"a":[0,5],"b":[1]})", "$.a[*] > $.b[*]", "[true]"},
        EvalCase{R"({"a":null})", "exists($.a)", "[true]"},
        EvalCase{"{}", "exists($.b)", "[false]"}, EvalCase{"{}", "strict exists($.b)", "[null]"},
        EvalCase{R"({"a":0})", "($.a > 1) && $x == 1",
                 R"(error: could not find jsonpath variable "x")"},
        EvalCase{R"({"a":0})", "$x == 1 || ($.a > 1)",
                 R"(error: could not find jsonpath variable "x")"},
        EvalCase{R"({"a":"s"})", "!($.a > 1)", "[null]"},
        EvalCase{R"({"a":"s"})", "($.a > 1) is unknown", "[true]"},
        EvalCase{R"({"a":2})", "($.a > 1) is unknown", "[false]"},
        EvalCase{R"({"a":2})", "$.a > 1 && $.a < 3", "[true]"},
        EvalCase{R"({"a":2})", R"($.a > 1 && $.a < "x")", "[null]"},
        EvalCase{R"({"a":2})", R"($.a > 5 && $.a < "x")", "[false]"},
        EvalCase{R"({"a":2})", R"($.a > 1 || $.a < "x")", "[true]"},
        EvalCase{R"({"s":"abc"})", R"($.s starts with "ab")", "[true]"},
        EvalCase{R"({"s":"ab"})", R"($.s starts with "ab")", "[true]"},
        EvalCase{R"({"s":"a"})", R"($.s starts with "ab")", "[false]"},
        EvalCase{R"({"s":12})", R"($.s starts with "ab")", "[null]"},
        EvalCase{R"({"s":"x"})", R"($.s starts with "")", "[true]"},
        EvalCase{R"({"s":"abc"})", "$.s starts with $p", "[true]", false, false, R"({"p":"a"})"},
        EvalCase{R"({"s":"abc"})", "$.s starts with $p", "[null]", false, false, R"({"p":1})"},
        EvalCase{R"({"s":"abc"})", "$.s starts with $p",
                 R"(error: could not find jsonpath variable "p")"},
        EvalCase{R"({"s":"abc"})", R"($.s like_regex "b")", "[true]"},
        EvalCase{R"({"s":"abc"})", R"($.s like_regex "^b")", "[false]"},
        EvalCase{R"({"s":"ABC"})", R"($.s like_regex "b" flag "i")", "[true]"},
        EvalCase{R"({"s":"a.c"})", R"($.s like_regex "a.c" flag "q")", "[true]"},
        EvalCase{R"({"s":"abc"})", R"($.s like_regex "a.c" flag "q")", "[false]"},
        EvalCase{R"({"s":"A.C"})", R"($.s like_regex "a.c" flag "iq")", "[true]"},
        EvalCase{R"({"s":"x\ny"})", R"($.s like_regex "^y")", "[false]"},
        EvalCase{R"({"s":"x\ny"})", R"($.s like_regex "^y" flag "m")", "[true]"},
        EvalCase{R"({"s":"x\ny"})", R"($.s like_regex "x.y")", "[false]"},
        EvalCase{R"({"s":"x\ny"})", R"($.s like_regex "x.y" flag "s")", "[true]"},
        EvalCase{R"({"s":"a\bb"})", R"($.s like_regex "a\\bb")", "[true]"},
        EvalCase{R"({"s":"a b"})", R"($.s like_regex "a\\bb")", "[false]"},
        EvalCase{R"({"s":"a\\bc"})", R"($.s like_regex "a\\\\b")", "[true]"},
        EvalCase{R"({"s":3})", R"($.s like_regex "3")", "[null]"},
        EvalCase{R"({"items":[{"price":5},{"price":15},{"price":25}]})",
                 "$.items[*] ? (@.price > 10).price", "[15,25]"},
        // Filters over chains whose items are handed on as they are found: the first
        // passing item alone when one result is enough, the order kept otherwise, a
        // missing member skipped (lax) or unknown (strict), an error after a passing
        // item still raised.
        EvalCase{R"({"items":[{"price":5},{"price":15},{"price":25}]})",
                 "$.items[*] ? (@.price > 10)", R"([{"price":15}])", true},
        EvalCase{R"({"items":[{"p":1},{"price":15},{"price":"x"},{"price":25}]})",
                 "$.items[*] ? (@.price > 10).price", "[15,25]"},
        EvalCase{R"({"items":[{"p":1},{"price":15}]})", "strict $.items[*] ? (@.price > 10)",
                 R"([{"price":15}])"},
        EvalCase{R"({"a":[{"b":[1,20]},{"b":[30]}]})", "$.a[*].b[*] ? (@ > 10)", "[20,30]"},
        EvalCase{R"({"a":[{"b":[1,20]},{"b":[30]}]})", "$.a.b ? (@ > 10)", "[20,30]"},
        EvalCase{R"({"a":[{"b":[1,20]},{"c":[30]}]})", "$.a.b ? (@ > 10)", "[]"},
        EvalCase{R"({"a":[{"b":1},{"b":2}]})", "$.*[*] ? (@.b == 2)", R"([{"b":2}])"},
        EvalCase{R"({"a":[1,20,"x"]})", "$.a[*] ? (@ > 10 || @.double() > 0)", "[1,20]"},
        EvalCase{R"({"a":[20,{"b":1}]})", "$.a[*] ? (@ > 10) . b + 1",
                 "error: left operand of jsonpath operator + is not a single numeric value"},
        EvalCase{R"({"a":1})", "$ ? (1 < 2) . a", "[1]"},
        EvalCase{R"({"a":1})", "$ ? ($.b < 2)", "[]"},
        EvalCase{R"({"a":1})", "strict $ ? ($.b < 2)", "[]"},
        EvalCase{R"({"a":[1,2]})", "$ ? ($.a < 2)", "[]"},
        EvalCase{R"({"a":1})", "$.a ? (@ == $x)", "[1]", false, false, R"({"x":1})"}),
    case_name);

// Item methods differ in how they meet an array. type() and size() take it as it is, so [[1,2],3]
// has size 2, and a lax scalar has size 1. abs() works on the elements and in lax mode goes down
// through nested arrays, giving [1,2,3] for [[-1],[-2,[-3]]]; in strict mode the same method
// refuses the array. keyvalue() over an empty array gives nothing in lax mode and an error in
// strict mode.
class ItemMethodTest : public ::testing::TestWithParam<EvalCase> {};
// Numbers and strings follow different rules in the same method. bigint() rounds the number 2.5 to
// 3 and -2.5 to -3, halves going away from zero, but refuses the string "1.5". A string may use
// other integer spellings, such as "0x1F" for 31 or "1_000". double() leaves the number 1.50 as
// written, while the string " 1.50 " is trimmed, converted and printed as 1.5. The strings NaN and
// Infinity parse as special values and get a message of their own, unlike "abc".
TEST_P(ItemMethodTest, Evaluates) {
  // For decimal() the message tells which check came first. 3000000000 does not fit a 32-bit
  // integer and is reported as that, whereas 1001 fits and then fails the limit of 1 to 1000.
  // Valid arguments round before they check the size: (4,2) turns 12.345 into 12.35, (5,-2) turns
  // 12345 into 12300, and (3,1) leaves two digits before the point, too few for 123.4.
  EXPECT_EQ(run_path(GetParam()), GetParam().expected)
      << GetParam().path << " over " << GetParam().document;
}

// The error text for 1e309 holds the number written out, a 1 followed by 309 zeros; adjacent
// string literals join into one, so the split lines add nothing to it. string() writes 1e3 out as
// "1000" too. boolean() takes words in any letter case and also shortened ones such as "tr", but
// "o" could begin both on and off and is refused. Among numbers zero is false and other whole
// numbers are true; 1e2 is accepted, yet 1.0 is not, so it is the written decimals that count and
// not the value.
INSTANTIATE_TEST_SUITE_P(
    Paths, ItemMethodTest,
    ::testing::Values(
        EvalCase{"[1]", "$.type()", R"(["array"])"},
        EvalCase{"[1]", "strict $.type()", R"(["array"])"},
        EvalCase{R"([null,true,1,"s",{}])", "$[*].type()",
                 R"(["null","boolean","number","string","object"])"},
        EvalCase{"[[1,2],3]", "$.size()", "[2]"}, EvalCase{R"({"a":1})", "$.size()", "[1]"},
        EvalCase{"5", "$.size()", "[1]"},
        EvalCase{"5", "strict $.size()",
                 "error: jsonpath item method .size() can only be applied to an array"},
        EvalCase{"[-1,[-2]]", "$.abs()", "[1,2]"},
        EvalCase{"[[-1],[-2,[-3]]]", "$.abs()", "[1,2,3]"},
        EvalCase{"[-1,[-2]]", "strict $.abs()",
                 "error: jsonpath item method .abs() can only be applied to a numeric value"},
        EvalCase{"-1.5", "$.ceiling()", "[-1]"}, EvalCase{"-1.5", "$.floor()", "[-2]"},
        EvalCase{"1.000", "$.ceiling()", "[1]"}, EvalCase{"-0.50", "$.abs()", "[0.50]"},
        EvalCase{R"("x")", "$.floor()",
                 "error: jsonpath item method .floor() can only be applied to a numeric value"},
        EvalCase{"1.50", "$.double()", "[1.50]"}, EvalCase{R"(" 1.50 ")", "$.double()", "[1.5]"},
        EvalCase{R"("1e2")", "$.double()", "[100]"}, EvalCase{R"("0.1e1")", "$.double()", "[1]"},
        EvalCase{R"("1e-3")", "$.double()", "[0.001]"},
        EvalCase{R"("-Infinity")", "$.double()",
                 "error: NaN or Infinity is not allowed for jsonpath item method .double()"},
        EvalCase{R"("NaN")", "$.double()",
                 "error: NaN or Infinity is not allowed for jsonpath item method .double()"},
        EvalCase{
            R"("abc")", "$.double()",
            R"(error: argument "abc" of jsonpath item method .double() is invalid for type double precision)"},
        EvalCase{
            R"("1e400")", "$.double()",
            R"(error: argument "1e400" of jsonpath item method .double() is invalid for type double precision)"},
        EvalCase{"1e309", "$.double()",
                 R"(error: argument "1)"
                 "000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "000000000000000000000"
                 "000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "000000000000000000000"
                 "000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "000000000000000000000"
                 "000"
                 R"(" of jsonpath item method .double() is invalid for type double precision)"},
        EvalCase{"true", "$.double()",
                 "error: jsonpath item method .double() can only be applied to a string or numeric "
                 "value"},
        EvalCase{"2.5", "$.bigint()", "[3]"}, EvalCase{"-2.5", "$.bigint()", "[-3]"},
        EvalCase{R"("0x1F")", "$.bigint()", "[31]"}, EvalCase{R"("1_000")", "$.bigint()", "[1000]"},
        EvalCase{
            R"("1.5")", "$.bigint()",
            R"(error: argument "1.5" of jsonpath item method .bigint() is invalid for type bigint)"},
        EvalCase{
            "2147483648", "$.integer()",
            R"(error: argument "2147483648" of jsonpath item method .integer() is invalid for type integer)"},
        EvalCase{R"(" -12 ")", "$.integer()", "[-12]"},
        EvalCase{R"(" 12.30 ")", "$.number()", "[12.30]"},
        EvalCase{R"("1e3")", "$.number()", "[1000]"},
        EvalCase{R"("Infinity")", "$.number()",
                 "error: NaN or Infinity is not allowed for jsonpath item method .number()"},
        EvalCase{
            R"("x1")", "$.number()",
            R"(error: argument "x1" of jsonpath item method .number() is invalid for type numeric)"},
        EvalCase{"1", "$.decimal(1001)",
                 "error: NUMERIC precision 1001 must be between 1 and 1000"},
        EvalCase{"1", "$.decimal(0)", "error: NUMERIC precision 0 must be between 1 and 1000"},
        EvalCase{"1", "$.decimal(5,-1001)",
                 "error: NUMERIC scale -1001 must be between -1000 and 1000"},
        EvalCase{
            "1", "$.decimal(3000000000)",
            "error: precision of jsonpath item method .decimal() is out of range for type integer"},
        EvalCase{
            "1", "$.decimal(5, 3000000000)",
            "error: scale of jsonpath item method .decimal() is out of range for type integer"},
        EvalCase{"12.345", "$.decimal(4,2)", "[12.35]"},
        EvalCase{"12345", "$.decimal(5,-2)", "[12300]"},
        EvalCase{
            "123.4", "$.decimal(3,1)",
            R"(error: argument "123.4" of jsonpath item method .decimal() is invalid for type numeric)"},
        EvalCase{R"("Y")", "$.boolean()", "[true]"}, EvalCase{R"("tr")", "$.boolean()", "[true]"},
        EvalCase{R"("ON")", "$.boolean()", "[true]"}, EvalCase{R"("1")", "$.boolean()", "[true]"},
        EvalCase{R"("n")", "$.boolean()", "[false]"},
        EvalCase{R"("OFF")", "$.boolean()", "[false]"},
        EvalCase{R"("0")", "$.boolean()", "[false]"},
        EvalCase{
            R"("o")", "$.boolean()",
            R"(error: argument "o" of jsonpath item method .boolean() is invalid for type boolean)"},
        EvalCase{"0", "$.boolean()", "[false]"}, EvalCase{"2", "$.boolean()", "[true]"},
        EvalCase{"1e2", "$.boolean()", "[true]"},
        EvalCase{
            "1.0", "$.boolean()",
            R"(error: argument "1.0" of jsonpath item method .boolean() is invalid for type boolean)"},
        EvalCase{"null", "$.boolean()",
                 "error: jsonpath item method .boolean() can only be applied to a boolean, string, "
                 "or numeric value"},
        EvalCase{"1e3", "$.string()", R"(["1000"])"}, EvalCase{"true", "$.string()", R"(["true"])"},
        EvalCase{"null", "$.string()",
                 "error: jsonpath item method .string() can only be applied to a boolean, string, "
                 "numeric, or datetime value"},
        EvalCase{"[]", "$.keyvalue()", "[]"},
        EvalCase{"[]", "strict $.keyvalue()",
                 "error: jsonpath item method .keyvalue() can only be applied to an object"},
        EvalCase{"{}", "$.keyvalue()", "[]"}),
    case_name);

// Conversions are run in one named zone so that the offsets are known. Paris is at +01:00 in
// winter and +02:00 in summer, and a plain date turned into a timestamp with zone shows it:
// 2024-02-29 gets +01:00 and 2024-07-01 gets +02:00. A fixed offset in place of the zone would
// break one of the two. Methods are also picky about their input: they accept strings, so
// .date().date() fails because the second call receives a date value.
class DatetimeMethodTest : public ::testing::TestWithParam<EvalCase> {};
// Many inputs appear twice, once without and once with the second flag. Without it, a conversion
// that needs the session zone is an error, such as date to timestamptz or timetz to time; with it,
// the conversion gives a value. time_tz() is different and reads the zone without the flag:
// 2024-03-10T12:00:00+05:00 is 07:00 in UTC, which is 08:00:00+01:00 in Paris.
TEST_P(DatetimeMethodTest, EvaluatesInParis) {
  // Fractional seconds round by two rules. time(0) takes 12:00:00.5 up to 12:00:01, and 23:59:59.5
  // becomes 24:00:00 and does not wrap to midnight. timestamp(0) moves a half away from the start
  // of the year 2000: half a second after it gives 00:00:01, while half a second before it falls
  // back to 23:59:59 of the previous day. time(9) is accepted and shows the six digits it was
  // given.
  EXPECT_EQ(run_path(GetParam(), "Europe/Paris"), GetParam().expected)
      << GetParam().path << " over " << GetParam().document;
}

// Years before year 1 shift by one, because the output counts a year zero: -0001 is printed as
// 0000 and -0044 as -0043. A template with a short year borrows the leading digits of a year in
// the 2020s, so "23" under YY is 2023, "123" under YYY is 2123 and "5" under Y is 2025. A date
// compares with a timestamp as its midnight. Times with a zone compare by instant and then by
// offset: 12:00:00+02:00 and 11:00:00+01:00 are both 10:00 in UTC, yet they are not equal, and the
// first sorts lower. A time against a date is unknown, with or without the flag.
INSTANTIATE_TEST_SUITE_P(
    Paths, DatetimeMethodTest,
    ::testing::Values(
        EvalCase{R"("2024-02-29")", "$.date()", R"(["2024-02-29"])"},
        EvalCase{R"("2024-02-29")", "$.date().type()", R"(["date"])"},
        EvalCase{R"("2024-02-29")", "$.timestamp()", R"(["2024-02-29T00:00:00"])"},
        EvalCase{R"("2024-02-29")", "$.timestamp_tz()",
                 "error: cannot convert value from date to timestamptz without time zone usage"},
        EvalCase{R"("2024-02-29")", "$.timestamp_tz()", R"(["2024-02-29T00:00:00+01:00"])", false,
                 true},
        EvalCase{R"("2024-07-01")", "$.timestamp_tz()", R"(["2024-07-01T00:00:00+02:00"])", false,
                 true},
        EvalCase{R"("2024-02-29T10:20:30")", "$.date()", R"(["2024-02-29"])"},
        EvalCase{R"("2024-02-29T10:20:30")", "$.time()", R"(["10:20:30"])"},
        EvalCase{R"("2024-02-29T10:20:30")", "$.time_tz()",
                 R"(error: time_tz format is not recognized: "2024-02-29T10:20:30")"},
        EvalCase{R"("10:20:30+02:00")", "$.time()",
                 "error: cannot convert value from timetz to time without time zone usage"},
        EvalCase{R"("10:20:30+02:00")", "$.time()", R"(["10:20:30"])", false, true},
        EvalCase{R"("12:00:00.123456")", "$.time(9)", R"(["12:00:00.123456"])"},
        EvalCase{R"("12:00:00.5")", "$.time(-1)",
                 R"(error: at position 6, syntax error at or near "(" of jsonpath input)"},
        EvalCase{R"("12:00:00.5")", "$.time(0)", R"(["12:00:01"])"},
        EvalCase{R"("23:59:59.5")", "$.time(0)", R"(["24:00:00"])"},
        EvalCase{R"("12:00:00.4")", "$.time(0)", R"(["12:00:00"])"},
        EvalCase{R"("12:00:00")", "$.time(4294967296)",
                 "error: time precision of jsonpath item method .time() is out of range for type "
                 "integer"},
        EvalCase{R"("1999-12-31T23:59:59.5")", "$.timestamp(0)", R"(["1999-12-31T23:59:59"])"},
        EvalCase{R"("2000-01-01T00:00:00.5")", "$.timestamp(0)", R"(["2000-01-01T00:00:01"])"},
        EvalCase{"5", "$.date()",
                 "error: jsonpath item method .date() can only be applied to a string"},
        EvalCase{R"("2024-01-01")", "$.date().date()",
                 "error: jsonpath item method .date() can only be applied to a string"},
        EvalCase{R"("2024-01-01")", "$.datetime().datetime()",
                 "error: jsonpath item method .datetime() can only be applied to a string"},
        EvalCase{R"("not a date")", "$.date()",
                 R"(error: date format is not recognized: "not a date")"},
        EvalCase{R"("2023-08-15 12:34:56")", "$.datetime()", R"(["2023-08-15T12:34:56"])"},
        EvalCase{R"("12:34:56.500")", "$.datetime()", R"(["12:34:56.5"])"},
        EvalCase{R"("12:34:56.000000")", "$.datetime()", R"(["12:34:56"])"},
        EvalCase{R"("2023-08-15T12:34:56Z")", "$.datetime()", R"(["2023-08-15T12:34:56+00:00"])"},
        EvalCase{R"("2023-08-15T12:34:56z")", "$.datetime()", R"(["2023-08-15T12:34:56+00:00"])"},
        EvalCase{R"("2023-08-15T12:34:56 UTC")", "$.datetime()",
                 R"(error: datetime format is not recognized: "2023-08-15T12:34:56 UTC")"},
        EvalCase{R"("2023-08-15T12:34:56PST")", "$.datetime()", R"(["2023-08-15T12:34:56-08:00"])"},
        // A date-dependent abbreviation takes the offset of its zone's nearest period
        // that carries it: Moscow kept MSK at +04:00 from 2011 to 2014, and in the
        // summer of 2010 (MSD) the nearest earlier MSK period was the winter's +03:00.
        EvalCase{R"("2023-08-15T12:34:56MSK")", "$.datetime()", R"(["2023-08-15T12:34:56+03:00"])"},
        EvalCase{R"("2012-08-15T12:00:00msk")", "$.datetime()", R"(["2012-08-15T12:00:00+04:00"])"},
        EvalCase{R"("2010-08-15 12:00:00MSK")", "$.datetime()", R"(["2010-08-15T12:00:00+03:00"])"},
        EvalCase{R"("2023-08-15T12:34:56SGT")", "$.datetime()", R"(["2023-08-15T12:34:56+08:00"])"},
        EvalCase{R"("12:00:00+5")", "$.datetime()", R"(["12:00:00+05:00"])"},
        EvalCase{R"("12:00:00 5")", "$.datetime()", R"(["12:00:00+05:00"])"},
        EvalCase{R"("12:00:00+05:30:15")", "$.datetime()",
                 R"(error: datetime format is not recognized: "12:00:00+05:30:15")"},
        EvalCase{R"("12:00:00+16")", "$.datetime()",
                 R"(error: datetime format is not recognized: "12:00:00+16")"},
        EvalCase{R"("-0001-01-01")", "$.datetime()", R"(["0000-01-01"])"},
        EvalCase{R"("-0044-03-15")", "$.datetime()", R"(["-0043-03-15"])"},
        EvalCase{R"("0000-02-30")", "$.datetime()",
                 R"(error: datetime format is not recognized: "0000-02-30")"},
        EvalCase{R"("2023-13-01")", "$.datetime()",
                 R"(error: datetime format is not recognized: "2023-13-01")"},
        EvalCase{R"("-4714-11-23")", "$.datetime()",
                 R"(error: datetime format is not recognized: "-4714-11-23")"},
        EvalCase{R"("  2023-08-15  ")", "$.datetime()", R"(["2023-08-15"])"},
        EvalCase{R"("2024-03-10T12:00:00+05:00")", "$.timestamp_tz().time_tz()",
                 "error: jsonpath item method .time_tz() can only be applied to a string"},
        EvalCase{R"("2024-03-10T12:00:00+05:00")", "$.time_tz()", R"(["08:00:00+01:00"])"},
        EvalCase{
            R"("2024-03-10T12:00:00+05:00")", "$.timestamp()",
            "error: cannot convert value from timestamptz to timestamp without time zone usage"},
        EvalCase{R"("2024-03-10T12:00:00+05:00")", "$.timestamp()", R"(["2024-03-10T08:00:00"])",
                 false, true},
        EvalCase{R"("2024-03-10T12:00:00+05:00")", "$.date()", R"(["2024-03-10"])", false, true},
        EvalCase{R"("2024-03-10T10:00:00")", "$.timestamp_tz()", R"(["2024-03-10T10:00:00+01:00"])",
                 false, true},
        EvalCase{R"("10:00:00")", "$.time_tz()", R"(["10:00:00+01:00"])", false, true},
        EvalCase{R"("15.08.2023")", R"($.datetime("DD.MM.YYYY"))", R"(["2023-08-15"])"},
        EvalCase{R"("15-08-2023")", R"($.datetime("DD.MM.YYYY"))",
                 R"(error: unmatched format character ".")"},
        EvalCase{R"("2023-08-15 12:00:00 +05:30")",
                 R"($.datetime("YYYY-MM-DD HH24:MI:SS TZH:TZM"))",
                 R"(["2023-08-15T12:00:00+05:30"])"},
        EvalCase{R"("12:30 PM")", R"($.datetime("HH12:MI AM"))", R"(["00:30:00"])"},
        EvalCase{R"("23")", R"($.datetime("YY"))", R"(["2023-01-01"])"},
        EvalCase{R"("123")", R"($.datetime("YYY"))", R"(["2123-01-01"])"},
        EvalCase{R"("5")", R"($.datetime("Y"))", R"(["2025-01-01"])"},
        EvalCase{R"("0044 BC")", R"($.datetime("YYYY BC"))", R"(["-000043-01-01"])"},
        EvalCase{R"("aug 15 2023")", R"($.datetime("MON DD YYYY"))", R"(["2023-08-15"])"},
        EvalCase{R"("AUG 15 2023")", R"($.datetime("MON DD YYYY"))", R"(["2023-08-15"])"},
        EvalCase{R"("Agu 15 2023")", R"($.datetime("MON DD YYYY"))",
                 "error: invalid datetime input: unknown month: Agu"},
        EvalCase{R"("2023-08-15")", R"($.datetime("YYYY-MM-DD TZH"))",
                 "error: datetime format is zoned but not timed"},
        EvalCase{R"("x")", R"($.datetime("\"x\""))",
                 "error: invalid datetime template: template has no date or time fields"},
        EvalCase{R"("2023-08-15 extra")", R"($.datetime("YYYY-MM-DD"))",
                 "error: trailing characters remain in input string after datetime format"},
        EvalCase{R"("23")", R"($.datetime("YYYY"))",
                 "error: input string is too short for datetime format"},
        EvalCase{R"("2O23")", R"($.datetime("YYYY"))", R"(error: invalid value "2O23" for "YYYY")"},
        EvalCase{R"("25:00")", R"($.datetime("HH24:MI"))",
                 "error: invalid datetime input: time: input is out of range"},
        EvalCase{R"("x")", R"($.datetime("TMMonth"))",
                 "error: template directive TM is not supported by jsonpath"},
        EvalCase{R"("x")", R"($.datetime("YYYY!"))",
                 R"(error: invalid datetime format separator: "!")"},
        EvalCase{R"("x")", R"($.datetime("\"ab"))",
                 "error: invalid datetime template: unterminated literal"},
        EvalCase{R"("2024-01-01")", R"($.datetime() == "2024-01-01T00:00:00".datetime())",
                 "[true]"},
        EvalCase{R"("2024-01-01")", R"($.datetime() < "2024-01-01T00:00:01".datetime())", "[true]"},
        EvalCase{R"("2024-01-01")", R"($.datetime() == "2024-01-01T00:00:00+01:00".datetime())",
                 "error: cannot convert value from date to timestamptz without time zone usage"},
        EvalCase{R"("2024-01-01")", R"($.datetime() == "2024-01-01T00:00:00+01:00".datetime())",
                 "[true]", false, true},
        EvalCase{R"("12:00:00+02:00")", R"($.datetime() < "11:00:00+01:00".datetime())", "[true]"},
        EvalCase{R"("12:00:00+02:00")", R"($.datetime() == "11:00:00+01:00".datetime())",
                 "[false]"},
        EvalCase{R"("12:00:00")", R"($.datetime() == "2024-01-01".datetime())", "[null]"},
        EvalCase{R"("12:00:00")", R"($.datetime() == "2024-01-01".datetime())", "[null]", false,
                 true},
        EvalCase{R"("12:00:00")", R"($.datetime() < "12:00:00+00:00".datetime())",
                 "error: cannot convert value from time to timetz without time zone usage"},
        EvalCase{R"("12:00:00")", R"($.datetime() < "12:00:00+00:00".datetime())", "[true]", false,
                 true},
        EvalCase{R"("2024-01-01T00:00:00+01:00")", R"($.datetime() == "12:00:00+01:00".datetime())",
                 "error: cannot convert value from timetz to timestamptz without time zone usage"},
        EvalCase{R"("2024-01-01T10:00:00")", R"($.datetime().string())",
                 R"(["2024-01-01T10:00:00"])"},
        EvalCase{R"("2024-01-01T10:00:00+03:00")", R"($.datetime().type())",
                 R"(["timestamp with time zone"])"},
        EvalCase{R"(["2024-01-01", "x"])", "$.date()",
                 R"(error: date format is not recognized: "x")"},
        EvalCase{R"("2024-01-01")", "$.datetime()", R"(["2024-01-01"])", false, false},
        // Every White_Space character trims, the ogham and the medium mathematical
        // space among them.
        EvalCase{"\"\u1680\u3000 2023-08-15\u00a0\u205f\"", "$.datetime()", R"(["2023-08-15"])"}),
    case_name);

}  // namespace
}  // namespace keldorn::json_path

/*
 * Checks the string SQL functions, together with the character counter from the text helpers.
 * Table rows go through one parameterized body that maps the function name to an evaluator, calls
 * it with the row's name and arguments, and compares the value or error text. Many rows turn on
 * the difference between bytes and characters: text is measured in characters, blobs in bytes. The
 * counter is also tested directly, on a string whose characters take one, two and three bytes.
 */
#include "keldorn-sql/eval/functions/string_functions.h"

#include <gtest/gtest.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/functions/tests/function_case.h"
#include "keldorn-sql/eval/functions/text_helpers.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace string_functions_test {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::real;
using testing::text;

using Family = SqlResult<Value> (*)(const FunctionArgs&);

struct StringCase {
  std::string label;
  std::string name;
  // An explicit kNull differs from leaving the argument out: TRIM with one argument strips spaces,
  // but TRIM with a NULL set gives NULL.
  std::vector<Value> args;
  Expected want;
};

// The last return catches what the branches do not name, so TYPEOF needs no branch and a new
// function does.
Family family_of(std::string_view name) {
  // UPPER and LOWER share an evaluator and differ only in this flag, which the lambda supplies to
  // fit the one-argument Family type.
  if (name == "UPPER") return [](const FunctionArgs& a) { return eval_case_map(a, true); };
  if (name == "LOWER") return [](const FunctionArgs& a) { return eval_case_map(a, false); };
  // No flag is passed here, so the three functions can be told apart only by the name in
  // FunctionArgs.
  if (name == "TRIM" || name == "LTRIM" || name == "RTRIM") return eval_trim;
  if (name == "INSTR") return eval_instr;
  if (name == "LENGTH") return eval_length;
  if (name == "SUBSTR" || name == "SUBSTRING") return eval_substr;
  if (name == "CONCAT") return eval_concat;
  if (name == "REPLACE") return eval_replace;
  if (name == "HEX") return eval_hex;
  return eval_typeof;
}

class StringFunctionTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringFunctionTest, GivesTheListedResult) {
  const StringCase& c = GetParam();
  // The name is used twice, to pick the evaluator and inside FunctionArgs, where shared evaluators
  // such as eval_trim depend on it.
  testing::expect_result(family_of(c.name)(FunctionArgs{c.name, c.args, nullptr}), c.want);
}

// Taking an initializer list lets a row write blob({1, 2, 3}) without spelling out the vector
// type. The bytes are copied into a vector, so nothing refers to the temporary list afterwards.
Value blob(std::initializer_list<std::uint8_t> bytes) {
  return Value::blob(std::vector<std::uint8_t>(bytes));
}

using testing::kMinInt;
using testing::kNull;

// SUBSTR counts from 1, and positions outside the text still use up length. From 0 for 3 covers
// positions 0 to 2 and gives "he"; from -7 for 4 on "hello" starts two places before the first
// character and also gives "he". A negative length takes the characters before the start, so 4
// with -2 gives "el". The smallest integer is a case of its own because negating it overflows.
// REPLACE with an empty pattern returns the text even if the replacement is NULL, and matches do
// not overlap: "aaa" with "aa" to "b" gives "ba".
INSTANTIATE_TEST_SUITE_P(
    Cases, StringFunctionTest,
    ::testing::Values(
        StringCase{"upper null", "UPPER", {kNull}, kNull},
        StringCase{"upper maps ascii only", "UPPER", {text("straße")}, text("STRAßE")},
        StringCase{"lower maps ascii only", "LOWER", {text("ÀBC")}, text("Àbc")},
        StringCase{"lower keeps multibyte", "LOWER", {text("ÄB")}, text("Äb")},
        StringCase{"upper long text",
                   "UPPER",
                   {text("the quick brown fox, jumps @[`{")},
                   text("THE QUICK BROWN FOX, JUMPS @[`{")},
        StringCase{"upper count",
                   "UPPER",
                   {},
                   fails("invalid value: UPPER requires 1 argument(s), got 0")},
        StringCase{"trim spaces", "TRIM", {text("  a  ")}, text("a")},
        StringCase{"trim keeps tab", "TRIM", {text(" \ta ")}, text("\ta")},
        StringCase{"trim set", "TRIM", {text("xxaxx"), text("x")}, text("a")},
        StringCase{"ltrim set", "LTRIM", {text("abc"), text("ba")}, text("c")},
        StringCase{"rtrim empty set", "RTRIM", {text("abc"), text("")}, text("abc")},
        StringCase{"rtrim multibyte set", "RTRIM", {text("aéé"), text("é")}, text("a")},
        StringCase{"trim null set", "TRIM", {text("a"), kNull}, kNull},
        StringCase{"trim three args",
                   "TRIM",
                   {text("a"), text("b"), text("c")},
                   fails("invalid value: TRIM requires 1 or 2 arguments")},
        StringCase{"instr counts characters", "INSTR", {text("héllo"), text("l")}, integer(3)},
        StringCase{"instr empty needle", "INSTR", {text("abc"), text("")}, integer(1)},
        StringCase{"instr absent", "INSTR", {text("abc"), text("z")}, integer(0)},
        StringCase{"instr null", "INSTR", {kNull, text("a")}, kNull},
        StringCase{"length characters", "LENGTH", {text("héllo")}, integer(5)},
        StringCase{"length blob bytes", "LENGTH", {blob({1, 2, 3})}, integer(3)},
        StringCase{"length null", "LENGTH", {kNull}, kNull},
        StringCase{"length empty tsvector",
                   "LENGTH",
                   {Value::ts_vector({})},
                   fails("invalid value: empty tsvector")},
        StringCase{"length short tsvector",
                   "LENGTH",
                   {Value::ts_vector(std::vector<std::uint8_t>{0, 1, 0})},
                   fails("invalid value: truncated tsvector header")},
        StringCase{"length tsvector entries",
                   "LENGTH",
                   {Value::ts_vector(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 1, 0, 'a', 0, 0})},
                   integer(1)},
        StringCase{"substr from 2", "SUBSTR", {text("hello"), integer(2)}, text("ello")},
        StringCase{"substr from 0", "SUBSTR", {text("hello"), integer(0)}, text("hello")},
        StringCase{"substr 0 3", "SUBSTR", {text("hello"), integer(0), integer(3)}, text("he")},
        StringCase{"substr 0 1", "SUBSTR", {text("hello"), integer(0), integer(1)}, text("")},
        StringCase{"substr minus 3", "SUBSTR", {text("hello"), integer(-3)}, text("llo")},
        StringCase{
            "substr minus 7 4", "SUBSTR", {text("hello"), integer(-7), integer(4)}, text("he")},
        StringCase{
            "substr minus 2 5", "SUBSTR", {text("hello"), integer(-2), integer(5)}, text("lo")},
        StringCase{
            "substr 4 minus 2", "SUBSTR", {text("hello"), integer(4), integer(-2)}, text("el")},
        StringCase{
            "substr 3 minus 5", "SUBSTR", {text("hello"), integer(3), integer(-5)}, text("he")},
        StringCase{"substr smallest length",
                   "SUBSTR",
                   {text("hello"), integer(3), integer(kMinInt)},
                   text("he")},
        StringCase{"substr past end", "SUBSTR", {text("hello"), integer(9)}, text("")},
        StringCase{
            "substr multibyte", "SUBSTR", {text("héllo"), integer(2), integer(1)}, text("é")},
        StringCase{"substring same rules",
                   "SUBSTRING",
                   {text("hello"), integer(2), integer(2)},
                   text("el")},
        StringCase{"substr real start",
                   "SUBSTR",
                   {text("hello"), real(2.0)},
                   fails("type mismatch: expected INTEGER, got REAL")},
        StringCase{"substr text length",
                   "SUBSTR",
                   {text("hello"), integer(1), text("2")},
                   fails("type mismatch: expected INTEGER, got TEXT")},
        StringCase{"substr null start", "SUBSTR", {text("hello"), kNull}, kNull},
        StringCase{"substr blob gives blob",
                   "SUBSTR",
                   {blob({1, 2, 3, 4}), integer(2), integer(2)},
                   blob({2, 3})},
        StringCase{"substr one arg",
                   "SUBSTR",
                   {text("a")},
                   fails("invalid value: SUBSTR requires 2 or 3 arguments")},
        StringCase{"concat none", "CONCAT", {}, text("")},
        StringCase{"concat only null", "CONCAT", {kNull}, text("")},
        StringCase{"concat skips null", "CONCAT", {text("a"), kNull, text("b")}, text("ab")},
        StringCase{"replace empty pattern null replacement",
                   "REPLACE",
                   {text("abc"), text(""), kNull},
                   text("abc")},
        StringCase{"replace null replacement", "REPLACE", {text("abc"), text("b"), kNull}, kNull},
        StringCase{
            "replace non overlapping", "REPLACE", {text("aaa"), text("aa"), text("b")}, text("ba")},
        StringCase{"replace single bytes",
                   "REPLACE",
                   {text("a-b-c"), text("-"), text("+")},
                   text("a+b+c")},
        StringCase{"replace null pattern", "REPLACE", {text("abc"), kNull, text("x")}, kNull},
        StringCase{"hex ascii", "HEX", {text("A")}, text("41")},
        StringCase{"hex multibyte", "HEX", {text("é")}, text("C3A9")},
        StringCase{"hex empty", "HEX", {text("")}, text("")},
        StringCase{"hex blob leading zero", "HEX", {blob({0x0A, 0xFF})}, text("0AFF")},
        StringCase{"typeof null", "TYPEOF", {kNull}, text("null")},
        StringCase{"typeof real", "TYPEOF", {real(1.0)}, text("real")},
        StringCase{"typeof tsvector", "TYPEOF", {Value::ts_vector({})}, text("tsvector")},
        StringCase{"typeof two args",
                   "TYPEOF",
                   {kNull, kNull},
                   fails("invalid value: TYPEOF requires 1 argument(s), got 2")}),
    testing::case_label<StringCase>);

// UTF-8 continuation bytes must not be counted, wherever a character falls relative to a step. The
// string has 21 bytes, so two full steps leave five bytes over and the tail is covered as well.
// The first three-byte character occupies bytes 14 to 16, counting from 0, and so crosses the
// boundary at 16.
TEST(TextHelpers, CountCharsCountsLeadBytesAcrossWordBoundaries) {
  // Multi-byte characters straddling the eight-byte steps.
  const std::string s =
      "aaaaaaé"
      "ééé"
      "€€"
      "x";
  // The terms follow the pieces of the literal: six letters and one accented character, three
  // accented, two euro signs and one letter, 13 in all.
  EXPECT_EQ(count_chars(s), 7u + 3u + 2u + 1u);
}

}  // namespace string_functions_test
}  // namespace
}  // namespace keldorn::sql

/*
 * Calls the JSON table functions by name and compares the column names and each cell, or the error
 * message, with a table of cases. One test body, GivesTheRows, serves two tables: one for ordinary
 * arguments, and one for JSONB bytes that are partly damaged, which shows how much of an argument
 * a function reads. Two further tests cover a cancel flag set before the call and the recognition
 * of function names. The cases mix JSON and JSONB arguments on purpose, because the function and
 * not its argument decides the type of the cells.
 */
#include "keldorn-sql/json/json_set_returning.h"

#include <gtest/gtest.h>

#include "keldorn-sql/eval/functions/tests/function_case.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace json_set_returning_test {

using testing::fails;
using testing::json;
using testing::jsonb;
using testing::text;

struct SetCase {
  std::string label;
  // Spelled as a caller might write it, in mixed case too; the error messages repeat this
  // spelling.
  std::string name;
  std::vector<Value> args;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  std::string error = {};  // empty when rows are expected
};

class JsonSetReturningTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(JsonSetReturningTest, GivesTheRows) {
  const SetCase& c = GetParam();
  auto got = eval_json_table_function(c.name, c.args, nullptr);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    // An error case ends here, so its columns and rows are not looked at and are left empty in the
    // tables.
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->columns, c.columns);
  // The row count, and below it the cell count of each row, must stop the test on a mismatch,
  // because the loops index both sides by the expected sizes.
  ASSERT_EQ(got->rows.size(), c.rows.size());
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    ASSERT_EQ(got->rows[r].size(), c.rows[r].size()) << "row " << r;
    for (std::size_t i = 0; i < c.rows[r].size(); ++i) {
      EXPECT_TRUE(identical(got->rows[r][i], c.rows[r][i]))
          << "row " << r << " cell " << i << ": got " << value_debug(got->rows[r][i]) << ", want "
          << value_debug(c.rows[r][i]);
    }
  }
}

const std::vector<std::string> kKeyValue{"key", "value"};
const std::vector<std::string> kKey{"key"};
const std::vector<std::string> kValue{"value"};
// The keys are written out of order so that the expected rows a, b, n prove the sorting. The
// object is JSON and the array JSONB, so that functions are also tried on the type their name does
// not mention.
const Value kObject = json(R"({"b":[1],"a":"x","n":null})");
const Value kArray = jsonb(R"([2,"y",null,{"k":1}])");

// The name decides the cells: json_each gives JSON and jsonb_each gives JSONB, both from the same
// JSON object. The text forms take the quotes off a string and write other values as compact JSON,
// so a JSON null becomes the text null, not a SQL NULL. A SQL NULL argument is no error: it gives
// the column names and no rows. Names match in any case, yet the message for Json_Each keeps the
// caller's spelling. A TEXT argument is refused even when it holds valid JSON such as {}.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSetReturningTest,
    ::testing::Values(
        SetCase{"each json cells in key order",
                "json_each",
                {kObject},
                kKeyValue,
                {{text("a"), json(R"("x")")}, {text("b"), json("[1]")}, {text("n"), json("null")}}},
        SetCase{
            "jsonb each gives jsonb cells",
            "JSONB_EACH",
            {kObject},
            kKeyValue,
            {{text("a"), jsonb(R"("x")")}, {text("b"), jsonb("[1]")}, {text("n"), jsonb("null")}}},
        SetCase{"each text keeps the null text",
                "json_each_text",
                {kObject},
                kKeyValue,
                {{text("a"), text("x")}, {text("b"), text("[1]")}, {text("n"), text("null")}}},
        SetCase{"object keys",
                "jsonb_object_keys",
                {kObject},
                kKey,
                {{text("a")}, {text("b")}, {text("n")}}},
        SetCase{"elements json from jsonb",
                "json_array_elements",
                {kArray},
                kValue,
                {{json("2")}, {json(R"("y")")}, {json("null")}, {json(R"({"k":1})")}}},
        SetCase{"elements text",
                "JSONB_ARRAY_ELEMENTS_TEXT",
                {kArray},
                kValue,
                {{text("2")}, {text("y")}, {text("null")}, {text(R"({"k":1})")}}},
        SetCase{"empty array", "jsonb_array_elements", {jsonb("[]")}, kValue, {}},
        SetCase{"null argument gives the columns", "JSON_EACH", {Value::null()}, kKeyValue, {}},
        SetCase{"object function on array",
                "Json_Each",
                {kArray},
                {},
                {},
                "invalid value: Json_Each requires JSON object"},
        SetCase{"array function on object",
                "json_array_elements_text",
                {kObject},
                {},
                {},
                "invalid value: json_array_elements_text requires JSON array"},
        SetCase{"scalar for keys",
                "json_object_keys",
                {json("1")},
                {},
                {},
                "invalid value: json_object_keys requires JSON object"},
        SetCase{"two arguments",
                "json_each",
                {kObject, kObject},
                {},
                {},
                "invalid value: json_each requires 1 argument"},
        SetCase{"text argument",
                "json_each",
                {text("{}")},
                {},
                {},
                "type mismatch: expected JSON or JSONB, got TEXT"},
        SetCase{"unknown name",
                "json_each_row",
                {kObject},
                {},
                {},
                "unsupported: set-returning function: json_each_row"}),
    testing::case_label<SetCase>);

// Wraps bytes written by hand, so that a case can hold JSONB which parsing JSON text would not
// produce. With the damaged member below, jsonb_object_keys still returns a and b, whereas
// json_each fails because it has to turn the value of a into a JSON cell.
Value raw_jsonb(std::vector<std::uint8_t> bytes) {
  return Value::jsonb(bytes);
}

// {"a": <an array holding the invalid byte 0x80>, "b": null}
const Value kDamagedMember = raw_jsonb({0x77, 0x51, 0x61, 0x61, 0x80, 0x51, 0x62, 0x00});

// A JSONB argument is read from its headers: the keys need no value decoded, a JSON
// cell decodes its own node only, and the document's frame is still checked.
INSTANTIATE_TEST_SUITE_P(InPlace, JsonSetReturningTest,
                         ::testing::Values(SetCase{"keys skip the values",
                                                   "jsonb_object_keys",
                                                   {kDamagedMember},
                                                   kKey,
                                                   {{text("a")}, {text("b")}}},
                                           SetCase{"json cell decodes its node",
                                                   "json_each",
                                                   {kDamagedMember},
                                                   {},
                                                   {},
                                                   "invalid value: invalid JSONB type tag"},
                                           SetCase{"trailing bytes",
                                                   "jsonb_array_elements",
                                                   {raw_jsonb({0x60, 0x00})},
                                                   {},
                                                   {},
                                                   "invalid value: trailing bytes in JSONB"},
                                           SetCase{"key that is not a string",
                                                   "jsonb_each_text",
                                                   {raw_jsonb({0x72, 0x00, 0x00})},
                                                   {},
                                                   {},
                                                   "invalid value: JSONB object key not string"},
                                           SetCase{"text cells from jsonb",
                                                   "jsonb_each_text",
                                                   {jsonb(R"({"s":"a\"b","n":[1,{"x":null}]})")},
                                                   kKeyValue,
                                                   {{text("n"), text(R"([1,{"x":null}])")},
                                                    {text("s"), text("a\"b")}}}),
                         testing::case_label<SetCase>);

// A set flag stops the call before its argument is read.
TEST(JsonSetReturningCancel, SetFlagDropsTheRows) {
  buffer::CancelFlag flag{1};
  // The argument is a valid array that would give three rows, so the flag is the one reason for
  // the call to fail.
  const std::vector<Value> args{jsonb("[1,2,3]")};
  auto got = eval_json_table_function("json_array_elements", args, &flag);
  ASSERT_FALSE(got.has_value());
  // Compares with the message of interrupted_error and not with a literal, so the test holds if
  // the wording changes.
  EXPECT_EQ(got.error().message(), interrupted_error().message());
}

TEST(JsonSetReturning, RecognisesNamesInAnyCase) {
  // The whole name has to match, apart from case. A known name with an extra underscore,
  // json_each_, is refused, and so is jsonb_populate_record, although it starts like the others.
  EXPECT_TRUE(is_json_set_returning_function("JsonB_Array_Elements_Text"));
  EXPECT_TRUE(is_json_set_returning_function("json_object_keys"));
  EXPECT_FALSE(is_json_set_returning_function("jsonb_populate_record"));
  EXPECT_FALSE(is_json_set_returning_function("json_each_"));
}

}  // namespace json_set_returning_test
}  // namespace
}  // namespace keldorn::sql

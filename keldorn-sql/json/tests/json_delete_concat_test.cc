/*
 * Tests deleting from JSON documents and concatenating them. Table rows name an operation, two
 * operands and the expected text; `shown` turns either a value or an error into one string, so
 * both kinds of outcome share a single comparison. Two more tests pass a cancellation flag, one
 * already set and one clear.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/json/json_concat.h"
#include "keldorn-sql/json/json_delete.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

// EXPECT is used because ASSERT needs a function returning void; a bad literal is reported and
// null stands in for it.
Value jsonb(std::string_view text) {
  auto v = parse_jsonb_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value::null());
}

// The compact text of a JSON or JSONB result, prefixed with its kind.
std::string shown(const SqlResult<Value>& r) {
  // Failures become text too, so a row can expect an error message just as it expects a document.
  if (!r) return "error: " + r.error().message();
  CancellationPoll poll;
  auto tree = value_to_json(*r, poll);
  if (!tree) return "error: " + tree.error().message();
  // Rendering from the tree drops the input's spacing, which is why {"a":1, "b":2} without b is
  // expected as {"a":1}.
  auto text = json_to_value(*tree, DataType::of(ValueTag::Json));
  if (!text) return "error: " + text.error().message();
  // The prefix comes from the operator's own result, since the rendered text is JSON in both
  // cases.
  return std::string(r->tag() == ValueTag::Jsonb ? "jsonb " : "json ") +
         std::string(text->as_text());
}

// `concat` picks json_concat when true and json_delete when false; `want` is compared with the
// output of `shown`, prefix included.
struct OperatorCase {
  std::string label;
  bool concat;
  Value left;
  Value right;
  std::string want;
};

class JsonDeleteConcatTest : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(JsonDeleteConcatTest, GivesTheListedDocument) {
  const OperatorCase& c = GetParam();
  // The null flag runs the operators without cancellation.
  auto got =
      c.concat ? json_concat(c.left, c.right, nullptr) : json_delete(c.left, c.right, nullptr);
  EXPECT_EQ(shown(got), c.want);
}

// Labels hold spaces, which GoogleTest does not allow in names, so "delete key" becomes
// delete_key. Labels that differ only in such characters would collide.
std::string name_of(const ::testing::TestParamInfo<OperatorCase>& info) {
  std::string out;
  for (char ch : info.param.label) out.push_back(base::is_ascii_alnum(ch) ? ch : '_');
  return out;
}

// Deleting by text removes every equal string element, so both "a" entries go. Negative indexes
// count from the end: in three elements -1 means index 2, while -4 gives -1 and, like 5, changes
// nothing. When objects are merged the right side wins, so b becomes 3. Other pairs are joined as
// arrays, with a non-array operand taken as one element. The result is JSONB if either side is,
// and JSON only if both are.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDeleteConcatTest,
    ::testing::Values(
        OperatorCase{"delete string elements", false, jsonb(R"(["a","b","a"])"), Value::text("a"),
                     R"(jsonb ["b"])"},
        OperatorCase{"delete index", false, jsonb("[1,2,3]"), Value::integer(1), "jsonb [1,3]"},
        OperatorCase{"delete negative index", false, jsonb("[1,2,3]"), Value::integer(-1),
                     "jsonb [1,2]"},
        OperatorCase{"delete index outside", false, jsonb("[1,2,3]"), Value::integer(5),
                     "jsonb [1,2,3]"},
        OperatorCase{"delete index far before", false, jsonb("[1,2,3]"), Value::integer(-4),
                     "jsonb [1,2,3]"},
        OperatorCase{"delete key", false, jsonb(R"({"a":1,"b":2})"), Value::text("a"),
                     R"(jsonb {"b":2})"},
        OperatorCase{"delete absent key", false, jsonb(R"({"a":1,"b":2})"), Value::text("z"),
                     R"(jsonb {"a":1,"b":2})"},
        OperatorCase{"delete object with integer", false, jsonb(R"({"a":1})"), Value::integer(0),
                     R"(jsonb {"a":1})"},
        OperatorCase{"delete from scalar", false, jsonb(R"("x")"), Value::text("x"),
                     R"(jsonb "x")"},
        OperatorCase{"delete keeps json kind", false, Value::json(R"({"a":1, "b":2})"),
                     Value::text("b"), R"(json {"a":1})"},
        OperatorCase{"delete from text", false, Value::text("[1]"), Value::integer(0),
                     "error: type mismatch: expected JSON or JSONB, got TEXT"},
        OperatorCase{"merge objects", true, jsonb(R"({"a":1,"b":2})"), jsonb(R"({"b":3,"c":4})"),
                     R"(jsonb {"a":1,"b":3,"c":4})"},
        OperatorCase{"join arrays", true, jsonb("[1,2]"), jsonb("[3]"), "jsonb [1,2,3]"},
        OperatorCase{"array then object", true, jsonb("[1]"), jsonb(R"({"a":1})"),
                     R"(jsonb [1,{"a":1}])"},
        OperatorCase{"object then array", true, jsonb(R"({"a":1})"), jsonb("[2]"),
                     R"(jsonb [{"a":1},2])"},
        OperatorCase{"two scalars", true, jsonb("1"), jsonb("2"), "jsonb [1,2]"},
        OperatorCase{"object then scalar", true, jsonb(R"({"a":1})"), jsonb("2"),
                     R"(jsonb [{"a":1},2])"},
        OperatorCase{"json with jsonb gives jsonb", true, Value::json("[1]"), jsonb("[2]"),
                     "jsonb [1,2]"},
        OperatorCase{"two json give json", true, Value::json("[1]"), Value::json("[2]"),
                     "json [1,2]"},
        OperatorCase{"text left", true, Value::text("a"), jsonb("[1]"),
                     "error: type mismatch: expected JSON or JSONB, got TEXT"},
        OperatorCase{"integer right", true, jsonb("[1]"), Value::integer(1),
                     "error: type mismatch: expected JSON or JSONB, got INTEGER"}),
    name_of);

// The flag is set before the calls, so documents of a single element must still notice it; work
// this small could otherwise finish without a poll.
TEST(JsonDeleteConcat, ASetFlagInterruptsEvenTinyDocuments) {
  std::atomic<std::uint8_t> flag{1};
  auto deleted = json_delete(jsonb("[1]"), Value::integer(0), &flag);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message(), interrupted_error().message());
  auto joined = json_concat(jsonb("[1]"), jsonb("[2]"), &flag);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message(), interrupted_error().message());
}

// The second string shares all 20,000 characters of the first and adds a y, so a comparison that
// looked only at a prefix would delete both. The flag stays clear, so the delete must complete,
// and the number 1 must survive a delete by text.
TEST(JsonDeleteConcat, LongStringElementsCompareInPiecesWithAFlag) {
  const std::string big(20000, 'x');
  const Value doc = jsonb("[\"" + big + "\",\"" + big + "y\",1]");
  std::atomic<std::uint8_t> flag{0};
  auto got = json_delete(doc, Value::text(big), &flag);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(shown(got), "jsonb [\"" + big + "y\",1]");
}

}  // namespace
}  // namespace keldorn::sql

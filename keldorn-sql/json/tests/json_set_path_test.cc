/*
 * Runs set_json_path on small documents and compares the whole document afterwards, so a change in
 * the wrong place shows up as well as a missing one. Each case parses its own document, which the
 * call changes in place, and the value written is the number 9 throughout. The table covers set
 * and insert for arrays, objects and paths that lead nowhere.
 */
#include "keldorn-sql/json/json_set_path.h"

#include <gtest/gtest.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

struct SetCase {
  std::string label;
  std::string document;
  JsonSimplePath path;
  bool insert;
  // Its meaning depends on insert: when setting, true allows a missing place to be created; when
  // inserting into an array, true puts the value after the indexed element and not before it.
  bool flag;
  std::string want;  // compact text, or the error message
  bool fails = false;
};

std::string test_name(const ::testing::TestParamInfo<SetCase>& info) {
  std::string out;
  // GoogleTest wants unique names of letters, digits and underscores. Labels that differ only in
  // punctuation would collide: "insert -1" and "insert +1" both give insert__1.
  for (char c : info.param.label) out.push_back(base::is_ascii_alnum(c) ? c : '_');
  return out;
}

class SetJsonPathTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetJsonPathTest, ChangesOnePlace) {
  const SetCase& c = GetParam();
  CancellationPoll poll(nullptr);
  auto document = parse_json_tree(c.document, poll);
  ASSERT_TRUE(document.has_value());
  auto result = set_json_path(*document, c.path, JsonTree::number("9"), c.insert, c.flag);
  if (c.fails) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.want);
    // Compares with the input text itself, so the document of a failing case must be written
    // compact and in key order.
    EXPECT_EQ(json_text(*document), c.document) << "a failed insert leaves the document";
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(json_text(*document), c.want);
  }
}

constexpr bool kSet = false;
constexpr bool kInsert = true;
const std::string kArr = "[1,2,3]";
const std::string kObj = R"({"a":1})";
JsonSimplePath at(std::int64_t i) {
  return {PathSegment{i}};
}
JsonSimplePath key(std::string k) {
  return {PathSegment{std::move(k)}};
}

// Places outside the array are clamped to the nearest end, not padded: index 10 of three elements
// appends and -4 goes to the front, though a set does so only with create. Insert at -1 means
// before the last element, giving [1,2,9,3], and with the flag after it, giving [1,2,3,9]. An
// existing key cannot be inserted over. A missing intermediate key, a scalar on the way, an empty
// path or a segment of the wrong kind leaves the document as it was and is still a success.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetJsonPathTest,
    ::testing::Values(
        SetCase{"set 1", kArr, at(1), kSet, false, "[1,9,3]"},
        SetCase{"set -1", kArr, at(-1), kSet, false, "[1,2,9]"},
        SetCase{"set -3", kArr, at(-3), kSet, false, "[9,2,3]"},
        SetCase{"set 3 create", kArr, at(3), kSet, true, "[1,2,3,9]"},
        SetCase{"set 10 create", kArr, at(10), kSet, true, "[1,2,3,9]"},
        SetCase{"set 3 no create", kArr, at(3), kSet, false, kArr},
        SetCase{"set -4 create", kArr, at(-4), kSet, true, "[9,1,2,3]"},
        SetCase{"set -4 no create", kArr, at(-4), kSet, false, kArr},
        SetCase{"insert 1", kArr, at(1), kInsert, false, "[1,9,2,3]"},
        SetCase{"insert 1 after", kArr, at(1), kInsert, true, "[1,2,9,3]"},
        SetCase{"insert -1", kArr, at(-1), kInsert, false, "[1,2,9,3]"},
        SetCase{"insert -1 after", kArr, at(-1), kInsert, true, "[1,2,3,9]"},
        SetCase{"insert 0", kArr, at(0), kInsert, false, "[9,1,2,3]"},
        SetCase{"insert 10", kArr, at(10), kInsert, false, "[1,2,3,9]"},
        SetCase{"insert 10 after", kArr, at(10), kInsert, true, "[1,2,3,9]"},
        SetCase{"insert -10", kArr, at(-10), kInsert, false, "[9,1,2,3]"},
        SetCase{"set key", kObj, key("a"), kSet, false, R"({"a":9})"},
        SetCase{"set new key create", kObj, key("b"), kSet, true, R"({"a":1,"b":9})"},
        SetCase{"set new key no create", kObj, key("b"), kSet, false, kObj},
        SetCase{"set new key sorts", R"({"b":1})", key("a"), kSet, true, R"({"a":9,"b":1})"},
        SetCase{
            "missing intermediate", kObj, {PathSegment{"b"}, PathSegment{"c"}}, kSet, true, kObj},
        SetCase{"insert over key", kObj, key("a"), kInsert, false,
                "invalid value: cannot replace existing key; jsonb_set replaces a key's value",
                true},
        SetCase{"insert new key", kObj, key("b"), kInsert, false, R"({"a":1,"b":9})"},
        SetCase{"insert new key after", kObj, key("b"), kInsert, true, R"({"a":1,"b":9})"},
        SetCase{"index under object", R"({"0":1})", at(0), kSet, true, R"({"0":1})"},
        SetCase{"key under array", kArr, key("0"), kSet, true, kArr},
        SetCase{"through scalar",
                "[1]",
                {PathSegment{std::int64_t{0}}, PathSegment{"a"}},
                kSet,
                true,
                "[1]"},
        SetCase{"empty path", kArr, {}, kSet, true, kArr},
        SetCase{"nested",
                R"({"a":[{"b":1}]})",
                {PathSegment{"a"}, PathSegment{std::int64_t{-1}}, PathSegment{"b"}},
                kSet,
                false,
                R"({"a":[{"b":9}]})"}),
    test_name);

}  // namespace
}  // namespace keldorn::sql

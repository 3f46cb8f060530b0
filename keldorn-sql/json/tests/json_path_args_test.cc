/*
 * Checks how a SQL argument becomes a JSON path, and how paths, indexes and keys then find a node
 * in JSONB bytes or in a parsed tree. The path table runs each argument through json_path_arg and
 * compares one string, made by show, that holds either the segments or the error message. The
 * later tests look nodes up in small documents, where a missing node is an empty optional or a
 * null pointer and not an error.
 */
#include "keldorn-sql/json/json_path_args.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/json/json_lookup.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::sql {
namespace {

// A path as text: k:key, i:index, * for the wildcard, each followed by "|".
std::string show(const SqlResult<JsonSimplePath>& r) {
  // An error comes back as its bare message, so one expected string serves both outcomes. A path
  // without segments gives an empty string.
  if (!r) return r.error().message();
  std::string out;
  for (const PathSegment& s : *r) {
    if (const auto* k = std::get_if<std::string>(&s)) {
      out += "k:" + *k + "|";
    } else if (const auto* i = std::get_if<std::int64_t>(&s)) {
      out += "i:" + std::to_string(*i) + "|";
    } else {
      out += "*|";
    }
  }
  return out;
}

struct PathCase {
  const char* name;
  Value argument;
  // Segments as show writes them, or the error message when the argument must be refused.
  std::string path;
};

class JsonPathArg : public ::testing::TestWithParam<PathCase> {};

TEST_P(JsonPathArg, ReadsSegments) {
  CancellationPoll none;
  EXPECT_EQ(show(json_path_arg(GetParam().argument, none)), GetParam().path);
}

// The first character picks the form: "$" starts a dollar path, "{" a brace list, and other text
// is one key, so " $.a" stays whole. Dollar paths drop empty names ("$..a" gives a), while "{a,}"
// keeps an empty last key. Quotes come off before the integer test in braces, so {"1"} is index 1.
// In "$[...]" a number that is no int64, such as 1.5 or twenty nines, becomes a key, but 1.5 in a
// JSON array is an error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, JsonPathArg,
    ::testing::Values(
        PathCase{"DollarPath", Value::text("$.a[0].b"), "k:a|i:0|k:b|"},
        PathCase{"DollarOnly", Value::text("$"), ""},
        PathCase{"TrailingDot", Value::text("$.a."), "k:a|"},
        PathCase{"DoubleDot", Value::text("$..a"), "k:a|"},
        PathCase{"QuotedBracketKey", Value::text("$[\"x.y\"]"), "k:x.y|"},
        PathCase{"SingleQuotedKey", Value::text("$['a b']"), "k:a b|"},
        PathCase{"NegativeIndex", Value::text("$[-1]"), "i:-1|"},
        PathCase{"PlusIndex", Value::text("$[+2]"), "i:2|"},
        PathCase{"Wildcard", Value::text("$[ * ]"), "*|"},
        PathCase{"FractionIsKey", Value::text("$[1.5]"), "k:1.5|"},
        PathCase{"HugeIndexIsKey", Value::text("$[99999999999999999999]"),
                 "k:99999999999999999999|"},
        PathCase{"Unterminated", Value::text("$.a[0"), "invalid value: unterminated index"},
        PathCase{"EmptyBraces", Value::text("{}"), ""},
        PathCase{"TrailingComma", Value::text("{a,}"), "k:a|k:|"},
        PathCase{"BraceTrimAndQuotes", Value::text("{ a , \"b\" }"), "k:a|k:b|"},
        PathCase{"BraceQuotedNumber", Value::text("{\"1\"}"), "i:1|"},
        PathCase{"BraceMixed", Value::text("{a,\"b c\",-1}"), "k:a|k:b c|i:-1|"},
        PathCase{"PlainKey", Value::text("a.b"), "k:a.b|"},
        PathCase{"LeadingSpaceIsKey", Value::text(" $.a"), "k: $.a|"},
        PathCase{"EmptyText", Value::text(""), "k:|"},
        PathCase{"Integer", Value::integer(3), "i:3|"},
        PathCase{"JsonArray", Value::json("[\"a\",-1]"), "k:a|i:-1|"},
        PathCase{"JsonFraction", Value::json("[\"a\",1.5]"),
                 "invalid value: path index out of range"},
        PathCase{"JsonNull", Value::json("[null]"),
                 "invalid value: path segments must be strings or integers"},
        PathCase{"JsonObject", Value::json("{\"a\":1}"),
                 "invalid value: path must be a JSON array"},
        PathCase{"Real", Value::real(1.5), "type mismatch: expected TEXT or path array, got REAL"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(PathTextArg, TextAndJsonOnly) {
  // A JSON string is passed on as its raw text, quotes included, and is not decoded first.
  EXPECT_EQ(*path_text_arg(Value::json("\"$.a\"")), "\"$.a\"");
  EXPECT_EQ(*path_text_arg(Value::text("$.a")), "$.a");
  auto jsonb = parse_jsonb_text("\"$.a\"");
  EXPECT_EQ(path_text_arg(*jsonb).error().message(),
            "type mismatch: expected TEXT path, got JSONB");
}

TEST(JsonbLookups, ElementsAndFields) {
  auto arr = parse_jsonb_text("[10,20,30]");
  auto node_text = [](const std::optional<JsonbBytes>& n) {
    if (!n) return std::string("none");
    CancellationPoll none;
    auto v = Value::jsonb(*n);
    return json_text(*value_to_json(v, none));
  };
  // Negative indexes count from the end: with three elements, -1 means 3 - 1 = 2 and finds 30,
  // while -4 gives -1 and finds nothing.
  for (auto [index, expected] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "10"}, {-1, "30"}, {-3, "10"}, {3, "none"}, {-4, "none"}}) {
    EXPECT_EQ(node_text(*jsonb_array_element(arr->bytes(), index)), expected) << index;
  }
  auto obj = parse_jsonb_text("{\"a\":1,\"b\":2}");
  EXPECT_EQ(node_text(*jsonb_array_element(obj->bytes(), 0)), "none");
  EXPECT_EQ(node_text(*jsonb_object_field(obj->bytes(), "b")), "2");
  EXPECT_EQ(node_text(*jsonb_object_field(obj->bytes(), "B")), "none");
}

TEST(JsonTreePaths, LenientGetAndStrictWalk) {
  JsonTree t = *read_json_tree("{\"a\":[5,6]}");
  // The index is a string on purpose. json_tree_get_path reads "-1" as an index once it meets an
  // array, whereas json_tree_walk_path finds nothing for "1" there and needs an int64 segment.
  JsonSimplePath to_last{std::string("a"), std::string("-1")};
  ASSERT_NE(json_tree_get_path(t, to_last), nullptr);
  EXPECT_EQ(json_text(*json_tree_get_path(t, to_last)), "6");
  EXPECT_EQ(json_tree_get_path(t, {std::string("a"), std::string("x")}), nullptr);
  EXPECT_EQ(json_tree_walk_path(t, {std::string("a"), std::string("1")}), nullptr);
  ASSERT_NE(json_tree_walk_path(t, {std::string("a"), std::int64_t{1}}), nullptr);
  // Compares addresses: the lookup must return the node inside t, not a copy.
  EXPECT_EQ(json_tree_get(t, Value::text("a")), t.find("a"));
  EXPECT_EQ(json_tree_get(t, Value::integer(0)), nullptr);
}

}  // namespace
}  // namespace keldorn::sql

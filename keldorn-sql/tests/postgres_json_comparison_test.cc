// JSON expressions whose results the engine and PostgreSQL 15 must agree on, run side by
// side: the engine evaluates each expression, a throw-away PostgreSQL cluster the same
// text, and the results are compared as parsed JSON values (numbers as doubles, object
// members by key, so PostgreSQL's own key order and spacing do not matter), texts and
// booleans exactly. The cases are generated from small tables of documents, accessors,
// paths and values.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/tests/postgres_results.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace postgres_json_comparison_test {

// Each document is pasted unescaped between single quotes, so none may contain one. The first
// character decides whether it counts as a scalar below, so leading spaces are not allowed either.
const std::vector<std::string> kDocuments = {
    R"({"a":{"b":[1,2,3]},"c":"x","d":null,"e":[{"f":true},{"f":false}]})",
    R"([1,"two",[3,4],{"five":5},null])",
    R"({"k":"v\"q","n":1.5,"z":-0,"arr":[],"obj":{}})",
    R"({"longer key":1,"b":2,"aa":3,"a":{"a":{"a":"deep"}}})",
    R"([[["x"]],{"a":[null,{"b":"y"}]}])",
    R"("just a string")",
    R"(12.25)",
    R"({})",
};

// Each accessor runs on every document as json and as jsonb, so many select nothing and test the
// NULL result. On the first document '{e,1,f}' reaches false and '{a,b,2}' reaches 3; on the
// second '{3,five}' reaches 5.
const std::vector<std::string> kAccessors = {
    "-> 'a'",        "-> 'c'",        "-> 0",         "-> 1",          "-> -1",
    "-> 'missing'",  "->> 'c'",       "->> 'k'",      "->> 0",         "->> 1",
    "->> 3",         "#> '{a,b}'",    "#> '{e,1,f}'", "#>> '{a,b,2}'", "#> '{1}'",
    "#>> '{a,a,a}'", "#> '{3,five}'", "-> 'n'",       "->> 'n'",       "#> '{}'",
};

// The position of a case in the returned list is also the number under which PostgreSQL's answer
// is looked up. The tables as they stand give 495 cases.
std::vector<std::string> generated_cases() {
  std::vector<std::string> cases;
  for (const std::string& doc : kDocuments) {
    for (const char* kind : {"json", "jsonb"}) {
      for (const std::string& accessor : kAccessors) {
        // PostgreSQL's jsonb reads a scalar document as a one-element array for index
        // 0 and -1; here a scalar in the way selects nothing.
        const bool scalar = doc[0] != '{' && doc[0] != '[';
        // The accessors are compared by exact spelling, so a new one that reads the first or last
        // element, such as "->> -1", has to be added here too.
        const bool first_or_last = accessor == "-> 0" || accessor == "-> -1" || accessor == "->> 0";
        // This drops six cases, three accessors on each of the two scalar documents. Their json
        // forms stay in.
        if (scalar && first_or_last && std::string_view(kind) == "jsonb") continue;
        cases.push_back(fmt::format("'{}'::{} {}", doc, kind, accessor));
      }
      // The kind is pasted into the function name as well as the cast, giving
      // jsonb_typeof('...'::jsonb) for jsonb.
      cases.push_back(fmt::format("{}_typeof('{}'::{})", kind, doc, kind));
      cases.push_back(fmt::format("{}_strip_nulls('{}'::{})", kind, doc, kind));
      cases.push_back(fmt::format("to_{}('{}'::{})", kind, doc, kind));
    }
    // A text result that starts with a bracket is compared as a JSON value, so the line breaks and
    // indentation of jsonb_pretty are not checked for objects and arrays.
    cases.push_back(fmt::format("jsonb_pretty('{}'::jsonb)", doc));
    cases.push_back(fmt::format("'{}'::jsonb = '{}'::jsonb", doc, doc));
    // The doubled braces are fmt's escape and print as '{}'. An empty object is contained in any
    // object, but not in an array or a scalar.
    cases.push_back(fmt::format("'{}'::jsonb @> '{{}}'::jsonb", doc));
  }
  for (const char* doc : {R"({"a":{"b":[1,2,3]},"c":"x"})", R"({"a":1,"b":{"c":2}})"}) {
    for (const char* key : {"a", "c", "zz"}) {
      cases.push_back(fmt::format("jsonb_extract_path('{}'::jsonb, 'a', 'b')", doc));
      cases.push_back(fmt::format("json_extract_path_text('{}'::json, '{}')", doc, key));
      cases.push_back(fmt::format("jsonb_extract_path_text('{}'::jsonb, '{}')", doc, key));
      cases.push_back(fmt::format("'{}'::jsonb ? '{}'", doc, key));
      // The key "zz" is in neither document, so the removal must leave the document unchanged.
      cases.push_back(fmt::format("'{}'::jsonb - '{}'", doc, key));
    }
  }
  for (const char* arr : {"[]", "[1,[2,3]]", R"([null,{"a":1},"s",4.5])"}) {
    cases.push_back(fmt::format("jsonb_array_length('{}'::jsonb)", arr));
    cases.push_back(fmt::format("json_array_length('{}'::json)", arr));
    cases.push_back(fmt::format("'{}'::jsonb || '[\"tail\"]'::jsonb", arr));
    cases.push_back(fmt::format("'{}'::jsonb - 0", arr));
    // A negative index counts from the end: [1,[2,3]] becomes [1]. On the empty array there is
    // nothing to remove.
    cases.push_back(fmt::format("'{}'::jsonb - -1", arr));
  }
  // Containment ignores order and repeats, so [1,2] contains [2,1,1]. An array contains a bare
  // scalar only at the top level, so {"a":[1]} does not contain {"a":1}.
  const char* containment[][2] = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[2]})"},
      {R"({"a":1})", R"({"a":1,"b":2})"},
      {R"([1,2,[3]])", R"([[3]])"},
      {R"([1,2])", R"([2,1,1])"},
      {R"({"a":{"b":1}})", R"({"a":{}})"},
      {R"("x")", R"("x")"},
      {R"([{"a":1},{"b":2}])", R"([{"b":2}])"},
      {R"({"a":[1]})", R"({"a":1})"},
  };
  for (const auto& [left, right] : containment) {
    cases.push_back(fmt::format("'{}'::jsonb @> '{}'::jsonb", left, right));
    cases.push_back(fmt::format("'{}'::jsonb <@ '{}'::jsonb", left, right));
    cases.push_back(fmt::format("'{}'::jsonb || '{}'::jsonb", left, right));
  }
  // The paths cover replacing, adding and counting from the end. Index 9 lies past the end of
  // [0,1], so 7 is appended, giving [0,1,7]. The value null is a quoted JSON null, not an SQL
  // NULL.
  const char* sets[][3] = {
      {R"({"a":1,"b":[0,1]})", "{a}", "5"},     {R"({"a":1,"b":[0,1]})", "{b,1}", R"("x")"},
      {R"({"a":1,"b":[0,1]})", "{b,-1}", "[]"}, {R"({"a":1,"b":[0,1]})", "{c}", "true"},
      {R"({"a":1,"b":[0,1]})", "{b,9}", "7"},   {R"({"a":{"b":{}}})", "{a,b,c}", "null"},
  };
  for (const auto& [doc, path, value] : sets) {
    cases.push_back(fmt::format("jsonb_set('{}'::jsonb, '{}', '{}')", doc, path, value));
    // With false as the last argument a missing target is not created, so the paths {c}, {b,9} and
    // {a,b,c} must leave the document as it was.
    cases.push_back(fmt::format("jsonb_set('{}'::jsonb, '{}', '{}', false)", doc, path, value));
    cases.push_back(fmt::format("'{}'::jsonb #- '{}'", doc, path));
  }
  // The new element goes before the one named, or after it when the last argument is true. For
  // {b,0} and 9, [0,1] becomes [9,0,1] or [0,9,1].
  const char* inserts[][2] = {{"{b,0}", "9"}, {"{b,-1}", R"("end")"}, {"{b,5}", "1"}, {"{c}", "2"}};
  for (const auto& [path, value] : inserts) {
    const char* doc = R"({"a":1,"b":[0,1]})";
    cases.push_back(fmt::format("jsonb_insert('{}'::jsonb, '{}', '{}')", doc, path, value));
    cases.push_back(fmt::format("jsonb_insert('{}'::jsonb, '{}', '{}', true)", doc, path, value));
  }
  // These strings do not pass through fmt, so their braces stay single. The repeated key 'a' must
  // keep its last value, 2, and stripping nulls removes object members but leaves null array
  // elements.
  const char* builds[] = {
      "jsonb_build_array(1, 'two', true, NULL, 2.5)",
      "json_build_array()",
      "jsonb_build_array('{\"a\":1}'::jsonb, '[1]'::json)",
      "jsonb_build_object('a', 1, 'b', 'x', 'c', NULL)",
      "json_build_object('k', jsonb_build_array(1, 2), 'n', false)",
      "jsonb_build_object()",
      "jsonb_build_object('a', 1, 'a', 2)",
      "to_jsonb('text'::text)",
      "to_jsonb(42)",
      "to_jsonb(true)",
      "to_json('quote\"and\\back'::text)",
      "to_jsonb(-7.25)",
      "jsonb_strip_nulls('{\"a\":null,\"b\":[null,{\"c\":null}]}'::jsonb)",
      "json_strip_nulls('[{\"a\":null},null]'::json)",
  };
  for (const char* b : builds) cases.push_back(b);
  return cases;
}

// The engine's answer as text, NULL as "<null>".
std::string ours_as_text(const Value& v) {
  CancellationPoll poll(nullptr);
  switch (v.tag()) {
    case ValueTag::Null:
      // Only an SQL NULL gets this spelling. A JSON null keeps its Json or Jsonb tag and reads as
      // null, so the two cannot be mistaken for each other.
      return "<null>";
    case ValueTag::Json:
    case ValueTag::Text:
      return std::string(v.as_text());
    case ValueTag::Jsonb: {
      auto tree = value_to_json(v, poll);
      // The fallback text is not valid JSON, so same_result cannot parse it and the case fails
      // with this text in the message.
      return tree ? json_text(*tree) : "undecodable JSONB";
    }
    case ValueTag::Integer:
      return fmt::format("{}", v.as_integer());
    case ValueTag::Real:
      return fmt::format("{}", v.as_real());
    case ValueTag::Boolean:
      return v.as_boolean() ? "true" : "false";
    default:
      return "unexpected kind";
  }
}

// Numbers by their double values, to twelve digits.
bool same_double(const std::string& a, const std::string& b) {
  const double x = std::strtod(a.c_str(), nullptr);
  const double y = std::strtod(b.c_str(), nullptr);
  // The tolerance is relative above 1 and absolute below: near 12.25 it is about 1.2e-11, near 0
  // it is 1e-12. The equality test comes first, and it also lets -0 match 0.
  return x == y || std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(y));
}

// Texts compare exactly unless both are JSON documents (a JSON result, or a text that
// holds a container), which compare as values.
bool same_result(const Value& v, const std::string& ours, const std::string& theirs) {
  const bool json_kind = v.tag() == ValueTag::Json || v.tag() == ValueTag::Jsonb;
  const bool container = !ours.empty() && (ours[0] == '{' || ours[0] == '[');
  // SQL NULLs, booleans, numbers and plain texts take this branch. A text such as 12.25 from ->>
  // is compared letter by letter, while one that starts with a bracket is parsed below.
  if (v.is_null() || !(json_kind || (v.tag() == ValueTag::Text && container))) {
    if (v.tag() == ValueTag::Real) {
      // A Real result must give exactly the same double, without the tolerance that numbers inside
      // JSON get; only the spelling may differ, as in 1.5 and 1.50.
      return std::strtod(ours.c_str(), nullptr) == std::strtod(theirs.c_str(), nullptr);
    }
    return ours == theirs;
  }
  auto a = read_json_tree(ours);
  auto b = read_json_tree(theirs);
  // If either side does not parse, the results count as different.
  return a && b && keldorn::testing::same_json(*a, *b, same_double);
}

TEST(PostgresComparison, JsonExpressionsAgree) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<std::string> cases = generated_cases();
  // The floor catches a table or loop that has been emptied by mistake, which would otherwise let
  // the test pass on few cases.
  ASSERT_GE(cases.size(), 200u);
  std::vector<std::string> items;
  // The answers come back in hexadecimal and are decoded by unhex below, so line breaks inside a
  // result, as jsonb_pretty makes, do not disturb reading the output.
  for (const std::string& c : cases) items.push_back(keldorn::testing::hex_text_of(c));
  auto theirs = keldorn::testing::run_numbered_selects(*cluster, items);
  ASSERT_TRUE(theirs.has_value()) << theirs.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& c = cases[i];
    auto found = theirs->find(i);
    // Each case has to succeed on both sides, so an expression that is meant to fail does not
    // belong in the tables: a missing answer ends the test here.
    ASSERT_NE(found, theirs->end()) << "PostgreSQL refused: " << c;
    const std::string postgres = keldorn::testing::unhex(found->second);
    auto expr = parse_expression(c);
    ASSERT_TRUE(expr.has_value()) << c << ": " << expr.error().message();
    // The expression is evaluated as a constant, so cases may use literals and functions but no
    // columns.
    auto value = eval_const_expr(*expr, nullptr);
    ASSERT_TRUE(value.has_value()) << c << ": " << value.error().message();
    const std::string ours = ours_as_text(*value);
    // A mismatch does not stop the loop, so one run reports all the cases that differ.
    EXPECT_TRUE(same_result(*value, ours, postgres))
        << c << ": ours " << ours << ", PostgreSQL " << postgres;
  }
}

}  // namespace postgres_json_comparison_test
}  // namespace
}  // namespace keldorn::sql

// SQL/JSON path expressions whose results the engine and PostgreSQL 15 must agree on,
// run side by side: each path is evaluated over each generated document by
// jsonb_path_query_array (silent, so an error on either side gives []) and by the path
// predicates, and the results are compared as JSON values, numbers by their exact
// decimal values (or as doubles where the stored JSONB result kept a double). The paths
// stay where the two languages agree: no lax member access over an array holding non-
// objects, no .** (here it walks objects only), no comparison whose operand yields
// arrays (never unwrapped here), no keyvalue ids and no datetime texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/tests/postgres_results.h"
#include "sql-json-path/numeric/numeric.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace postgres_jsonpath_comparison_test {

// Documents of one shape with different values, so every path meets numbers, strings,
// nulls, empty and nested arrays.
std::vector<std::string> generated_documents() {
  std::vector<std::string> docs;
  const char* names[] = {"apple", "Banana", "cherry", "date", "abc"};
  for (int d = 0; d < 5; ++d) {
    std::string items;
    for (int i = 0; i <= d; ++i) {
      if (!items.empty()) items += ",";
      items += fmt::format(R"({{"price":{},"qty":{},"name":"{}","tags":["t{}","x"]}})",
                           (i * 7 + d * 3) % 23 + (i % 2 == 0 ? 0.5 : 0), (i + d) % 6,
                           names[(i + d) % 5], i);
    }
    docs.push_back(fmt::format(
        R"({{"n":{},"m":{},"s":"{}","z":null,"flag":{},"a":[{}],"items":[{}],"o":{{"p":{{"q":{}}}}}}})",
        d * 4 - 5, d == 0 ? "0" : fmt::format("{}.25", d), names[d], d % 2 == 0 ? "true" : "false",
        d == 0 ? "" : fmt::format("{},{},{}", d, d * 2, -d), items, d * 10));
  }
  return docs;
}

std::vector<std::string> generated_paths() {
  std::vector<std::string> paths = {
      "$",
      "$.n",
      "$.s",
      "$.z",
      "$.a",
      "$.a[*]",
      "$.a[0]",
      "$.a[last]",
      "$.a[1 to last]",
      "$.a[0, 0, last]",
      "$.a[-1]",
      "$.a[5]",
      "$.o.p.q",
      "$.o.*",
      "$.missing",
      "strict $.n",
      "$.items[*].price",
      "$.items[*].name",
      "$.items[0].tags[*]",
      "$.items[*].tags[1]",
      "$.items.size()",
      "$.a.size()",
      "$.n.type()",
      "$.s.type()",
      "$.z.type()",
      "$.items.type()",
      "$.flag.type()",
      "$.o.type()",
      "$.n.abs()",
      "$.m.floor()",
      "$.m.ceiling()",
      "$.n.double()",
      "$.m.abs()",
      "$.a[*].abs()",
      "$.items[*].price.floor()",
      "$.n + 1",
      "$.n - 2.5",
      "$.n * 3",
      "$.m * $.n",
      "$.n / 4",
      "$.m / 3",
      "$.n % 3",
      "-$.n",
      "+$.m",
      "-$.a[*]",
      "$.a[0] + $.a[last]",
      "$.items[0].price * $.items[0].qty",
      "$.o.p.q / 7",
      "$.n == 3",
      "$.n != 3",
      "$.n < 0",
      "$.n >= -1",
      "$.s == \"apple\"",
      "$.s < \"b\"",
      "$.z == null",
      "$.flag == true",
      "$.a[*] > 2",
      "$.a[*] == $.n",
      "exists($.items[2])",
      "exists($.nope)",
      "$.n > 0 && $.m > 1",
      "$.n > 0 || $.s starts with \"c\"",
      "!($.n > 0)",
      "($.s > 1) is unknown",
      "$.s starts with \"ap\"",
      "$.s like_regex \"^[a-c]\"",
      "$.s like_regex \"AN\" flag \"i\"",
  };
  const char* filters[] = {
      "@.price > 10",
      "@.price <= 7.5",
      "@.qty == 0",
      "@.qty != 2 && @.price < 20",
      "@.price > 10 || @.qty > 3",
      "!(@.qty > 2)",
      "@.name starts with \"a\"",
      "@.name like_regex \"an\"",
      "@.name like_regex \"^b\" flag \"i\"",
      "exists(@.tags[1])",
      "(@.name > 5) is unknown",
      "@.price > $.n",
  };
  for (const char* f : filters) {
    paths.push_back(fmt::format("$.items[*] ? ({})", f));
    paths.push_back(fmt::format("$.items[*] ? ({}).name", f));
    paths.push_back(fmt::format("$.items[*] ? ({}).price * 2", f));
  }
  for (const char* f : {"@ > 1", "@ < 0", "@ == 2", "@ % 2 == 0"}) {
    paths.push_back(fmt::format("$.a[*] ? ({})", f));
    paths.push_back(fmt::format("strict $.a[*] ? ({})", f));
  }
  return paths;
}

struct Case {
  std::string sql;
  bool json_result;
};

std::vector<Case> generated_cases() {
  std::vector<Case> cases;
  for (const std::string& doc : generated_documents()) {
    for (const std::string& path : generated_paths()) {
      cases.push_back(
          {fmt::format("jsonb_path_query_array('{}'::jsonb, '{}', '{{}}'::jsonb, true)", doc, path),
           true});
    }
    for (const char* pred : {"$.n > 0", "$.items[*] ? (@.price > 10)", "$.a[*] ? (@ > 3)"}) {
      cases.push_back({fmt::format("jsonb_path_exists('{}'::jsonb, '{}')", doc, pred), false});
      cases.push_back({fmt::format("'{}'::jsonb @? '{}'", doc, pred), false});
    }
    for (const char* pred : {"$.n > 0", "$.s starts with \"d\"", "exists($.items[3])"}) {
      cases.push_back({fmt::format("jsonb_path_match('{}'::jsonb, '{}')", doc, pred), false});
      cases.push_back({fmt::format("'{}'::jsonb @@ '{}'", doc, pred), false});
    }
    cases.push_back(
        {fmt::format("jsonb_path_query_first('{}'::jsonb, '$.items[*].price')", doc), true});
    cases.push_back(
        {fmt::format("jsonb_path_query_array('{}'::jsonb, '$.items[*] ? (@.price > $min)', "
                     "'{{\"min\": 9}}'::jsonb)",
                     doc),
         true});
  }
  return cases;
}

std::string ours_as_text(const Value& v) {
  CancellationPoll poll(nullptr);
  switch (v.tag()) {
    case ValueTag::Null:
      return "<null>";
    case ValueTag::Jsonb: {
      auto tree = value_to_json(v, poll);
      return tree ? json_text(*tree) : "undecodable JSONB";
    }
    case ValueTag::Boolean:
      return v.as_boolean() ? "true" : "false";
    default:
      return "unexpected kind";
  }
}

// Numbers by exact decimal value, or by double value where a stored JSONB number kept
// only a double's digits.
bool same_number(const std::string& a, const std::string& b) {
  auto x = json_path::parse_numeric(a);
  auto y = json_path::parse_numeric(b);
  if (x && y && json_path::compare_numeric(*x, *y) == 0) return true;
  return std::strtod(a.c_str(), nullptr) == std::strtod(b.c_str(), nullptr);
}

TEST(PostgresComparison, JsonPathExpressionsAgree) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<Case> cases = generated_cases();
  ASSERT_GE(cases.size(), 300u);
  std::vector<std::string> items;
  for (const Case& c : cases) items.push_back(keldorn::testing::hex_text_of(c.sql));
  auto theirs = keldorn::testing::run_numbered_selects(*cluster, items);
  ASSERT_TRUE(theirs.has_value()) << theirs.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& c = cases[i].sql;
    auto found = theirs->find(i);
    ASSERT_NE(found, theirs->end()) << "PostgreSQL refused: " << c;
    const std::string postgres = keldorn::testing::unhex(found->second);
    auto expr = parse_expression(c);
    ASSERT_TRUE(expr.has_value()) << c << ": " << expr.error().message();
    auto value = eval_const_expr(*expr, nullptr);
    ASSERT_TRUE(value.has_value()) << c << ": " << value.error().message();
    const std::string ours = ours_as_text(*value);
    bool same = ours == postgres;
    if (!same && cases[i].json_result) {
      auto a = read_json_tree(ours);
      auto b = read_json_tree(postgres);
      same = a && b && keldorn::testing::same_json(*a, *b, same_number);
    }
    EXPECT_TRUE(same) << c << ": ours " << ours << ", PostgreSQL " << postgres;
  }
}

}  // namespace postgres_jsonpath_comparison_test
}  // namespace
}  // namespace keldorn::sql

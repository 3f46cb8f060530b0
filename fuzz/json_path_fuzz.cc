// Feeds arbitrary bytes to the SQL/JSON path parser. Every text must give a tree or an
// error with a message, within a number of rule steps linear in its length; a tree
// must render, answer the session-zone test, parse again to the same tree, and
// evaluate over a small document in both modes to items or an error with a message. A
// crash, a leak, a mismatch or a step count beyond the bound is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree_builder.h"
#include "sql-json-path/eval/json_path_eval.h"
#include "sql-json-path/parser/path_parser.h"
#include "sql-json-path/syntax/path_tree_text.h"

namespace {

using namespace keldorn::json_path;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t steps = 0;
  auto path = parse_json_path(text, {nullptr, &steps});
  require(steps <= 64 * (size + 1));
  if (!path) {
    require(!path.error().text().empty());
    return 0;
  }
  std::string rendered = path_tree_text(*path);
  require(!rendered.empty());
  (void)json_path_uses_session_zone(*path);
  auto again = parse_json_path(text);
  require(again.has_value() && path_tree_text(*again) == rendered);
  static const keldorn::sql::JsonTree document = *keldorn::sql::read_json_tree(
      R"({"a":[1,"x",{"b":null,"c":[2.5,-3]}],"d":"2024-02-29T10:00:00+01:00"})");
  static const keldorn::sql::JsonTree vars = *keldorn::sql::read_json_tree(R"({"x":1,"s":"a"})");
  for (bool use_tz : {false, true}) {
    auto items = eval_json_path(*path, document, &vars, PathEvalOptions{false, use_tz, nullptr});
    require(items.has_value() || !items.error().message().empty());
  }
  return 0;
}

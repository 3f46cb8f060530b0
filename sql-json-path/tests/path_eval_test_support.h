// Runs a path over a JSON text and shows the outcome as one line: the items as a
// compact JSON array, or "error: " and the evaluation or parse message.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "sql-json-path/eval/json_path_eval.h"
#include "sql-json-path/parser/path_parser.h"

namespace keldorn::json_path {

struct EvalCase {
  std::string_view document;
  std::string_view path;
  std::string_view expected;
  bool first_only = false;
  bool use_tz = false;
  std::string_view vars = {};
};

inline std::string run_path(const EvalCase& c, const char* zone = nullptr,
                            std::int32_t statement_days = 19723) {
  auto doc = sql::read_json_tree(c.document);
  if (!doc) return "bad document";
  auto path = parse_json_path(c.path);
  if (!path) return "error: " + path.error().text();
  if (zone != nullptr) {
    auto handle = sql::find_named_zone(zone);
    if (!handle) return "no zone";
    path->zone = handle;
    path->statement_date = PathDate{statement_days};
  }
  std::optional<sql::JsonTree> vars;
  if (!c.vars.empty()) {
    auto v = sql::read_json_tree(c.vars);
    if (!v) return "bad vars";
    vars = std::move(*v);
  }
  auto r = eval_json_path(*path, *doc, vars ? &*vars : nullptr,
                          PathEvalOptions{c.first_only, c.use_tz, nullptr});
  if (!r) return "error: " + r.error().message();
  return sql::json_text(sql::JsonTree::array(std::move(*r)));
}

}  // namespace keldorn::json_path

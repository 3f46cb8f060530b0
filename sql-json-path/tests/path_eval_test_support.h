// Runs a path over a JSON text and shows the outcome as one line: the items as a
// compact JSON array, or "error: " and the evaluation or parse message. Every run also
// evaluates the document's JSONB bytes in place and, when that outcome differs from the
// one over the decoded bytes' tree, shows both instead.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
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
  const PathEvalOptions options{c.first_only, c.use_tz, nullptr};
  const sql::JsonTree* vars_tree = vars ? &*vars : nullptr;
  auto shown = [](PathResult<std::vector<sql::JsonTree>> r) {
    if (!r) return "error: " + r.error().message();
    return sql::json_text(sql::JsonTree::array(std::move(*r)));
  };
  std::string outcome = shown(eval_json_path(*path, *doc, vars_tree, options));
  std::vector<std::uint8_t> bytes;
  if (!sql::encode_jsonb(*doc, bytes)) return outcome;  // a number JSONB cannot hold
  auto decoded = sql::decode_jsonb(bytes);
  sql::CancellationPoll poll;
  auto order = sql::check_jsonb(bytes, poll);
  if (!decoded || !order || *order != sql::JsonbKeyOrder::Canonical) return "bad JSONB";
  std::string over_decoded = shown(eval_json_path(*path, *decoded, vars_tree, options));
  auto items = eval_json_path_items(*path, sql::JsonbBytes(bytes), vars_tree, options);
  std::string in_place;
  if (!items) {
    in_place = "error: " + items.error().message();
  } else {
    std::vector<sql::JsonTree> trees;
    for (const PathItem& item : *items) {
      auto tree = path_item_json(item);
      if (!tree) return "error: " + tree.error().message();
      trees.push_back(std::move(*tree));
    }
    in_place = shown(std::move(trees));
  }
  if (in_place != over_decoded) return "in place: " + in_place + "; decoded: " + over_decoded;
  return outcome;
}

}  // namespace keldorn::json_path

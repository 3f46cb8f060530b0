/*
 * Joins the path parser and evaluator to SQL values and SQL errors. A path text is compiled and
 * bound to a zone, a target value is read either as JSONB bytes in place or as a tree, and the run
 * picks the evaluator overload that fits. Both run functions pass their outcome through one helper
 * that applies the silent flag, while turning an item into a tree or a value reports its errors
 * regardless of that flag.
 */
#include "sql-json-path/sql/sql_json_path.h"

#include <fmt/format.h>

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/types/jsonb_mark.h"
#include "sql-json-path/parser/path_parser.h"

namespace keldorn::json_path {

namespace {

// An evaluation's outcome with the silent flag applied.
template <typename Items>
sql::SqlResult<std::optional<Items>> silenced(PathResult<Items> items, const PathRun& run) {
  // Three outcomes: items, an empty optional for a swallowed error, or an SQL error. An
  // interruption is passed on even under silent, since a cancelled statement would otherwise look
  // like one whose path merely failed.
  if (items) return std::optional<Items>(std::move(*items));
  const PathEvalError& error = items.error();
  if (run.silent && !error.always_raised() && error.kind != PathErrorKind::Interrupted) {
    return std::optional<Items>();
  }
  return std::unexpected(path_eval_sql_error(error));
}

}  // namespace

sql::SqlResult<JsonPath> compile_json_path(std::string_view text,
                                           const std::optional<StatementPathZone>& zone,
                                           const buffer::CancelFlag* cancel) {
  auto path = parse_json_path(text, PathParseOptions{cancel, nullptr});
  if (!path) {
    if (path.error().kind == PathParseError::Kind::Interrupted) {
      return std::unexpected(sql::interrupted_error());
    }
    return std::unexpected(
        sql::SqlError::invalid_value(fmt::format("invalid JSON path: {}", path.error().text())));
  }
  // Both the optional and the handle inside it must be set; otherwise the path keeps the zone and
  // date the parser gave it. The two are assigned together because the date is today's date in
  // that very zone.
  if (zone && zone->zone) {
    path->zone = zone->zone;
    path->statement_date = PathDate{zone->date};
  }
  return std::move(*path);
}

sql::SqlError path_eval_sql_error(const PathEvalError& error) {
  if (error.kind == PathErrorKind::Interrupted) return sql::interrupted_error();
  // This kind carries its complete message in first, so it goes out without the evaluation prefix.
  if (error.kind == PathErrorKind::StoredValueInvalid) {
    return sql::SqlError::invalid_value(error.first);
  }
  return sql::SqlError::invalid_value(fmt::format("JSON path eval: {}", error.message()));
}

bool json_path_text_uses_session_zone(std::string_view text) {
  auto path = parse_json_path(text);
  // A text that fails to parse counts as using the zone, so false is a firm answer: the path
  // parsed and no zone use was found. The order also guards the dereference.
  return !path || json_path_uses_session_zone(*path);
}

sql::SqlResult<PathTarget> PathTarget::read(const sql::Value& value, sql::CancellationPoll& poll) {
  PathTarget target;
  if (value.tag() == sql::ValueTag::Jsonb) {
    // A marked value skips the check, which has to go through the bytes.
    if (sql::jsonb_well_formed(value)) {
      target.bytes_ = value.bytes();
      return target;
    }
    auto order = sql::check_jsonb(value.bytes(), poll);
    if (!order) return std::unexpected(std::move(order.error()));
    if (*order == sql::JsonbKeyOrder::Canonical) {
      // Checked once: every later walk of these bytes, through any copy, skips it.
      sql::mark_jsonb_well_formed(value);
      target.bytes_ = value.bytes();
      return target;
    }
  }
  // Reached by values that are not JSONB and by JSONB whose keys are out of canonical order.
  // Filling tree_ is what makes in_place() false, so bytes_ stays unset on this route.
  auto tree = sql::value_to_json(value, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  target.tree_ = std::move(*tree);
  return target;
}

sql::SqlResult<std::optional<PathSequence>> run_json_path(const JsonPath& path,
                                                          const PathTarget& target,
                                                          const PathRun& run) {
  // tree() dereferences an optional that is empty for an in-place target, so this test must come
  // first.
  if (target.in_place()) {
    return silenced(eval_json_path_items(path, target.bytes(), run.vars, run.options), run);
  }
  return silenced(eval_json_path_items(path, target.tree(), run.vars, run.options), run);
}

sql::SqlResult<std::optional<std::vector<JsonTree>>> run_json_path(const JsonPath& path,
                                                                   const JsonTree& target,
                                                                   const PathRun& run) {
  return silenced(eval_json_path(path, target, run.vars, run.options), run);
}

sql::SqlResult<JsonTree> path_item_tree(const PathItem& item) {
  auto tree = path_item_json(item);
  if (!tree) return std::unexpected(path_eval_sql_error(tree.error()));
  return std::move(*tree);
}

sql::SqlResult<sql::Value> path_item_jsonb(const PathItem& item, sql::CancellationPoll& poll) {
  // A node inside a target read in place, which is well formed and canonical.
  if (item.is_jsonb()) return sql::well_formed_jsonb(item.jsonb_node());
  // Items that are not JSONB nodes take the longer way, through a tree that is then encoded; the
  // poll lets a cancellation stop the encoding.
  auto tree = path_item_tree(item);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return sql::json_to_value_interruptible(*tree, sql::DataType::of(sql::ValueTag::Jsonb), poll);
}

}  // namespace keldorn::json_path

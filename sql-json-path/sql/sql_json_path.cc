#include "sql-json-path/sql/sql_json_path.h"

#include <fmt/format.h>

#include "keldorn-sql/types/cancellation_poll.h"
#include "sql-json-path/parser/path_parser.h"

namespace keldorn::json_path {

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
  if (zone && zone->zone) {
    path->zone = zone->zone;
    path->statement_date = PathDate{zone->date};
  }
  return std::move(*path);
}

sql::SqlError path_eval_sql_error(const PathEvalError& error) {
  if (error.kind == PathErrorKind::Interrupted) return sql::interrupted_error();
  return sql::SqlError::invalid_value(fmt::format("JSON path eval: {}", error.message()));
}

bool json_path_text_uses_session_zone(std::string_view text) {
  auto path = parse_json_path(text);
  return !path || json_path_uses_session_zone(*path);
}

sql::SqlResult<std::optional<std::vector<JsonTree>>> run_json_path(const JsonPath& path,
                                                                   const JsonTree& target,
                                                                   const PathRun& run) {
  auto items = eval_json_path(path, target, run.vars, run.options);
  if (items) return std::optional<std::vector<JsonTree>>(std::move(*items));
  const PathEvalError& error = items.error();
  if (run.silent && !error.always_raised() && error.kind != PathErrorKind::Interrupted) {
    return std::optional<std::vector<JsonTree>>();
  }
  return std::unexpected(path_eval_sql_error(error));
}

}  // namespace keldorn::json_path

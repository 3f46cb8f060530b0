// The path language as the SQL engine sees it: compiling a path text bound to the
// statement's JSON zone, running it with SQL errors, and the session-zone test of a
// literal path. A path that does not parse is "invalid JSON path: {}" (InvalidValue);
// an evaluation error is "JSON path eval: {}" (InvalidValue), or Interrupted when the
// statement's cancellation flag stopped it. Called on the statement's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/types/sql_error.h"
#include "sql-json-path/eval/json_path_eval.h"
#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

// The zone a statement binds to the paths it compiles, with its civil date today.
struct StatementPathZone {
  sql::TimeZoneHandle zone;
  std::int32_t date = 0;  // days since 1970-01-01 in that zone
};

sql::SqlResult<JsonPath> compile_json_path(std::string_view text,
                                           const std::optional<StatementPathZone>& zone,
                                           const buffer::CancelFlag* cancel);

sql::SqlError path_eval_sql_error(const PathEvalError& error);

// True when the text does not parse or uses `.time_tz()`.
bool json_path_text_uses_session_zone(std::string_view text);

// What one evaluation asks for and tolerates.
struct PathRun {
  const JsonTree* vars = nullptr;  // null: no vars
  bool silent = false;
  PathEvalOptions options;
};

// The items, or nullopt when the silent flag swallowed an evaluation error (never a
// missing variable or a refused time-zone conversion).
sql::SqlResult<std::optional<std::vector<JsonTree>>> run_json_path(const JsonPath& path,
                                                                   const JsonTree& target,
                                                                   const PathRun& run);

}  // namespace keldorn::json_path

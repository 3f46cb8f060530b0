// The path language as the SQL engine sees it: compiling a path text bound to the
// statement's JSON zone, reading a target from an SQL value, running a path with SQL
// errors, turning items into SQL values, and the session-zone test of a literal path.
// A path that does not parse is "invalid JSON path: {}" (InvalidValue); an evaluation
// error is "JSON path eval: {}" (InvalidValue), or Interrupted when the statement's
// cancellation flag stopped it. Called on the statement's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"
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

// The document a path runs over, read from a JSON or JSONB value, which must outlive
// it. JSONB bytes are read in place, checked first unless the value is marked well
// formed; bytes whose keys are not in canonical order, and JSON text, are read into a
// tree. Errors: those of value_to_json.
class PathTarget {
 public:
  static sql::SqlResult<PathTarget> read(const sql::Value& value, sql::CancellationPoll& poll);
  // Bytes of one JSONB value known well formed with canonical keys (a stored cell, a
  // marked value), read in place.
  static PathTarget in_place(sql::JsonbBytes bytes) {
    PathTarget target;
    target.bytes_ = bytes;
    return target;
  }

  bool in_place() const { return !tree_; }
  const JsonTree& tree() const { return *tree_; }
  sql::JsonbBytes bytes() const { return bytes_; }

 private:
  std::optional<JsonTree> tree_;
  sql::JsonbBytes bytes_;
};

// What one evaluation asks for and tolerates.
struct PathRun {
  const JsonTree* vars = nullptr;  // null: no vars
  bool silent = false;
  PathEvalOptions options;
};

// The items, or nullopt when the silent flag swallowed an evaluation error (never a
// missing variable or a refused time-zone conversion). Items refer into the target,
// the vars and the path.
sql::SqlResult<std::optional<PathSequence>> run_json_path(const JsonPath& path,
                                                          const PathTarget& target,
                                                          const PathRun& run);
// The same over a tree, with the items copied out.
sql::SqlResult<std::optional<std::vector<JsonTree>>> run_json_path(const JsonPath& path,
                                                                   const JsonTree& target,
                                                                   const PathRun& run);

// An item as a tree (a JSONB node decoded), or as a JSONB value (a JSONB node's bytes
// copied as they are, a tree encoded).
sql::SqlResult<JsonTree> path_item_tree(const PathItem& item);
sql::SqlResult<sql::Value> path_item_jsonb(const PathItem& item, sql::CancellationPoll& poll);

}  // namespace keldorn::json_path

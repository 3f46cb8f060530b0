// Evaluating a compiled path against one JSON value: the top-level context (the target
// as root and current item, the vars, the path's zone or UTC, its statement date or
// today's date in that zone, a fresh set of keyvalue ids) and the body, an expression
// giving its items or a predicate giving one JSON true, false or null. The target is a
// tree, or JSONB bytes read in place: the same items, the JSONB ones referring into the
// bytes until a result needs a node's value. Runs on the calling thread; the compiled
// path is only read.
#pragma once

#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "sql-json-path/eval/path_eval_error.h"
#include "sql-json-path/eval/path_item.h"
#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

struct PathEvalOptions {
  bool first_result_only = false;  // the caller needs at most one item
  bool use_tz = false;             // conversions between zoned and unzoned values allowed
  const buffer::CancelFlag* cancel = nullptr;
};

// `vars` may be null (no vars). Items refer into the target, the vars and the path's
// literals, which must outlive them.
PathResult<PathSequence> eval_json_path_items(const JsonPath& path, const JsonTree& target,
                                              const JsonTree* vars, PathEvalOptions options);
// `target` holds one JSONB value that check_jsonb accepted with its keys in canonical
// order.
PathResult<PathSequence> eval_json_path_items(const JsonPath& path, sql::JsonbBytes target,
                                              const JsonTree* vars, PathEvalOptions options);

// A datetime item becomes its text as a JSON string; a JSON item is copied out (a JSONB
// node decoded).
PathResult<JsonTree> path_item_json(const PathItem& item);

PathResult<std::vector<JsonTree>> eval_json_path(const JsonPath& path, const JsonTree& target,
                                                 const JsonTree* vars, PathEvalOptions options);

}  // namespace keldorn::json_path

// The SQL/JSON path functions: the nine JSONB_PATH_* names, JSON_QUERY,
// JSON_VALUE and JSON_EXISTS. The
// dispatcher's part (at least two arguments, NULL target or path gives NULL) comes
// first; then each function reads its target, path, variables and silent flag in
// that order, with the cancellation checks around the work.
#pragma once

#include "keldorn-sql/eval/compiled_path_memo.h"
#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `fn` is one of the nine JSONB_PATH_* names.
SqlResult<Value> eval_jsonb_path_function(ScalarFunction fn, const FunctionArgs& args);

// JSON_QUERY(document, path) after its count and NULL checks.
SqlResult<Value> eval_json_query(const FunctionArgs& args);
// JSON_VALUE(document, path) and JSON_EXISTS(document, path) after the same checks.
SqlResult<Value> eval_json_value(const FunctionArgs& args);
SqlResult<Value> eval_json_exists(const FunctionArgs& args);

// jsonb_path_exists(document, path) with two arguments, or document @? path, over
// documents given as the bytes of JSONB values known well formed with canonical keys
// (stored cells read in place): for each, the value the call gives over that JSONB
// value, with the same errors in the same order. The path is read and compiled at the
// first document, through the call node's memo when there is one (the operator has
// none), and kept for the later ones, so a path that does not compile fails where the
// call would and no document means no error. Made for one statement and used by one
// thread at a time; the path value and the memo must outlive it.
class JsonbPathExistsCall {
 public:
  JsonbPathExistsCall(const Value& path, const CallSiteMemo* memo, const buffer::CancelFlag* cancel)
      : path_text_(&path), memo_(memo), cancel_(cancel) {}

  SqlResult<bool> exists_in(JsonbBytes document) const;

 private:
  const Value* path_text_;
  const CallSiteMemo* memo_;
  const buffer::CancelFlag* cancel_;
  mutable CompiledPath path_;
};

}  // namespace keldorn::sql

#include "keldorn-sql/eval/functions/json_path_functions.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;

// The handler a name runs, in the lower-case spelling its messages use.
// JSONB_PATH_QUERY_TZ shares the handler of JSONB_PATH_QUERY_FIRST_TZ.
std::string_view handler_name(ScalarFunction fn) {
  switch (fn) {
    case F::JsonbPathExists:
      return "jsonb_path_exists";
    case F::JsonbPathMatch:
      return "jsonb_path_match";
    case F::JsonbPathQueryArray:
      return "jsonb_path_query_array";
    case F::JsonbPathQueryFirst:
      return "jsonb_path_query_first";
    case F::JsonbPathQueryArrayTz:
      return "jsonb_path_query_array_tz";
    case F::JsonbPathExistsTz:
      return "jsonb_path_exists_tz";
    case F::JsonbPathMatchTz:
      return "jsonb_path_match_tz";
    default:
      return "jsonb_path_query_first_tz";
  }
}

SqlResult<void> check_cancel(const FunctionArgs& args) {
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  return {};
}

// NULL means no variables; anything else must be a JSON object.
SqlResult<void> check_vars_arg(const Value& v, CancellationPoll& poll) {
  if (v.is_null()) return {};
  auto tree = value_to_json(v, poll);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object()) {
    return std::unexpected(
        SqlError::invalid_value("jsonpath vars argument must be a JSONB object"));
  }
  return {};
}

// NULL is false, a BOOLEAN its value.
SqlResult<bool> bool_arg(const Value& v) {
  if (v.is_null()) return false;
  if (v.tag() != ValueTag::Boolean) return type_mismatch("BOOLEAN", v);
  return v.as_boolean();
}

// JSON_QUERY, JSON_VALUE and JSON_EXISTS read their target and path as every path
// function does, so a bad argument fails with its own error before the evaluator is
// needed.
SqlResult<Value> read_target_and_path_then_wait(const FunctionArgs& args) {
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  CancellationPoll poll(args.cancel);
  auto target = value_to_json(args[0], poll);
  if (!target) return std::unexpected(target.error());
  auto path = path_text_arg_interruptible(args[1], args.cancel);
  if (!path) return std::unexpected(path.error());
  return std::unexpected(not_available_yet(args.name, kJsonPathSubsystem));
}

}  // namespace

SqlResult<Value> eval_jsonb_path_function(ScalarFunction fn, const FunctionArgs& args) {
  if (auto ok = expect_min_arg_count(args.name, args.size(), 2); !ok) {
    return std::unexpected(ok.error());
  }
  if (args[0].is_null() || args[1].is_null()) return Value::null();
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  if (args.size() > 4) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{}: expected 2..=4 arguments", handler_name(fn))));
  }
  CancellationPoll poll(args.cancel);
  auto target = value_to_json(args[0], poll);
  if (!target) return std::unexpected(target.error());
  auto path = path_text_arg_interruptible(args[1], args.cancel);
  if (!path) return std::unexpected(path.error());
  if (args.size() >= 3) {
    if (auto ok = check_vars_arg(args[2], poll); !ok) return std::unexpected(ok.error());
  }
  if (args.size() == 4) {
    if (auto silent = bool_arg(args[3]); !silent) return std::unexpected(silent.error());
  }
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  return std::unexpected(not_available_yet(args.name, kJsonPathSubsystem));
}

SqlResult<Value> eval_json_query(const FunctionArgs& args) {
  return read_target_and_path_then_wait(args);
}

SqlResult<Value> eval_json_value(const FunctionArgs& args) {
  return read_target_and_path_then_wait(args);
}

SqlResult<Value> eval_json_exists(const FunctionArgs& args) {
  return read_target_and_path_then_wait(args);
}

}  // namespace keldorn::sql

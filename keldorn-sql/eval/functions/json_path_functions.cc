/*
 * Evaluates SQL/JSON path expressions against a document and shapes the items found into a SQL
 * value. A call is first read into a PathCall, which is then run, and the items become a boolean,
 * a JSONB value, an array or text, depending on the function. The items refer into the PathCall,
 * so it has to outlive them. Compiled paths are kept in the call node's memo and used again while
 * the path text is the same. The cancellation flag is read before the work and again before a
 * result is handed out.
 */
#include "keldorn-sql/eval/functions/json_path_functions.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/compiled_path_memo.h"
#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "sql-json-path/sql/sql_json_path.h"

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
SqlResult<std::optional<JsonTree>> vars_arg(const Value& v, CancellationPoll& poll) {
  // An empty optional later becomes a null variables pointer in run, so passing NULL is the same
  // as leaving the argument out.
  if (v.is_null()) return std::optional<JsonTree>();
  auto tree = value_to_json(v, poll);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object()) {
    return std::unexpected(
        SqlError::invalid_value("jsonpath vars argument must be a JSONB object"));
  }
  return std::optional<JsonTree>(std::move(*tree));
}

// NULL is false, a BOOLEAN its value.
SqlResult<bool> bool_arg(const Value& v) {
  if (v.is_null()) return false;
  // Stricter than the flag of the SET and INSERT functions: a value that is neither NULL nor
  // BOOLEAN is an error here.
  if (v.tag() != ValueTag::Boolean) return type_mismatch("BOOLEAN", v);
  return v.as_boolean();
}

// Everything one evaluation reads. It is handed on by reference, because the items that come back
// point into it.
struct PathCall {
  json_path::PathTarget target;
  // Empty while read_path_call handles a text the memo does not hold; set whenever that function
  // succeeds.
  CompiledPath path;
  std::optional<JsonTree> vars;
  bool silent = false;
};

// Target, path, then (when given) vars and silent, each failing with its own error. The
// path comes from the call node's memo when it holds this text.
SqlResult<PathCall> read_path_call(const FunctionArgs& args, bool with_vars_and_silent) {
  CancellationPoll poll(args.cancel);
  auto target = json_path::PathTarget::read(args[0], poll);
  if (!target) return std::unexpected(target.error());
  // The memo is asked first, so a known path needs neither reading nor compiling. On a miss the
  // text is read now but compiled last, so a bad vars or silent argument is reported before a
  // malformed path.
  PathCall call{std::move(*target), memoised_path(args.memo, args[1]), {}, false};
  std::string text;
  if (!call.path) {
    auto read = path_text_arg_interruptible(args[1], args.cancel);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  if (with_vars_and_silent && args.size() >= 3) {
    auto vars = vars_arg(args[2], poll);
    if (!vars) return std::unexpected(vars.error());
    call.vars = std::move(*vars);
  }
  // Equality is enough, since the caller that allows these arguments has refused more than four.
  if (with_vars_and_silent && args.size() == 4) {
    auto silent = bool_arg(args[3]);
    if (!silent) return std::unexpected(silent.error());
    call.silent = *silent;
  }
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  if (!call.path) {
    // The memo goes along so that the next call with this text can find the compiled path.
    auto path = compile_path_into(args.memo, std::move(text), args.cancel);
    if (!path) return std::unexpected(path.error());
    call.path = std::move(*path);
  }
  return call;
}

// The items, referring into the call's target, vars and path; none when the silent flag
// swallowed an error.
SqlResult<std::optional<json_path::PathSequence>> run(const FunctionArgs& args,
                                                      const PathCall& call, bool first_only,
                                                      bool use_tz) {
  // The variables pointer refers into `call` and is null when there are none.
  json_path::PathRun run{call.vars ? &*call.vars : nullptr, call.silent,
                         json_path::PathEvalOptions{first_only, use_tz, args.cancel}};
  return json_path::run_json_path(*call.path, call.target, run);
}

SqlResult<Value> jsonb(const JsonTree& tree, const FunctionArgs& args) {
  CancellationPoll poll(args.cancel);
  return json_to_value_interruptible(tree, DataType::of(ValueTag::Jsonb), poll);
}

SqlResult<Value> jsonb(const json_path::PathItem& item, const FunctionArgs& args) {
  CancellationPoll poll(args.cancel);
  return json_path::path_item_jsonb(item, poll);
}

// The items as one JSONB array.
SqlResult<Value> jsonb_array(const json_path::PathSequence& items, const FunctionArgs& args) {
  JsonTree::Array elements;
  elements.reserve(items.size());
  // Items are converted one by one, and the first that fails ends the call with its error. No
  // items give an empty array, not NULL.
  for (const json_path::PathItem& item : items) {
    auto tree = json_path::path_item_tree(item);
    if (!tree) return std::unexpected(tree.error());
    elements.push_back(std::move(*tree));
  }
  return jsonb(JsonTree::array(std::move(elements)), args);
}

// Datetime items are ruled out first, so the JSON kind is only asked of the others.
bool is_json_bool(const json_path::PathItem& item) {
  return !item.is_datetime() && item.is_bool();
}

// One boolean item: that BOOLEAN; otherwise the shape errors, NULL when silent.
SqlResult<Value> match_result(std::string_view name, const json_path::PathSequence& items,
                              bool silent) {
  // The match needs exactly one item: none and two both end here, even if both of the two are
  // true.
  if (items.size() != 1) {
    if (silent) return Value::null();
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{}: expected exactly one boolean result", name)));
  }
  if (!is_json_bool(items[0])) {
    if (silent) return Value::null();
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{}: result is not a boolean", name)));
  }
  return Value::boolean(items[0].as_bool());
}

SqlResult<Value> shape(ScalarFunction fn, const FunctionArgs& args, const PathCall& call) {
  bool tz = fn == F::JsonbPathExistsTz || fn == F::JsonbPathMatchTz ||
            fn == F::JsonbPathQueryArrayTz || fn == F::JsonbPathQueryFirstTz ||
            fn == F::JsonbPathQueryTz;
  // Existence and first-item functions need no more than one item. The match functions are left
  // out because they must tell one item from several, and the array functions because they return
  // them all.
  bool first_only = fn == F::JsonbPathExists || fn == F::JsonbPathExistsTz ||
                    fn == F::JsonbPathQueryFirst || fn == F::JsonbPathQueryFirstTz ||
                    fn == F::JsonbPathQueryTz;
  auto items = run(args, call, first_only, tz);
  if (!items) return std::unexpected(items.error());
  switch (fn) {
    case F::JsonbPathExists:
    case F::JsonbPathExistsTz:
      // No sequence means the silent flag swallowed an error, which gives NULL; an empty sequence
      // means the path ran and found nothing, which gives FALSE.
      if (!*items) return Value::null();
      return Value::boolean(!(*items)->empty());
    case F::JsonbPathMatch:
    case F::JsonbPathMatchTz:
      if (!*items) return Value::null();
      return match_result(handler_name(fn), **items, call.silent);
    case F::JsonbPathQueryArray:
    case F::JsonbPathQueryArrayTz:
      // A swallowed error gives an empty array here, where the other functions give NULL.
      return jsonb_array(*items ? **items : json_path::PathSequence{}, args);
    default:
      if (!*items || (*items)->empty()) return Value::null();
      return jsonb((**items)[0], args);
  }
}

// A result is dropped once the statement has been cancelled during the work.
SqlResult<Value> unless_cancelled(const FunctionArgs& args, SqlResult<Value> result) {
  // `result` was computed before this call was entered, so the flag is read after the work. A
  // cancellation also replaces an error held in `result`.
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  return result;
}

}  // namespace

// The checks run in a fixed order: too few arguments, NULL, cancellation, too many. Five arguments
// with a NULL document therefore give NULL, not the count error.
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
  auto call = read_path_call(args, true);
  if (!call) return std::unexpected(call.error());
  return unless_cancelled(args, shape(fn, args, *call));
}

SqlResult<Value> eval_json_query(const FunctionArgs& args) {
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  auto call = read_path_call(args, false);
  if (!call) return std::unexpected(call.error());
  auto items = run(args, *call, false, false);
  if (!items) return std::unexpected(items.error());
  // The inner optional is read without a test because read_path_call(args, false) leaves silent
  // off, so an evaluation error has already returned above. JSON_VALUE and JSON_EXISTS rely on the
  // same rule.
  const json_path::PathSequence& list = **items;
  if (list.empty()) return unless_cancelled(args, Value::null());
  // A single item is returned bare and several are wrapped: one item [1,2] and the two items 1 and
  // 2 both come out as [1,2].
  if (list.size() == 1) return unless_cancelled(args, jsonb(list[0], args));
  return unless_cancelled(args, jsonb_array(list, args));
}

// Takes the first item and ignores the rest. Strings lose their quotes, JSON null becomes NULL,
// and anything else, objects and arrays included, is given as compact JSON text.
SqlResult<Value> eval_json_value(const FunctionArgs& args) {
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  auto call = read_path_call(args, false);
  if (!call) return std::unexpected(call.error());
  auto items = run(args, *call, true, false);
  if (!items) return std::unexpected(items.error());
  if ((*items)->empty()) return unless_cancelled(args, Value::null());
  auto item = json_path::path_item_tree((**items)[0]);
  if (!item) return std::unexpected(item.error());
  if (item->is_null()) return unless_cancelled(args, Value::null());
  if (item->is_string()) return unless_cancelled(args, Value::text(item->as_string()));
  CancellationPoll poll(args.cancel);
  auto text = render_json_text(*item, false, poll);
  if (!text) return std::unexpected(text.error());
  return unless_cancelled(args, Value::text(std::move(*text)));
}

// Counts items without looking at their value: for {"a":null} and `$.a` this is TRUE, while
// JSON_VALUE gives NULL.
SqlResult<Value> eval_json_exists(const FunctionArgs& args) {
  if (auto ok = check_cancel(args); !ok) return std::unexpected(ok.error());
  auto call = read_path_call(args, false);
  if (!call) return std::unexpected(call.error());
  auto items = run(args, *call, true, false);
  if (!items) return std::unexpected(items.error());
  return unless_cancelled(args, Value::boolean(!(*items)->empty()));
}

// Tests one document after another against the same path. The compiled path stays in `path_` after
// the first success, so later calls do not look at the path text again and it must not change
// between them. A failed attempt leaves `path_` empty and the next call tries again.
SqlResult<bool> JsonbPathExistsCall::exists_in(JsonbBytes document) const {
  if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
  if (!path_) path_ = memoised_path(memo_, *path_text_);
  if (!path_) {
    auto text = path_text_arg_interruptible(*path_text_, cancel_);
    if (!text) return std::unexpected(text.error());
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    auto path = compile_path_into(memo_, std::move(*text), cancel_);
    if (!path) return std::unexpected(path.error());
    path_ = std::move(*path);
  }
  // No variables, not silent, first item only and no time zone use, the same settings
  // eval_json_exists runs with.
  const json_path::PathRun run{nullptr, false, json_path::PathEvalOptions{true, false, cancel_}};
  // The target is a temporary that ends with this statement, so afterwards only the emptiness of
  // the sequence is asked for, not the contents of its items.
  auto items = json_path::run_json_path(*path_, json_path::PathTarget::in_place(document), run);
  if (!items) return std::unexpected(items.error());
  if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
  // Not silent: every evaluation error came out above, so the items are there.
  return !(*items)->empty();
}

}  // namespace keldorn::sql

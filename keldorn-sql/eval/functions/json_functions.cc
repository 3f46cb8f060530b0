/*
 * Routes each JSON function name to the code that computes it, after applying that name's argument
 * count and NULL rules. Most targets read their arguments by index without checking, so these
 * rules have to run first; the builders are the exception and get the call untouched. The set,
 * insert and strip functions are carried out here: the document becomes a tree, is edited in place
 * and is written back in the kind the name asks for. They read the cancellation flag between these
 * steps.
 */
#include "keldorn-sql/eval/functions/json_functions.h"

#include <fmt/format.h>

#include "keldorn-sql/conversions/value_json.h"
#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/json_build_functions.h"
#include "keldorn-sql/eval/functions/json_extract_functions.h"
#include "keldorn-sql/eval/functions/json_path_functions.h"
#include "keldorn-sql/json/json_key_existence.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_set_path.h"
#include "keldorn-sql/json/json_strip_nulls.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;

// Exact count, then NULL in the first `null_checked` arguments gives NULL.
SqlResult<bool> exact_with_nulls(const FunctionArgs& args, std::size_t count,
                                 std::size_t null_checked) {
  // The count is checked first, which keeps the loop below inside the arguments as long as
  // `null_checked` is not above `count`. A wrong count is thus an error even when an argument is
  // NULL. A result of true tells the caller to answer NULL.
  if (auto ok = expect_arg_count(args.name, args.size(), count); !ok) {
    return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < null_checked; ++i) {
    if (args[i].is_null()) return true;
  }
  return false;
}

// Both spellings of a test share one operation. A NULL key gives NULL just as a NULL document
// does.
SqlResult<Value> has_key(const FunctionArgs& args, F fn) {
  auto null = exact_with_nulls(args, 2, 2);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  switch (fn) {
    case F::JsonHasKey:
    case F::JsonbHasKey:
      return jsonb_has_key(args[0], args[1], args.cancel);
    case F::JsonHasAnyKey:
    case F::JsonbHasAnyKey:
      return jsonb_has_any_key(args[0], args[1], args.cancel);
    // Leaves the two all-keys names, as the dispatcher sends only the six key tests here.
    default:
      return jsonb_has_all_keys(args[0], args[1], args.cancel);
  }
}

// Only a NULL document is answered with NULL at this point; a NULL path or new value goes on to
// the conversions below.
SqlResult<Value> set_or_insert(ScalarFunction fn, const FunctionArgs& args) {
  if (args.size() < 3 || args.size() > 4) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{} requires 3 or 4 arguments", args.name)));
  }
  if (args[0].is_null()) return Value::null();
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  const bool insert = fn == F::JsonInsert || fn == F::JsonbInsert;
  // Without a fourth argument the flag is true for SET and false for INSERT. When one is given,
  // only a BOOLEAN TRUE turns it on: NULL or the number 1 counts as false and raises no type
  // error.
  const bool flag =
      args.size() == 4 ? (args[3].tag() == ValueTag::Boolean && args[3].as_boolean()) : !insert;
  CancellationPoll poll(args.cancel);
  auto document = value_to_json(args[0], poll);
  if (!document) return std::unexpected(std::move(document.error()));
  auto path = json_path_arg(args[1], poll);
  if (!path) return std::unexpected(std::move(path.error()));
  // A TEXT new value is JSON text ('5' is the number 5); any other kind is converted.
  auto value = args[2].tag() == ValueTag::Text ? parse_json_tree(args[2].as_text(), poll)
                                               : sql_value_to_json(args[2], poll);
  if (!value) return std::unexpected(std::move(value.error()));
  // set_json_path takes no poll, so the flag is read just before and just after the edit.
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  // Changes `document` in place and takes over `value`, which must not be used afterwards.
  if (auto ok = set_json_path(*document, *path, std::move(*value), insert, flag); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  // The name alone picks the result kind: JSON_SET on a JSONB document gives JSON.
  const bool jsonb = fn == F::JsonbSet || fn == F::JsonbInsert;
  return json_to_value_interruptible(*document,
                                     DataType::of(jsonb ? ValueTag::Jsonb : ValueTag::Json), poll);
}

// Expects exactly one argument that is not NULL, which the dispatcher has made sure of.
SqlResult<Value> strip_nulls(ScalarFunction fn, const FunctionArgs& args) {
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  CancellationPoll poll(args.cancel);
  auto document = value_to_json(args[0], poll);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto ok = strip_json_nulls(*document, poll); !ok) return std::unexpected(ok.error());
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  const ValueTag kind = fn == F::JsonbStripNulls ? ValueTag::Jsonb : ValueTag::Json;
  return json_to_value_interruptible(*document, DataType::of(kind), poll);
}

}  // namespace

// A new name needs a case here with its own count and NULL rule. Without one it falls to the
// default and is reported as an unsupported scalar function.
SqlResult<Value> eval_json_function(ScalarFunction fn, const FunctionArgs& args) {
  switch (fn) {
    case F::JsonHasKey:
    case F::JsonbHasKey:
    case F::JsonHasAnyKey:
    case F::JsonbHasAnyKey:
    case F::JsonHasAllKeys:
    case F::JsonbHasAllKeys:
      return has_key(args, fn);
    case F::JsonExtract: {
      auto null = exact_with_nulls(args, 2, 2);
      if (!null) return std::unexpected(null.error());
      if (*null) return Value::null();
      return eval_json_extract(args);
    }
    // Exactly two arguments are accepted, so these three have no way to pass variables or a silent
    // flag; their handlers rely on that.
    case F::JsonValue:
    case F::JsonExists:
    case F::JsonQuery: {
      auto null = exact_with_nulls(args, 2, 2);
      if (!null) return std::unexpected(null.error());
      if (*null) return Value::null();
      if (fn == F::JsonValue) return eval_json_value(args);
      if (fn == F::JsonExists) return eval_json_exists(args);
      return eval_json_query(args);
    }
    case F::JsonArrayLength:
    case F::JsonbArrayLength:
    case F::JsonObjectLength:
    case F::JsonbObjectLength:
    case F::JsonTypeof:
    case F::JsonbTypeof: {
      auto null = exact_with_nulls(args, 1, 1);
      if (!null) return std::unexpected(null.error());
      if (*null) return Value::null();
      return eval_json_inspect(fn, args);
    }
    case F::JsonValid:
    case F::JsonPretty:
    case F::JsonbPretty:
    case F::ToJson:
    // TO_JSON of NULL is a SQL NULL, unlike the row functions below, which pass their NULL on.
    case F::ToJsonb: {
      auto null = exact_with_nulls(args, 1, 1);
      if (!null) return std::unexpected(null.error());
      if (*null) return Value::null();
      if (fn == F::JsonValid) return eval_json_valid(args);
      if (fn == F::JsonPretty || fn == F::JsonbPretty) return eval_jsonb_pretty(args);
      return eval_json_build(fn, args);
    }
    case F::JsonStripNulls:
    case F::JsonbStripNulls: {
      auto null = exact_with_nulls(args, 1, 1);
      if (!null) return std::unexpected(null.error());
      if (*null) return Value::null();
      return strip_nulls(fn, args);
    }
    case F::RowToJson:
    case F::RowToJsonb: {
      // A NULL row goes to the operation, which gives JSON null for it.
      auto null = exact_with_nulls(args, 1, 0);
      if (!null) return std::unexpected(null.error());
      return eval_json_build(fn, args);
    }
    case F::JsonExtractPath:
    case F::JsonbExtractPath:
    case F::JsonExtractPathText:
    case F::JsonbExtractPathText:
      // The document alone is enough and selects its root. NULL is tested for the document only;
      // NULL keys are left to the walk, which may meet an error before it reaches one.
      if (args.size() < 1) {
        return std::unexpected(
            SqlError::invalid_value(fmt::format("{} requires at least 1 argument", args.name)));
      }
      if (args[0].is_null()) return Value::null();
      return eval_json_extract_path(fn, args);
    case F::JsonBuildArray:
    case F::JsonbBuildArray:
    case F::JsonBuildObject:
    case F::JsonbBuildObject:
    case F::JsonObject:
      // The builders count and read NULLs themselves.
      return eval_json_build(fn, args);
    case F::JsonSet:
    case F::JsonbSet:
    case F::JsonInsert:
    case F::JsonbInsert:
      return set_or_insert(fn, args);
    default:
      return std::unexpected(SqlError::unsupported(fmt::format("scalar function: {}", args.name)));
  }
}

}  // namespace keldorn::sql

/*
 * Builds JSON values from SQL arguments in two stages: the arguments first become a JsonTree, and
 * the finished tree is then turned into a JSON or JSONB value. The text and plain-conversion
 * functions follow the same pattern, reading a tree and then rendering or judging it. Every entry
 * point runs inside cancel_framed_call, whose poll is handed to each conversion and stepped in the
 * loops over pairs. The first error ends the call and drops the partly built tree.
 */
#include "keldorn-sql/eval/functions/json_build_functions.h"

#include <fmt/format.h>

#include <utility>

#include "keldorn-sql/conversions/value_json.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/functions/cancel_framed_call.h"
#include "keldorn-sql/json/json_key_existence.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;

// The JSON and JSONB spellings build the same tree and differ only in this final type. JSON_OBJECT
// falls under the default and yields JSON.
DataType result_kind(ScalarFunction fn) {
  switch (fn) {
    case F::ToJsonb:
    case F::RowToJsonb:
    case F::JsonbBuildArray:
    case F::JsonbBuildObject:
      return DataType::of(ValueTag::Jsonb);
    default:
      return DataType::of(ValueTag::Json);
  }
}

// NULL arguments go through the same conversion as the others and are not skipped. A call without
// arguments gives an empty array.
SqlResult<JsonTree> build_array(const FunctionArgs& args, CancellationPoll& poll) {
  JsonTree::Array elements;
  elements.reserve(args.size());
  for (const Value& v : args.values) {
    auto element = sql_value_to_json(v, poll);
    if (!element) return std::unexpected(std::move(element.error()));
    elements.push_back(std::move(*element));
  }
  return JsonTree::array(std::move(elements));
}

// Pairs in order; a NULL key skips its pair unconverted; a later key replaces an earlier.
SqlResult<JsonTree> build_object(const FunctionArgs& args, CancellationPoll& poll) {
  // Keeps args[i + 1] in range for the loop below. Zero arguments count as even and give an empty
  // object.
  if (args.size() % 2 != 0) {
    return std::unexpected(
        SqlError::invalid_value("jsonb_build_object requires an even number of arguments"));
  }
  JsonTree::Object members;
  members.reserve(args.size() / 2);
  for (std::size_t i = 0; i < args.size(); i += 2) {
    // Stepped here because a pair with a NULL key converts nothing, so a long run of them would
    // otherwise never reach the poll.
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const Value& key = args[i];
    if (key.is_null()) continue;
    auto value = sql_value_to_json(args[i + 1], poll);
    if (!value) return std::unexpected(std::move(value.error()));
    // JSON member names are strings, so a key of another type is replaced by its display text,
    // while TEXT is used as it stands.
    std::string key_text =
        key.tag() == ValueTag::Text ? std::string(key.as_text()) : display_value(key);
    members.push_back(JsonMember{std::move(key_text), std::move(*value)});
  }
  return JsonTree::object(std::move(members));
}

// The single argument is one list of alternating keys and values: a, 1, b, 2 gives a member a with
// 1 and a member b with 2. Keys must be strings, while values keep whatever JSON type they have.
SqlResult<JsonTree> object_from_pairs(const Value& pairs_arg, CancellationPoll& poll) {
  auto pairs = value_to_json(pairs_arg, poll);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (!pairs->is_array()) {
    return std::unexpected(SqlError::invalid_value("json_object expects text array"));
  }
  // A mutable reference, so that keys and values can be moved out below instead of copied. The
  // tree is local and the loop visits each element once, so nothing reads an emptied one.
  auto& elements = pairs->as_array();
  JsonTree::Object members;
  for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    if (!elements[i].is_string()) {
      return std::unexpected(SqlError::invalid_value("json_object key must be string"));
    }
    members.push_back(JsonMember{std::move(elements[i].as_string()), std::move(elements[i + 1])});
  }
  return JsonTree::object(std::move(members));
}

// Both arguments are read as text lists, so each value becomes a JSON string: keys a, b with
// values 1, 2 give a with "1" and b with "2". The keys are converted first, and their error is the
// one reported if both fail.
SqlResult<JsonTree> object_from_lists(const Value& keys_arg, const Value& values_arg,
                                      CancellationPoll& poll) {
  auto keys = text_list_arg(keys_arg, poll);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto values = text_list_arg(values_arg, poll);
  if (!values) return std::unexpected(std::move(values.error()));
  // The loop runs over the keys and uses the same index for the values, so unequal lengths have to
  // be refused before it.
  if (keys->size() != values->size()) {
    return std::unexpected(
        SqlError::invalid_value("json_object: keys and values must be same length"));
  }
  JsonTree::Object members;
  members.reserve(keys->size());
  for (std::size_t i = 0; i < keys->size(); ++i) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    members.push_back(JsonMember{std::move((*keys)[i]), JsonTree::string(std::move((*values)[i]))});
  }
  return JsonTree::object(std::move(members));
}

// The argument count alone selects the form; none or more than two is an error.
SqlResult<JsonTree> json_object(const FunctionArgs& args, CancellationPoll& poll) {
  if (args.size() == 1) return object_from_pairs(args[0], poll);
  if (args.size() == 2) return object_from_lists(args[0], args[1], poll);
  return std::unexpected(SqlError::invalid_value("json_object requires 1 or 2 arguments"));
}

SqlResult<JsonTree> build_tree(ScalarFunction fn, const FunctionArgs& args,
                               CancellationPoll& poll) {
  switch (fn) {
    case F::JsonBuildArray:
    case F::JsonbBuildArray:
      return build_array(args, poll);
    case F::JsonBuildObject:
    case F::JsonbBuildObject:
      return build_object(args, poll);
    case F::JsonObject:
      return json_object(args, poll);
    // TO_JSON, ROW_TO_JSON and their JSONB forms convert their first argument directly, so the
    // call must have at least one by the time it gets here.
    default:
      return sql_value_to_json(args[0], poll);
  }
}

}  // namespace

SqlResult<Value> eval_json_build(ScalarFunction fn, const FunctionArgs& args) {
  return cancel_framed_call(args, [&](CancellationPoll& poll) -> SqlResult<Value> {
    auto tree = build_tree(fn, args, poll);
    if (!tree) return std::unexpected(std::move(tree.error()));
    // The poll goes along here too, because turning a large tree into a value can take long after
    // the tree is built.
    return json_to_value_interruptible(*tree, result_kind(fn), poll);
  });
}

// The text is written from the parsed tree, not from the argument's own spelling. The result is
// TEXT, not JSONB, and the call needs at least one argument.
SqlResult<Value> eval_jsonb_pretty(const FunctionArgs& args) {
  return cancel_framed_call(args, [&](CancellationPoll& poll) -> SqlResult<Value> {
    auto tree = value_to_json(args[0], poll);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto text = render_json_text(*tree, true, poll);
    if (!text) return std::unexpected(std::move(text.error()));
    return Value::text(*text);
  });
}

SqlResult<Value> eval_json_valid(const FunctionArgs& args) {
  return cancel_framed_call(args, [&](CancellationPoll& poll) -> SqlResult<Value> {
    const Value& v = args[0];
    // Values with any other tag, NULL included, answer false without a parse.
    if (v.tag() != ValueTag::Text && v.tag() != ValueTag::Json) return Value::boolean(false);
    auto tree = parse_json_tree(v.as_text(), poll);
    if (tree) return Value::boolean(true);
    // Only an invalid-value error means that the text is not JSON. Other kinds are passed on, so a
    // parse that stopped for a different reason is not reported as malformed input.
    if (tree.error().kind() == SqlErrorKind::InvalidValue) return Value::boolean(false);
    return std::unexpected(std::move(tree.error()));
  });
}

}  // namespace keldorn::sql

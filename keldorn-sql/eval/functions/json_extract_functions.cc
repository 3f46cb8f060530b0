/*
 * Answers questions about one JSON document: the node that a `$`-path or a list of keys selects,
 * or the length or type name of the root. The key walk and the root queries work on a JSONB
 * argument through the node headers in its bytes, and build a JsonTree for the other kinds;
 * JSON_EXTRACT builds the tree for every kind. Both routes follow the same stepping, NULL and
 * error rules, so a change to one needs the same change in the other. Nodes are pointers or views
 * into the tree or the argument, and the result has to be made while that owner is alive.
 */
#include "keldorn-sql/eval/functions/json_extract_functions.h"

#include <fmt/format.h>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/functions/cancel_framed_call.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/json/json_limits.h"
#include "keldorn-sql/json/json_lookup.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_root.h"
#include "keldorn-sql/json/utf8_check.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;

// A node as text: JSON null or nothing is NULL, a string its text, anything else compact.
SqlResult<Value> node_text(const JsonTree* node, CancellationPoll& poll) {
  // The pointer is tested first because a path lookup that selects nothing passes a null pointer
  // here.
  if (node == nullptr || node->is_null()) return Value::null();
  if (node->is_string()) return Value::text(node->as_string());
  auto text = render_json_text(*node, false, poll);
  if (!text) return std::unexpected(std::move(text.error()));
  return Value::text(*text);
}

// Cuts white space from both ends; empty or all-white text gives an empty view. The result points
// into the caller's buffer and must not outlive it.
std::string_view trim_white(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  // A last match exists because a first one does. For two spaces, `$.a` and one space, first is 2
  // and last is 4, so 3 characters are kept.
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// TEXT is used as it stands and other kinds by their display text, so a numeric argument can also
// serve as an array index or an object key.
std::string key_text(const Value& key) {
  if (key.tag() == ValueTag::Text) return std::string(key.as_text());
  return display_value(key);
}

// One step of an EXTRACT_PATH walk; null when the walk ends without a node.
SqlResult<const JsonTree*> step_into(const JsonTree& node, const std::string& key) {
  // What a key means depends on the node: an array wants an integer and makes anything else an
  // error, while an object takes the same text as a member name.
  if (node.is_array()) {
    std::int64_t index = 0;
    if (!read_path_index(key, index)) {
      return std::unexpected(
          SqlError::invalid_value(fmt::format("array path key not integer: {}", key)));
    }
    const auto& elements = node.as_array();
    const auto length = static_cast<std::int64_t>(elements.size());
    // Negative indexes count from the end. With 3 elements, -1 becomes 2, while -4 becomes -1 and,
    // like 3, selects nothing.
    if (index < 0) index += length;
    if (index < 0 || index >= length) return nullptr;
    // The pointer refers into the caller's tree, which must stay alive and unchanged during the
    // walk.
    return &elements[static_cast<std::size_t>(index)];
  }
  if (node.is_object()) return node.find(key);
  // A scalar has no children, so a further key ends the walk without an error.
  return nullptr;
}

// Names for a built tree. They must stay equal to those of the JsonbNodeType overload below, or
// TYPEOF would differ between a JSONB document and the same document in another form.
std::string_view type_name(const JsonTree& root) {
  switch (root.kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return "boolean";
    case JsonKind::Number:
      return "number";
    case JsonKind::String:
      return "string";
    case JsonKind::Array:
      return "array";
    case JsonKind::Object:
      return "object";
  }
  return "null";
}

}  // namespace

// The order of the steps decides which error is reported when several apply: a path that is not
// TEXT, then an unreadable document, then a missing `$`, then a malformed path.
SqlResult<Value> eval_json_extract(const FunctionArgs& args) {
  return cancel_framed_call(args, [&](CancellationPoll& poll) -> SqlResult<Value> {
    const Value& path_arg = args[1];
    if (path_arg.tag() != ValueTag::Text) return type_mismatch("TEXT path", path_arg);
    auto tree = value_to_json(args[0], poll);
    if (!tree) return std::unexpected(std::move(tree.error()));
    const std::string_view path_text = path_arg.as_text();
    // White space is skipped for this test only; the parser gets the path untrimmed.
    if (!trim_white(path_text).starts_with('$')) {
      return std::unexpected(
          SqlError::invalid_value(fmt::format("JSON path must start with $: {}", path_text)));
    }
    auto path = parse_simple_json_path(path_text, poll);
    if (!path) return std::unexpected(std::move(path.error()));
    auto node = json_tree_get_path_interruptible(*tree, *path, poll);
    if (!node) return std::unexpected(std::move(node.error()));
    return node_text(*node, poll);
  });
}

namespace {

// The selected node of a JSONB walk as the function's result: only this node is
// decoded, and a JSONB result is its bytes, already canonical.
SqlResult<Value> selected_jsonb_node(ScalarFunction fn, const Value& document, JsonbBytes node,
                                     CancellationPoll& poll) {
  // The node's own header says where it ends, so bytes that follow it in the view are cut off
  // before the node is copied or decoded.
  auto header = read_jsonb_header(node);
  if (!header) return std::unexpected(std::move(header.error()));
  const JsonbBytes whole = node.first(static_cast<std::size_t>(header->node_len()));
  if (fn == F::JsonbExtractPath) return jsonb_node_value(document, whole);
  const bool as_text = fn == F::JsonExtractPathText || fn == F::JsonbExtractPathText;
  // A null or a string of one piece as text, without building its tree: the decoder's
  // step, check and flag read, then the text itself.
  if (as_text && header->type == JsonbNodeType::Null) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    return Value::null();
  }
  // A string longer than JSON_IO_CHUNK goes through the decoder below instead, which is given the
  // poll.
  if (as_text && header->type == JsonbNodeType::String && header->payload_len <= JSON_IO_CHUNK) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const JsonbBytes payload = header->payload(whole);
    const std::string_view s(reinterpret_cast<const char*>(payload.data()), payload.size());
    // The bytes come straight from the document here, so they are checked before they become a
    // TEXT value.
    if (utf8_error(s)) return std::unexpected(SqlError::invalid_value("JSONB string not UTF-8"));
    if (buffer::is_cancelled(poll.flag())) return std::unexpected(interrupted_error());
    return Value::text(s);
  }
  auto tree = decode_jsonb(whole, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // Numbers, booleans, containers and long strings arrive here and get their text from the decoded
  // tree.
  if (as_text) return node_text(&*tree, poll);
  return json_to_value_interruptible(*tree, DataType::of(ValueTag::Json), poll);
}

// A JSONB target is walked through its headers to the selected node; nothing else is
// decoded. The steps, the NULL answers and the errors are those of the tree walk.
SqlResult<Value> extract_path_in_place(ScalarFunction fn, const FunctionArgs& args,
                                       CancellationPoll& poll) {
  // `node` is a view into the argument's bytes that moves to a child at each step; nothing is
  // copied while walking.
  JsonbBytes node = args[0].bytes();
  JsonbHeader header;
  // The try form only tells whether the header could be read. On failure the other form reads the
  // same bytes again to supply the error, so both must reject the same input.
  if (!try_read_jsonb_header(node, header)) {
    return std::unexpected(read_jsonb_header(node).error());
  }
  // The root has to fill the value exactly: 10 bytes whose header describes 8 are refused, even
  // when no key follows.
  if (header.node_len() != node.size()) {
    return std::unexpected(SqlError::invalid_value("trailing bytes in JSONB"));
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    // Keys are read one at a time. On an array, the keys 'x', NULL fail at 'x', while NULL, 'x'
    // give NULL and 'x' is never looked at.
    if (args[i].is_null()) return Value::null();
    // The root's header is read above; a later node's is read again here.
    if (i > 1 && !try_read_jsonb_header(node, header)) {
      return std::unexpected(read_jsonb_header(node).error());
    }
    const std::string key = key_text(args[i]);
    // Starts as a success holding no node, which is what a scalar keeps because neither branch
    // below applies to it; the answer is then NULL.
    SqlResult<std::optional<JsonbBytes>> next = std::optional<JsonbBytes>();
    if (header.type == JsonbNodeType::Array) {
      std::int64_t index = 0;
      if (!read_path_index(key, index)) {
        return std::unexpected(
            SqlError::invalid_value(fmt::format("array path key not integer: {}", key)));
      }
      // The index is passed on as read, negative values included.
      next = jsonb_array_element_interruptible(node, index, poll);
    } else if (header.type == JsonbNodeType::Object) {
      next = jsonb_object_field_interruptible(node, key, poll);
    }
    if (!next) return std::unexpected(std::move(next.error()));
    if (!next->has_value()) return Value::null();
    node = **next;
  }
  return selected_jsonb_node(fn, args[0], node, poll);
}

}  // namespace

// Argument 0 is the document and the keys start at 1. Without keys the loop does not run and the
// root itself is the result.
SqlResult<Value> eval_json_extract_path(ScalarFunction fn, const FunctionArgs& args) {
  return cancel_framed_call(args, [&](CancellationPoll& poll) -> SqlResult<Value> {
    if (args[0].tag() == ValueTag::Jsonb) return extract_path_in_place(fn, args, poll);
    auto tree = value_to_json(args[0], poll);
    if (!tree) return std::unexpected(std::move(tree.error()));
    // Points into `tree`, which therefore has to live until the result has been built below.
    const JsonTree* node = &*tree;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      if (args[i].is_null()) return Value::null();
      auto next = step_into(*node, key_text(args[i]));
      if (!next) return std::unexpected(std::move(next.error()));
      // A missing member, an index out of range and a key applied to a scalar all end here as
      // NULL.
      if (*next == nullptr) return Value::null();
      node = *next;
    }
    switch (fn) {
      case F::JsonExtractPathText:
      case F::JsonbExtractPathText:
        return node_text(node, poll);
      case F::JsonbExtractPath:
        return json_to_value_interruptible(*node, DataType::of(ValueTag::Jsonb), poll);
      default:
        return json_to_value_interruptible(*node, DataType::of(ValueTag::Json), poll);
    }
  });
}

namespace {

// Folds the stored node types into JSON's names: true and false are both "boolean", integers and
// reals both "number".
std::string_view type_name(JsonbNodeType type) {
  switch (type) {
    case JsonbNodeType::Null:
      return "null";
    case JsonbNodeType::True:
    case JsonbNodeType::False:
      return "boolean";
    case JsonbNodeType::Integer:
    case JsonbNodeType::Real:
      return "number";
    case JsonbNodeType::String:
      return "string";
    case JsonbNodeType::Array:
      return "array";
    default:
      return "object";
  }
}

// The root's type is checked before anything is counted, so a length asked of the wrong kind is an
// error and not a number. The messages say jsonb_ for the JSON_ spellings as well.
SqlResult<Value> inspect_jsonb_in_place(ScalarFunction fn, JsonbBytes bytes,
                                        CancellationPoll& poll) {
  auto type = jsonb_root_type(bytes);
  if (!type) return std::unexpected(std::move(type.error()));
  switch (fn) {
    case F::JsonArrayLength:
    case F::JsonbArrayLength:
      if (*type != JsonbNodeType::Array) {
        return std::unexpected(SqlError::invalid_value("jsonb_array_length called on non-array"));
      }
      break;
    case F::JsonObjectLength:
    case F::JsonbObjectLength:
      if (*type != JsonbNodeType::Object) {
        return std::unexpected(SqlError::invalid_value("jsonb_object_length called on non-object"));
      }
      break;
    default:
      return Value::text(type_name(*type));
  }
  // Only the length names get here; the type names have returned from the default case.
  auto count = jsonb_root_child_count(bytes, poll);
  if (!count) return std::unexpected(std::move(count.error()));
  return Value::integer(*count);
}

}  // namespace

// The tree branch repeats the checks and messages of inspect_jsonb_in_place, so the two have to be
// changed together.
SqlResult<Value> eval_json_inspect(ScalarFunction fn, const FunctionArgs& args) {
  return cancel_framed_call(args, [&](CancellationPoll& poll) -> SqlResult<Value> {
    // A JSONB root answers from its headers: the document is never decoded.
    if (args[0].tag() == ValueTag::Jsonb) return inspect_jsonb_in_place(fn, args[0].bytes(), poll);
    auto tree = value_to_json(args[0], poll);
    if (!tree) return std::unexpected(std::move(tree.error()));
    switch (fn) {
      case F::JsonArrayLength:
      case F::JsonbArrayLength:
        if (!tree->is_array()) {
          return std::unexpected(SqlError::invalid_value("jsonb_array_length called on non-array"));
        }
        return Value::integer(static_cast<std::int64_t>(tree->as_array().size()));
      case F::JsonObjectLength:
      case F::JsonbObjectLength:
        if (!tree->is_object()) {
          return std::unexpected(
              SqlError::invalid_value("jsonb_object_length called on non-object"));
        }
        return Value::integer(static_cast<std::int64_t>(tree->members().size()));
      default:
        return Value::text(type_name(*tree));
    }
  });
}

}  // namespace keldorn::sql

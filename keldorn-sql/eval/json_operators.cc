/*
 * Evaluates the JSON operators, and hands key existence and vector distance to their own
 * functions. The rest go through evaluate, which checks operand types and then calls a helper for
 * lookup, path lookup, containment or path deletion. JSONB lookups and containment between two
 * JSONB values work on the encoded bytes; other cases decode to a tree first. One CancellationPoll
 * is shared by all the steps of such a call.
 */
#include "keldorn-sql/eval/json_operators.h"

#include <fmt/format.h>

#include <bit>
#include <optional>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/eval/vector_distance.h"
#include "keldorn-sql/json/json_containment.h"
#include "keldorn-sql/json/json_key_existence.h"
#include "keldorn-sql/json/json_lookup.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/json/real_format.h"
#include "keldorn-sql/json/utf8_check.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {
namespace {

bool is_json_kind(const Value& v) {
  return v.tag() == ValueTag::Json || v.tag() == ValueTag::Jsonb;
}

SqlResult<void> require_json(const Value& v) {
  if (is_json_kind(v)) return {};
  return std::unexpected(SqlError::type_mismatch("JSON or JSONB", value_type_name(v)));
}

// The JSONB node selected by `->` / `->>`, or none.
SqlResult<std::optional<JsonbBytes>> select_jsonb(const Value& left, const Value& right,
                                                  CancellationPoll& poll) {
  // The type of the right operand decides the lookup: text names an object field, an integer an
  // array element.
  if (right.tag() == ValueTag::Text) {
    return jsonb_object_field_interruptible(left.bytes(), right.as_text(), poll);
  }
  if (right.tag() == ValueTag::Integer) {
    return jsonb_array_element_interruptible(left.bytes(), right.as_integer(), poll);
  }
  // Other operand types select nothing, so the operator yields NULL instead of a type error.
  return std::optional<JsonbBytes>();
}

// `->>` of a JSONB node.
SqlResult<Value> jsonb_node_text(JsonbBytes node, CancellationPoll& poll) {
  // Scalars are converted straight from header and payload; building a tree is left to the default
  // case.
  auto h = read_jsonb_header(node);
  if (!h) return std::unexpected(std::move(h.error()));
  JsonbBytes payload = h->payload(node);
  switch (h->type) {
    case JsonbNodeType::Null:
      return Value::null();
    case JsonbNodeType::True:
      return Value::text("true");
    case JsonbNodeType::False:
      return Value::text("false");
    case JsonbNodeType::Integer:
      // Integers are stored as eight little-endian bytes and reals as the bits of a double in the
      // same layout, hence the bit_cast below.
      return Value::text(json_number_from_i64(
          static_cast<std::int64_t>(base::load_le<std::uint64_t>(payload.data()))));
    case JsonbNodeType::Real: {
      auto text =
          json_number_from_f64(std::bit_cast<double>(base::load_le<std::uint64_t>(payload.data())));
      // JSON text has no form for NaN or infinity, so such a payload is reported as an invalid
      // value.
      if (!text) return std::unexpected(SqlError::invalid_value("non-finite JSONB number"));
      return Value::text(*text);
    }
    case JsonbNodeType::String: {
      std::string_view s(reinterpret_cast<const char*>(payload.data()), payload.size());
      // The check comes before any text value is built from the raw payload bytes.
      if (utf8_error(s)) return std::unexpected(SqlError::invalid_value("JSONB string not UTF-8"));
      auto copy = json_string_from_bytes(s, poll.flag());
      if (!copy) return std::unexpected(std::move(copy.error()));
      return Value::text(*copy);
    }
    default: {
      // The span may run on past this node, so it is cut to the node's own length before decoding.
      auto tree = decode_jsonb(node.first(static_cast<std::size_t>(h->node_len())), poll);
      if (!tree) return std::unexpected(std::move(tree.error()));
      auto text = render_json_text(*tree, false, poll);
      if (!text) return std::unexpected(std::move(text.error()));
      return Value::text(*text);
    }
  }
}

// `->>` / `#>>` of a tree node: null is NULL, a string its text, anything else compact.
SqlResult<Value> tree_node_text(const JsonTree* node, CancellationPoll& poll) {
  // A missing node and a JSON null both end as SQL NULL here. The non-text operators keep them
  // apart: a missing node is NULL, a JSON null stays a JSON value.
  if (node == nullptr || node->is_null()) return Value::null();
  if (node->is_string()) return Value::text(node->as_string());
  auto text = render_json_text(*node, false, poll);
  if (!text) return std::unexpected(std::move(text.error()));
  return Value::text(*text);
}

// Expects left to be JSON or JSONB, which evaluate has checked. The JSONB branch avoids decoding
// the whole document.
SqlResult<Value> get(const Value& left, const Value& right, bool as_text, CancellationPoll& poll) {
  if (left.tag() == ValueTag::Jsonb) {
    auto node = select_jsonb(left, right, poll);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node) return Value::null();
    if (as_text) return jsonb_node_text(**node, poll);
    std::vector<std::uint8_t> copy;
    copy.reserve((*node)->size());
    // The copy polls the flag because a selected node can be a large part of the document.
    if (auto r = append_bytes_interruptible(copy, **node, poll.flag()); !r) {
      return std::unexpected(r.error());
    }
    return jsonb_node_value(left, copy);
  }
  auto tree = value_to_json(left, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The pointer refers into tree, so tree must stay alive until the result has been built.
  const JsonTree* node = json_tree_get(*tree, right);
  if (as_text) return tree_node_text(node, poll);
  if (node == nullptr) return Value::null();
  // JSONB left operands returned earlier, so the result type is fixed as JSON.
  return json_to_value_interruptible(*node, DataType::of(ValueTag::Json), poll);
}

SqlResult<Value> path_get(const Value& left, const Value& right, bool as_text,
                          CancellationPoll& poll) {
  // The document is decoded before the path is parsed, so if both are malformed the document's
  // error is reported.
  auto tree = value_to_json(left, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto path = json_path_arg(right, poll);
  if (!path) return std::unexpected(std::move(path.error()));
  auto node = json_tree_get_path_interruptible(*tree, *path, poll);
  if (!node) return std::unexpected(std::move(node.error()));
  if (as_text) return tree_node_text(*node, poll);
  if (*node == nullptr) return Value::null();
  // Unlike in get, both kinds reach this line, so the result takes its type from the left operand.
  return json_to_value_interruptible(**node, value_data_type(left), poll);
}

SqlResult<Value> contains(const Value& container, const Value& candidate, CancellationPoll& poll) {
  // Encodings can be compared only when both sides are JSONB; a JSON and JSONB mix is decoded on
  // both sides.
  if (container.tag() == ValueTag::Jsonb && candidate.tag() == ValueTag::Jsonb) {
    auto r = jsonb_contains_interruptible(container.bytes(), candidate.bytes(), poll);
    if (!r) return std::unexpected(std::move(r.error()));
    return Value::boolean(*r);
  }
  auto a = value_to_json(container, poll);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = value_to_json(candidate, poll);
  if (!b) return std::unexpected(std::move(b.error()));
  auto r = json_tree_contains_interruptible(*a, *b, poll);
  if (!r) return std::unexpected(std::move(r.error()));
  return Value::boolean(*r);
}

SqlResult<Value> delete_path(const Value& left, const Value& right, CancellationPoll& poll) {
  auto tree = value_to_json(left, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto path = json_path_arg(right, poll);
  if (!path) return std::unexpected(std::move(path.error()));
  // An empty path names no element to remove, and the document is returned with its content
  // unchanged.
  if (!path->empty()) {
    // The last segment is copied before pop_back destroys it; what remains is the path to the
    // parent.
    PathSegment last = path->back();
    path->pop_back();
    JsonTree* parent = json_tree_walk_path(*tree, *path);
    if (parent != nullptr && parent->is_object()) {
      // The segment kind must fit the parent: an index on an object, or a key on an array, deletes
      // nothing and is not an error.
      if (const auto* key = std::get_if<std::string>(&last)) parent->erase(*key);
    } else if (parent != nullptr && parent->is_array()) {
      if (const auto* index = std::get_if<std::int64_t>(&last)) {
        auto& elements = parent->as_array();
        auto n = static_cast<std::int64_t>(elements.size());
        // Negative indexes count from the end. With n = 3, -1 becomes 2 and is erased, while -4
        // becomes -1, fails the range test and changes nothing.
        std::int64_t i = *index < 0 ? *index + n : *index;
        if (i >= 0 && i < n) elements.erase(elements.begin() + i);
      }
    }
  }
  return json_to_value_interruptible(*tree, value_data_type(left), poll);
}

SqlResult<Value> evaluate(const Value& left, BinaryOperator op, const Value& right,
                          CancellationPoll& poll) {
  switch (op) {
    case BinaryOperator::JsonGet:
    case BinaryOperator::JsonGetText:
      if (auto r = require_json(left); !r) return std::unexpected(r.error());
      return get(left, right, op == BinaryOperator::JsonGetText, poll);
    case BinaryOperator::JsonPath:
    case BinaryOperator::JsonPathText:
      if (auto r = require_json(left); !r) return std::unexpected(r.error());
      return path_get(left, right, op == BinaryOperator::JsonPathText, poll);
    case BinaryOperator::JsonContains:
    case BinaryOperator::JsonContainedBy: {
      if (auto r = require_json(left); !r) return std::unexpected(r.error());
      if (auto r = require_json(right); !r) return std::unexpected(r.error());
      // `<@` is `@>` with the operands exchanged. The type checks above run before the exchange,
      // so a wrong left operand is reported first in both cases.
      bool forward = op == BinaryOperator::JsonContains;
      return contains(forward ? left : right, forward ? right : left, poll);
    }
    case BinaryOperator::JsonDeletePath:
      if (auto r = require_json(left); !r) return std::unexpected(r.error());
      return delete_path(left, right, poll);
    default:
      return std::unexpected(SqlError::unsupported(
          fmt::format("{} is not a JSON operator", binary_operator_text(op))));
  }
}

}  // namespace

SqlResult<Value> eval_json_operator(const Value& left, BinaryOperator op, const Value& right,
                                    const buffer::CancelFlag* cancel) {
  // These operators return before the poll is created: key existence receives the flag itself,
  // vector distance takes none.
  switch (op) {
    case BinaryOperator::JsonHasKey:
      return jsonb_has_key(left, right, cancel);
    case BinaryOperator::JsonHasAnyKey:
      return jsonb_has_any_key(left, right, cancel);
    case BinaryOperator::JsonHasAllKeys:
      return jsonb_has_all_keys(left, right, cancel);
    case BinaryOperator::VectorL2:
    case BinaryOperator::VectorInner:
    case BinaryOperator::VectorCosine:
      return vector_distance(left, op, right);
    default:
      break;
  }
  CancellationPoll poll(cancel);
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  auto result = evaluate(left, op, right, poll);
  // The flag is read again only after success, so an error from the work is not replaced by an
  // interruption.
  if (result) {
    if (auto r = poll.check(); !r) return std::unexpected(r.error());
  }
  return result;
}

}  // namespace keldorn::sql

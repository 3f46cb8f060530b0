/*
 * Concatenates two JSON values by turning both into trees, combining the trees and turning the
 * result back into a value. The trees belong to the call, so nodes are moved out of them rather
 * than copied where the shape allows. One poll serves the conversions and the combining, and an
 * error from one stage ends the call.
 */
#include "keldorn-sql/json/json_concat.h"

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

SqlResult<void> append_elements(JsonTree::Array& out, JsonTree::Array&& from,
                                CancellationPoll& poll) {
  out.reserve(out.size() + from.size());
  for (JsonTree& element : from) {
    if (auto ok = poll.step(); !ok) return ok;
    out.push_back(std::move(element));
  }
  return {};
}

// The array cases come first, so an object or scalar beside an array becomes one element: {"a":1}
// with [2] gives [{"a":1},2]. An array operand is opened one level only, so [1] with [[2]] gives
// [1,[2]].
SqlResult<JsonTree> combine(JsonTree left, JsonTree right, CancellationPoll& poll) {
  if (left.is_array()) {
    if (right.is_array()) {
      if (auto ok = append_elements(left.as_array(), std::move(right.as_array()), poll); !ok) {
        return std::unexpected(ok.error());
      }
    } else {
      left.as_array().push_back(std::move(right));
    }
    return left;
  }
  if (right.is_array()) {
    JsonTree::Array elements;
    elements.push_back(std::move(left));
    if (auto ok = append_elements(elements, std::move(right.as_array()), poll); !ok) {
      return std::unexpected(ok.error());
    }
    return JsonTree::array(std::move(elements));
  }
  if (left.is_object() && right.is_object()) {
    for (const JsonMember& member : right.members()) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      left.insert(member.key, member.value);
    }
    return left;
  }
  JsonTree::Array pair;
  pair.push_back(std::move(left));
  pair.push_back(std::move(right));
  return JsonTree::array(std::move(pair));
}

}  // namespace

SqlResult<Value> json_concat(const Value& left, const Value& right,
                             const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto l = value_to_json(left, poll);
  if (!l) return std::unexpected(l.error());
  auto r = value_to_json(right, poll);
  if (!r) return std::unexpected(r.error());
  auto tree = combine(std::move(*l), std::move(*r), poll);
  if (!tree) return std::unexpected(tree.error());
  // The result type comes from the operand tags, not from the tree.
  const bool jsonb = left.tag() == ValueTag::Jsonb || right.tag() == ValueTag::Jsonb;
  return json_to_value_interruptible(*tree, DataType::of(jsonb ? ValueTag::Jsonb : ValueTag::Json),
                                     poll);
}

}  // namespace keldorn::sql

/*
 * Decides whether a value can be stored as it is or needs a replacement. Canonical JSONB is only
 * marked, while other accepted JSONB is decoded and encoded again. An empty optional means "keep
 * the value you have", and arrays pass the same answer up from their elements.
 */
#include "keldorn-sql/json/jsonb_settle.h"

#include <utility>
#include <vector>

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/types/jsonb_mark.h"

namespace keldorn::sql {

bool needs_jsonb_settling(const Value& value) noexcept {
  if (value.tag() == ValueTag::Jsonb) return !jsonb_well_formed(value);
  if (value.tag() != ValueTag::Array) return false;
  // Recursion covers arrays inside arrays; the first unmarked element settles the answer.
  for (const Value& element : value.as_array()) {
    if (needs_jsonb_settling(element)) return true;
  }
  return false;
}

SqlResult<std::optional<Value>> settle_jsonb(const Value& value, CancellationPoll& poll) {
  if (!needs_jsonb_settling(value)) return std::optional<Value>();
  if (value.tag() == ValueTag::Array) {
    // The elements are copied only once one of them needs replacing. If just element 1 is out of
    // order, the copy is made at i = 1 and element 0 stays as it was.
    std::optional<std::vector<Value>> replaced;
    const auto elements = value.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto settled = settle_jsonb(elements[i], poll);
      if (!settled) return std::unexpected(std::move(settled.error()));
      if (!*settled) continue;
      if (!replaced) replaced.emplace(elements.begin(), elements.end());
      (*replaced)[i] = std::move(**settled);
    }
    if (!replaced) return std::optional<Value>();
    return std::optional<Value>(Value::array(std::move(*replaced)));
  }
  auto order = check_jsonb(value.bytes(), poll);
  if (!order) return std::unexpected(std::move(order.error()));
  if (*order == JsonbKeyOrder::Canonical) {
    // The mark goes on the caller's own value or array element, so a later needs_jsonb_settling
    // finds it done.
    mark_jsonb_well_formed(value);
    return std::optional<Value>();
  }
  auto tree = decode_jsonb(value.bytes(), poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto rewritten = json_to_value_interruptible(*tree, DataType::of(ValueTag::Jsonb), poll);
  if (!rewritten) return std::unexpected(std::move(rewritten.error()));
  return std::optional<Value>(std::move(*rewritten));
}

}  // namespace keldorn::sql

/*
 * Removes an element or a member from a JSON document by converting the left value to a tree,
 * editing that tree and converting it back. The tags of the right operand and the kind of the tree
 * choose the edit. The conversions run even when nothing matches, and one poll covers them and the
 * element scan.
 */
#include "keldorn-sql/json/json_delete.h"

#include <algorithm>
#include <string_view>

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kComparePiece = 8192;

// Equality of a string element with the key, compared piece by piece so that a huge
// element cannot hold off a cancellation.
SqlResult<bool> string_equals(const std::string& element, std::string_view key,
                              CancellationPoll& poll) {
  if (element.size() != key.size()) return false;
  if (!poll.has_flag()) return std::string_view(element) == key;
  // check is called for each piece instead of step, as one piece may be long work by itself. Two
  // empty strings skip the loop and are equal.
  for (std::size_t at = 0; at < key.size(); at += kComparePiece) {
    if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
    const std::size_t n = std::min(kComparePiece, key.size() - at);
    if (std::string_view(element).substr(at, n) != key.substr(at, n)) return false;
  }
  return true;
}

// Compacts in place, keeping the order. Removing "a" from ["a","b","a","c"] moves "b" to 0 and "c"
// to 1, then cuts the array to 2. An interruption can leave moved-from elements behind, so the
// caller must drop the array on error.
SqlResult<void> remove_string_elements(JsonTree::Array& elements, std::string_view key,
                                       CancellationPoll& poll) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (auto ok = poll.step(); !ok) return ok;
    bool drop = false;
    if (elements[i].is_string()) {
      auto equal = string_equals(elements[i].as_string(), key, poll);
      if (!equal) return std::unexpected(equal.error());
      drop = *equal;
    }
    if (drop) continue;
    if (kept != i) elements[kept] = std::move(elements[i]);
    ++kept;
  }
  elements.resize(kept);
  return {};
}

}  // namespace

SqlResult<Value> json_delete(const Value& left, const Value& right,
                             const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto tree = value_to_json(left, poll);
  if (!tree) return std::unexpected(tree.error());
  if (tree->is_array() && right.tag() == ValueTag::Integer) {
    auto& elements = tree->as_array();
    const auto n = static_cast<std::int64_t>(elements.size());
    std::int64_t i = right.as_integer();
    // With three elements, -1 becomes 2, while -4 becomes -1 and fails the range test, leaving the
    // array as it was.
    if (i < 0) i += n;
    if (i >= 0 && i < n) elements.erase(elements.begin() + i);
  } else if (tree->is_array() && right.tag() == ValueTag::Text) {
    if (auto ok = remove_string_elements(tree->as_array(), right.as_text(), poll); !ok) {
      return std::unexpected(ok.error());
    }
  } else if (tree->is_object() && right.tag() == ValueTag::Text) {
    tree->erase(right.as_text());
  }
  return json_to_value_interruptible(*tree, value_data_type(left), poll);
}

}  // namespace keldorn::sql

/*
 * Edits a tree by finding the parent of the addressed value and then changing only that parent.
 * `set_json_path` walks all steps but the last, then hands the last one to the helper for the
 * parent's kind. A last step of the wrong kind, such as a key on an array, changes nothing and
 * still succeeds.
 */
#include "keldorn-sql/json/json_set_path.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/json/json_lookup.h"

namespace keldorn::sql {

namespace {

void set_in_array(JsonTree::Array& elements, std::int64_t index, JsonTree value, bool insert,
                  bool flag) {
  const auto length = static_cast<std::int64_t>(elements.size());
  // An index before the start, such as -4 with length 3, prepends the value; only a replace
  // without `flag` drops it.
  if (index < 0 && -index > length) {
    if (insert || flag) elements.insert(elements.begin(), std::move(value));
    return;
  }
  // An index past the end becomes `length`, the append position: 9 with length 3 gives 3.
  index = index < 0 ? index + length : std::min(index, length);
  if (insert) {
    // At `length` there is no element to go after, and one step more would pass `end()`.
    if (flag && index < length) ++index;
    elements.insert(elements.begin() + index, std::move(value));
    return;
  }
  if (index < length) {
    elements[static_cast<std::size_t>(index)] = std::move(value);
  } else if (flag) {
    elements.push_back(std::move(value));
  }
}

SqlResult<void> set_in_object(JsonTree& object, const std::string& key, JsonTree value, bool insert,
                              bool flag) {
  if (JsonTree* member = object.find(key)) {
    if (insert) {
      return std::unexpected(
          SqlError::invalid_value("cannot replace existing key; jsonb_set replaces a key's value"));
    }
    *member = std::move(value);
    return {};
  }
  if (insert || flag) object.insert(key, std::move(value));
  return {};
}

}  // namespace

SqlResult<void> set_json_path(JsonTree& document, const JsonSimplePath& path, JsonTree value,
                              bool insert, bool flag) {
  if (path.empty()) return {};
  const JsonSimplePath to_parent(path.begin(), path.end() - 1);
  JsonTree* parent = json_tree_walk_path(document, to_parent);
  if (parent == nullptr) return {};
  const PathSegment& last = path.back();
  if (parent->is_array()) {
    if (const auto* index = std::get_if<std::int64_t>(&last)) {
      set_in_array(parent->as_array(), *index, std::move(value), insert, flag);
    }
    return {};
  }
  if (parent->is_object()) {
    if (const auto* key = std::get_if<std::string>(&last)) {
      return set_in_object(*parent, *key, std::move(value), insert, flag);
    }
  }
  return {};
}

}  // namespace keldorn::sql

/*
 * Finds one element, member or path target, either in encoded JSONB or in a JsonTree. The JSONB
 * side walks the root's children header by header, and each plain and interruptible pair there
 * shares one walker whose poll may be null, meaning no cancellation. The tree side resolves a path
 * one segment at a time, starting each step at the node the last one gave and stopping at the
 * first that finds nothing. Results are views or pointers into the caller's document, so they must
 * not outlive it.
 */
#include "keldorn-sql/json/json_lookup.h"

#include <vector>

#include "keldorn-sql/json/json_containment.h"

namespace keldorn::sql {
namespace {

JsonbBytes lookup_bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The error read_jsonb_header gives for bytes try_read_jsonb_header refused.
std::unexpected<SqlError> header_error(JsonbBytes bytes) {
  // error() is taken without a test, so this may be called only with bytes the header reader
  // refuses; on accepted bytes the behaviour would be undefined.
  return std::unexpected(read_jsonb_header(bytes).error());
}

// The walk counts elements as it meets them. An index from the front ends the walk at its element,
// leaving later bytes unread; one from the end needs the number of elements, so the whole array is
// walked first.
SqlResult<std::optional<JsonbBytes>> array_element(JsonbBytes bytes, std::int64_t index,
                                                   CancellationPoll* poll) {
  JsonbHeader root;
  if (!try_read_jsonb_header(bytes, root)) return header_error(bytes);
  if (root.type != JsonbNodeType::Array) return std::optional<JsonbBytes>();
  JsonbBytes payload = root.payload(bytes);
  // Filled only for a negative index, with views of the nodes rather than copies.
  std::vector<JsonbBytes> seen;
  std::int64_t position = 0;
  std::size_t off = 0;
  while (off < payload.size()) {
    if (poll != nullptr) {
      if (auto r = poll->step(); !r) return std::unexpected(r.error());
    }
    JsonbHeader h;
    if (!try_read_jsonb_header(payload.subspan(off), h)) return header_error(payload.subspan(off));
    JsonbBytes node = payload.subspan(off, static_cast<std::size_t>(h.node_len()));
    if (index >= 0 && position == index) return std::optional<JsonbBytes>(node);
    if (index < 0) seen.push_back(node);
    ++position;
    off += node.size();
  }
  if (index < 0) {
    auto count = static_cast<std::int64_t>(seen.size());
    // With three elements, -1 gives seen[2] and -3 gives seen[0], while -4 is below -count and
    // finds nothing. The test also keeps the sum from going negative before it is cast to an
    // unsigned size.
    if (index >= -count)
      return std::optional<JsonbBytes>(seen[static_cast<std::size_t>(count + index)]);
  }
  return std::optional<JsonbBytes>();
}

// Walks key and value pairs in stored order and returns at the first equal key, so with duplicate
// keys the earliest wins. The match is on bytes, with no case folding or normalisation.
SqlResult<std::optional<JsonbBytes>> object_field(JsonbBytes bytes, std::string_view key,
                                                  CancellationPoll* poll) {
  JsonbHeader root;
  if (!try_read_jsonb_header(bytes, root)) return header_error(bytes);
  if (root.type != JsonbNodeType::Object) return std::optional<JsonbBytes>();
  JsonbBytes payload = root.payload(bytes);
  const buffer::CancelFlag* flag = poll != nullptr ? poll->flag() : nullptr;
  std::size_t off = 0;
  while (off < payload.size()) {
    if (poll != nullptr) {
      if (auto r = poll->step(); !r) return std::unexpected(r.error());
    }
    JsonbBytes rest = payload.subspan(off);
    JsonbHeader hk;
    if (!try_read_jsonb_header(rest, hk)) return header_error(rest);
    // An object's payload alternates key and value, so a node of another type in the key's place
    // is an error, not a member to skip.
    if (hk.type != JsonbNodeType::String) {
      return std::unexpected(SqlError::invalid_value("JSONB object key not string"));
    }
    off += static_cast<std::size_t>(hk.node_len());
    JsonbBytes value_at = payload.subspan(off);
    JsonbHeader hv;
    if (!try_read_jsonb_header(value_at, hv)) return header_error(value_at);
    JsonbBytes value = value_at.first(static_cast<std::size_t>(hv.node_len()));
    // off reaches the next key before any comparison, so the continue below cannot visit the same
    // member again.
    off += value.size();
    // Keys of another length differ without a byte compared.
    if (hk.payload_len != key.size()) continue;
    auto same = bytes_equal_interruptible(hk.payload(rest), lookup_bytes_of(key), flag);
    if (!same) return std::unexpected(same.error());
    if (*same) return std::optional<JsonbBytes>(value);
  }
  return std::optional<JsonbBytes>();
}

// A negative index counts from the end: with n = 3, -1 becomes 2, and -4 becomes -1 and is
// refused. Adding n to a negative i cannot overflow.
const JsonTree* element_at(const JsonTree& array, std::int64_t i) {
  auto n = static_cast<std::int64_t>(array.as_array().size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) return nullptr;
  return &array.as_array()[static_cast<std::size_t>(i)];
}

// The lenient step of the two read-only path walks. On an object an integer segment finds nothing,
// but on an array a string that reads as an integer is an index: "1" on [10,20] selects 20.
// Wildcards, and any segment on a scalar, fall through to null.
const JsonTree* path_step(const JsonTree& node, const PathSegment& seg) {
  if (node.is_object()) {
    if (const auto* key = std::get_if<std::string>(&seg)) return node.find(*key);
    return nullptr;
  }
  if (node.is_array()) {
    if (const auto* i = std::get_if<std::int64_t>(&seg)) return element_at(node, *i);
    if (const auto* key = std::get_if<std::string>(&seg)) {
      std::int64_t i;
      if (read_path_index(*key, i)) return element_at(node, i);
    }
  }
  return nullptr;
}

}  // namespace

SqlResult<std::optional<JsonbBytes>> jsonb_array_element(JsonbBytes bytes, std::int64_t index) {
  return array_element(bytes, index, nullptr);
}
SqlResult<std::optional<JsonbBytes>> jsonb_array_element_interruptible(JsonbBytes bytes,
                                                                       std::int64_t index,
                                                                       CancellationPoll& poll) {
  return array_element(bytes, index, &poll);
}
SqlResult<std::optional<JsonbBytes>> jsonb_object_field(JsonbBytes bytes, std::string_view key) {
  return object_field(bytes, key, nullptr);
}
SqlResult<std::optional<JsonbBytes>> jsonb_object_field_interruptible(JsonbBytes bytes,
                                                                      std::string_view key,
                                                                      CancellationPoll& poll) {
  return object_field(bytes, key, &poll);
}

// The accessor's type must suit the container, so the TEXT "0" on an array finds nothing here,
// though a path walk would read it as an index.
const JsonTree* json_tree_get(const JsonTree& tree, const Value& accessor) {
  if (tree.is_array() && accessor.tag() == ValueTag::Integer) {
    return element_at(tree, accessor.as_integer());
  }
  if (tree.is_object() && accessor.tag() == ValueTag::Text) return tree.find(accessor.as_text());
  return nullptr;
}

// An empty path runs no step and gives the tree itself.
const JsonTree* json_tree_get_path(const JsonTree& tree, const JsonSimplePath& path) {
  const JsonTree* node = &tree;
  for (const PathSegment& seg : path) {
    node = path_step(*node, seg);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// A missing node is a successful result holding a null pointer; an error comes only from the poll.
// Callers have to test both.
SqlResult<const JsonTree*> json_tree_get_path_interruptible(const JsonTree& tree,
                                                            const JsonSimplePath& path,
                                                            CancellationPoll& poll) {
  const JsonTree* node = &tree;
  for (const PathSegment& seg : path) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    node = path_step(*node, seg);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Does not use path_step, because here the string "1" on an array must find nothing instead of
// becoming an index. The node returned is part of the caller's tree and can be changed in place.
JsonTree* json_tree_walk_path(JsonTree& tree, const JsonSimplePath& path) {
  JsonTree* node = &tree;
  for (const PathSegment& seg : path) {
    if (node->is_object()) {
      const auto* key = std::get_if<std::string>(&seg);
      node = key != nullptr ? node->find(*key) : nullptr;
    } else if (node->is_array()) {
      const auto* i = std::get_if<std::int64_t>(&seg);
      // The cast is sound because the element belongs to the tree the caller passed as non-const;
      // element_at only adds the const.
      node = i != nullptr ? const_cast<JsonTree*>(element_at(*node, *i)) : nullptr;
    } else {
      node = nullptr;
    }
    if (node == nullptr) return nullptr;
  }
  return node;
}

}  // namespace keldorn::sql

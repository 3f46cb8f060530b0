/*
 * Answers whether a document holds a key or a set of keys. Each public test polls the flag first,
 * checks or converts its arguments, and sends its answer through finish, which polls once more. A
 * single key against JSONB is compared on the encoded bytes; other single-key targets, and both
 * key-list tests, build a JsonTree first. One CancellationPoll serves a whole call: conversion,
 * walk and final check alike.
 */
#include "keldorn-sql/json/json_key_existence.h"

#include "keldorn-sql/json/json_containment.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {
namespace {

JsonbBytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads the root's children one header at a time and stops at the first match, so bytes after a
// match are neither read nor checked. An empty container never enters the loop and gives false.
SqlResult<bool> jsonb_root_has(JsonbBytes bytes, std::string_view key, CancellationPoll& poll) {
  auto root = read_jsonb_header(bytes);
  if (!root) return std::unexpected(std::move(root.error()));
  // A scalar root has no keys or elements, so even a string equal to the key answers false.
  if (root->type != JsonbNodeType::Object && root->type != JsonbNodeType::Array) return false;
  const bool object = root->type == JsonbNodeType::Object;
  JsonbBytes payload = root->payload(bytes);
  std::size_t off = 0;
  while (off < payload.size()) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    JsonbBytes rest = payload.subspan(off);
    auto h = read_jsonb_header(rest);
    if (!h) return std::unexpected(std::move(h.error()));
    // off moves on before the comparison, while rest still starts at the node just read. In an
    // object, off now stands at that key's value.
    off += static_cast<std::size_t>(h->node_len());
    if (h->type == JsonbNodeType::String) {
      auto same = bytes_equal_interruptible(h->payload(rest), bytes_of(key), poll.flag());
      if (!same) return std::unexpected(same.error());
      if (*same) return true;
    }
    // Without this step a value would be taken for a key: in {"a":"b"} the key "b" must not be
    // found.
    if (object) {  // step over the value
      auto hv = read_jsonb_header(payload.subspan(off));
      if (!hv) return std::unexpected(std::move(hv.error()));
      off += static_cast<std::size_t>(hv->node_len());
    }
  }
  return false;
}

SqlResult<Value> finish(bool answer, const CancellationPoll& poll) {
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  return Value::boolean(answer);
}

enum class Quantifier { Any, All };

// Any stops at the first key present and All at the first key missing. The target is converted
// before the list, so when both are bad the target's error is the one reported.
SqlResult<Value> has_keys(const Value& target, const Value& keys, const buffer::CancelFlag* flag,
                          Quantifier q) {
  CancellationPoll poll(flag);
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  auto tree = value_to_json(target, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto list = text_list_arg(keys, poll);
  if (!list) return std::unexpected(std::move(list.error()));
  // Only an object can hold keys here. Any other root, an array included, gives true just for All
  // with an empty list.
  if (!tree->is_object()) return finish(q == Quantifier::All && list->empty(), poll);
  for (const std::string& k : *list) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    bool present = tree->find(k) != nullptr;
    if (q == Quantifier::Any && present) return finish(true, poll);
    if (q == Quantifier::All && !present) return finish(false, poll);
  }
  // No key settled the answer: Any found none, or All missed none. An empty list thus gives false
  // for Any and true for All.
  return finish(q == Quantifier::All, poll);
}

}  // namespace

SqlResult<Value> jsonb_has_key(const Value& target, const Value& key,
                               const buffer::CancelFlag* flag) {
  CancellationPoll poll(flag);
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  // Checked before the target is read, so a wrong key type is reported even when the target is
  // malformed.
  if (key.tag() != ValueTag::Text) {
    return std::unexpected(SqlError::type_mismatch("TEXT key", value_type_name(key)));
  }
  if (target.tag() == ValueTag::Jsonb) {
    auto found = jsonb_root_has(target.bytes(), key.as_text(), poll);
    if (!found) return std::unexpected(std::move(found.error()));
    return finish(*found, poll);
  }
  auto tree = value_to_json(target, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  bool found = false;
  if (tree->is_object()) {
    found = tree->find(key.as_text()) != nullptr;
  } else if (tree->is_array()) {
    for (const JsonTree& e : tree->as_array()) {
      if (auto r = poll.step(); !r) return std::unexpected(r.error());
      // Only string elements count: the key "1" does not match the number in [1].
      if (e.is_string() && e.as_string() == key.as_text()) {
        found = true;
        break;
      }
    }
  }
  return finish(found, poll);
}

SqlResult<Value> jsonb_has_any_key(const Value& target, const Value& keys,
                                   const buffer::CancelFlag* flag) {
  return has_keys(target, keys, flag, Quantifier::Any);
}

SqlResult<Value> jsonb_has_all_keys(const Value& target, const Value& keys,
                                    const buffer::CancelFlag* flag) {
  return has_keys(target, keys, flag, Quantifier::All);
}

SqlResult<std::vector<std::string>> text_list_arg(const Value& keys, CancellationPoll& poll) {
  switch (keys.tag()) {
    case ValueTag::Text:
      // The text is not parsed, so ["a","b"] given as TEXT is one key of nine characters.
      return std::vector<std::string>{std::string(keys.as_text())};
    case ValueTag::Json:
    case ValueTag::Jsonb: {
      auto tree = value_to_json(keys, poll);
      if (!tree) return std::unexpected(std::move(tree.error()));
      if (!tree->is_array()) {
        return std::unexpected(SqlError::invalid_value("expected JSON text array"));
      }
      std::vector<std::string> out;
      out.reserve(tree->as_array().size());
      for (const JsonTree& e : tree->as_array()) {
        if (auto r = poll.step(); !r) return std::unexpected(r.error());
        // One element of another type, null included, refuses the whole list instead of being
        // skipped.
        if (!e.is_string()) {
          return std::unexpected(SqlError::invalid_value("array elements must be strings"));
        }
        out.push_back(e.as_string());
      }
      return out;
    }
    default:
      return std::unexpected(
          SqlError::type_mismatch("TEXT array or JSON array", value_type_name(keys)));
  }
}

}  // namespace keldorn::sql

/*
 * Small value constructors are nested to form the shared schemas. Each function returns a tree of
 * its own, so a caller can extend or move the result without affecting another schema.
 */
#include "keldorn-mcp/server/tool/schema_pieces.h"

#include <limits>

#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/f32_number.h"
#include "keldorn-mem/records/edge_kind.h"

namespace keldorn::mcp::schema {

JsonTree text(std::string_view value) {
  return JsonTree::string(std::string(value));
}

JsonTree integer(std::int64_t value) {
  return JsonTree::number(std::to_string(value));
}

JsonTree boolean(bool value) {
  return JsonTree::boolean(value);
}

JsonTree object(std::initializer_list<sql::JsonMember> members) {
  return JsonTree::object(JsonTree::Object(members));
}

JsonTree array(std::initializer_list<JsonTree> elements) {
  return JsonTree::array(JsonTree::Array(elements));
}

JsonTree texts(std::initializer_list<std::string_view> values) {
  JsonTree::Array out;
  for (std::string_view value : values) out.push_back(text(value));
  return JsonTree::array(std::move(out));
}

JsonTree typed(std::string_view type) {
  return object({{"type", text(type)}});
}

// additionalProperties false announces what read_members enforces: an unknown name is refused.
JsonTree closed_object(JsonTree properties, std::initializer_list<std::string_view> required) {
  JsonTree out = object({{"type", text("object")},
                         {"additionalProperties", boolean(false)},
                         {"properties", std::move(properties)}});
  if (required.size() != 0) out.insert("required", texts(required));
  return out;
}

// The maximum is the constant read_safe_integer checks against, so schema and reader agree. That
// reader does not enforce the minimum of 1.
JsonTree positive_id() {
  return object(
      {{"type", text("integer")}, {"minimum", integer(1)}, {"maximum", integer(kMaxSafeInteger)}});
}

JsonTree finite_real() {
  // f32_json turns infinity into null, so the bounds have to be the largest finite float.
  float largest = std::numeric_limits<float>::max();
  return object(
      {{"type", text("number")}, {"minimum", f32_json(-largest)}, {"maximum", f32_json(largest)}});
}

// Wraps the inner schema whole, so it works for one that has no plain "type" to widen.
JsonTree nullable(JsonTree inner) {
  return object({{"anyOf", array({std::move(inner), object({{"type", text("null")}})})}});
}

JsonTree nullable_integer() {
  return object({{"type", texts({"integer", "null"})}});
}

// Casts each number from 0 up, so the codes must run without gaps below kEdgeKindCount. The result
// is the bare array of names, not a schema.
JsonTree edge_kind_enum() {
  JsonTree::Array names;
  for (std::size_t code = 0; code < mem::kEdgeKindCount; ++code) {
    names.push_back(text(mem::edge_kind_name(static_cast<mem::EdgeKind>(code))));
  }
  return JsonTree::array(std::move(names));
}

// `inner` must be an object. It is taken by value, so a caller's own copy keeps its members.
JsonTree described(JsonTree inner, std::string_view description) {
  inner.insert("description", text(description));
  return inner;
}

}  // namespace keldorn::mcp::schema

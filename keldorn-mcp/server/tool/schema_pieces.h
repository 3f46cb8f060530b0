// The pieces the tools' JSON Schemas are built from, each built fresh on every call:
// short constructors for JSON values, and the shared schemas of an id, a finite 32-bit
// real, a nullable value, an integer-or-null and the edge-kind enumeration. Integer
// bounds are written as plain integers; the real bounds through the f32 conversion.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp::schema {

using sql::JsonTree;

JsonTree text(std::string_view value);
JsonTree integer(std::int64_t value);
JsonTree boolean(bool value);
JsonTree object(std::initializer_list<sql::JsonMember> members);
// An object whose members are moved in, never copied as an initializer list's are: the
// form for tool results, which hold whole atom lists.
using Member = sql::JsonMember;
template <typename... Members>
requires(std::same_as<Members, Member>&&...) JsonTree moved_object(Members&&... members) {
  JsonTree::Object out;
  out.reserve(sizeof...(members));
  (out.push_back(std::move(members)), ...);
  return JsonTree::object(std::move(out));
}
JsonTree array(std::initializer_list<JsonTree> elements);
JsonTree texts(std::initializer_list<std::string_view> values);
// {"type": type}
JsonTree typed(std::string_view type);

// {"type": "object", "additionalProperties": false, "properties": …} with "required"
// when the list is not empty.
JsonTree closed_object(JsonTree properties, std::initializer_list<std::string_view> required);

// {"type": "integer", "minimum": 1, "maximum": 9007199254740991}
JsonTree positive_id();
// {"type": "number", "minimum": -3.4028235e+38, "maximum": 3.4028235e+38}
JsonTree finite_real();
// {"anyOf": [inner, {"type": "null"}]}
JsonTree nullable(JsonTree inner);
// {"type": ["integer", "null"]}
JsonTree nullable_integer();
// The eight edge kinds in code order.
JsonTree edge_kind_enum();
// inner with "description" added.
JsonTree described(JsonTree inner, std::string_view description);

}  // namespace keldorn::mcp::schema

// JSON text from a tree: compact (no whitespace at all) or pretty (two-space indent, a
// line feed before each element and before a container's closing bracket, ": " after
// keys, no line feed after the root). Members are written in key order, numbers as
// their stored text, strings through escape_json_string. The walk keeps its own stack,
// so trees of any depth are written.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::sql {

enum class JsonLayout : unsigned char { Compact, Pretty };

// One JSON string literal: quotes, backslash escapes for '"', '\\' and the bytes below
// 0x20 (\b \t \n \f \r, the others as \u00xx in lower-case hex); "/", 0x7F and non-ASCII
// bytes as they are.
JsonSinkResult escape_json_string(JsonSink& sink, std::string_view text);

JsonSinkResult write_json(JsonSink& sink, const JsonTree& tree, JsonLayout layout);
inline JsonSinkResult write_json_compact(JsonSink& sink, const JsonTree& tree) {
  return write_json(sink, tree, JsonLayout::Compact);
}
inline JsonSinkResult write_json_pretty(JsonSink& sink, const JsonTree& tree) {
  return write_json(sink, tree, JsonLayout::Pretty);
}

// The text in a string; writing to a string cannot fail.
std::string json_text(const JsonTree& tree, JsonLayout layout = JsonLayout::Compact);

}  // namespace keldorn::sql

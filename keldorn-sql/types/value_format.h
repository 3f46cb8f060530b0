// The debug form of a value, used where messages show an unexpected value: the kind's
// name and its contents in parentheses ("Integer(5)", "Text('ab')"), or the bare name
// for Null. Byte payloads show as lower-case hex. The excerpt form is the same for short
// values; a text or byte payload over 64 bytes shows only its first 64 bytes (a text cut
// back to a whole character), "...", and its full length ("Blob(00ff... (4096 bytes))"),
// so an error line that quotes a stored value stays short.
#pragma once

#include <fmt/format.h>

#include <string>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

std::string value_debug(const Value& v);
std::string value_excerpt(const Value& v);

}  // namespace keldorn::sql

template <>
struct fmt::formatter<keldorn::sql::Value> : fmt::formatter<std::string_view> {
  auto format(const keldorn::sql::Value& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(keldorn::sql::value_debug(v), ctx);
  }
};

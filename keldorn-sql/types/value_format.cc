#include "keldorn-sql/types/value_format.h"

#include <iterator>

namespace keldorn::sql {

namespace {

void append_debug(const Value& v, std::string& out) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{}", value_tag_name(v.tag()));
  switch (v.tag()) {
    case ValueTag::Null:
      return;
    case ValueTag::Integer:
    case ValueTag::Time:
    case ValueTag::Timestamp:
      fmt::format_to(it, "({})", v.as_integer());
      return;
    case ValueTag::Real:
      fmt::format_to(it, "({})", v.as_real());
      return;
    case ValueTag::Boolean:
      fmt::format_to(it, "({})", v.as_boolean());
      return;
    case ValueTag::Date:
      fmt::format_to(it, "({})", v.as_date());
      return;
    case ValueTag::Interval: {
      auto iv = v.as_interval();
      fmt::format_to(it, "({} months, {} days, {} micros)", iv.months, iv.days, iv.micros);
      return;
    }
    case ValueTag::Text:
    case ValueTag::Json:
      fmt::format_to(it, "('{}')", v.as_text());
      return;
    case ValueTag::Array: {
      out += "([";
      bool first = true;
      for (const Value& element : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_debug(element, out);
      }
      out += "])";
      return;
    }
    case ValueTag::Vector:
      fmt::format_to(it, "([{}])", fmt::join(v.as_vector(), ", "));
      return;
    default: {
      out += '(';
      for (std::uint8_t byte : v.bytes()) fmt::format_to(it, "{:02x}", byte);
      out += ')';
      return;
    }
  }
}

}  // namespace

std::string value_debug(const Value& v) {
  std::string out;
  append_debug(v, out);
  return out;
}

}  // namespace keldorn::sql

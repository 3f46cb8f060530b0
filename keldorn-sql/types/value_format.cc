/*
 * Renders a value as text by appending to one string. value_debug and value_excerpt each start
 * with an empty string and hand it to append_debug, with the excerpt flag off or on. That function
 * writes the tag's name, then a body chosen by the tag, and calls itself for the elements of an
 * array.
 */
#include "keldorn-sql/types/value_format.h"

#include <iterator>

#include "keldorn-base/utf8.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kExcerptBytes = 64;

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view whole_characters(std::string_view text, std::size_t limit) {
  // The text must be longer than `limit`, since text[limit], the first byte left out, is examined.
  // With a limit of 64 and a three-byte character starting at byte 63, byte 64 is a continuation,
  // so the cut moves to 63 and drops that character whole.
  std::size_t end = limit;
  while (end > 0 && base::is_utf8_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

// `excerpt` cuts texts and byte payloads longer than kExcerptBytes.
void append_debug(const Value& v, bool excerpt, std::string& out) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{}", value_tag_name(v.tag()));
  switch (v.tag()) {
    case ValueTag::Null:
      return;
    // These three kinds keep their count in the same 64-bit member, so as_integer reads any of
    // them.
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
    case ValueTag::Json: {
      std::string_view text = v.as_text();
      if (!excerpt || text.size() <= kExcerptBytes) {
        fmt::format_to(it, "('{}')", text);
      } else {
        fmt::format_to(it, "('{}...' ({} bytes))", whole_characters(text, kExcerptBytes),
                       text.size());
      }
      return;
    }
    case ValueTag::Array: {
      out += "([";
      bool first = true;
      for (const Value& element : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        // The flag goes down with the recursion, so the cut applies to each element's own payload.
        append_debug(element, excerpt, out);
      }
      out += "])";
      return;
    }
    case ValueTag::Vector:
      fmt::format_to(it, "([{}])", fmt::join(v.as_vector(), ", "));
      return;
    default: {
      auto bytes = v.bytes();
      // first() needs at least kExcerptBytes bytes, which `cut` guarantees.
      bool cut = excerpt && bytes.size() > kExcerptBytes;
      out += '(';
      for (std::uint8_t byte : cut ? bytes.first(kExcerptBytes) : bytes) {
        fmt::format_to(it, "{:02x}", byte);
      }
      if (cut) fmt::format_to(it, "... ({} bytes)", bytes.size());
      out += ')';
      return;
    }
  }
}

}  // namespace

std::string value_debug(const Value& v) {
  std::string out;
  append_debug(v, false, out);
  return out;
}

std::string value_excerpt(const Value& v) {
  std::string out;
  append_debug(v, true, out);
  return out;
}

}  // namespace keldorn::sql

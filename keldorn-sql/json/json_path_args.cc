/*
 * Turns SQL arguments into the list of segments that the path lookups follow. json_path_arg
 * chooses the reading by the value's type and, for TEXT, by its first and last characters; text
 * starting with $ goes on to parse_simple_json_path. read_path_index is the one test of what
 * counts as an integer index, and text that fails it becomes a key in the text forms. The two
 * path_text_arg functions only extract text and parse nothing.
 */
#include "keldorn-sql/json/json_path_args.h"

#include <charconv>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/unicode_space.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {
namespace {

// Removes every leading and trailing c, not one matched pair: ""a" becomes a.
std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && base::is_ascii_space_no_vtab(s.front())) s.remove_prefix(1);
  while (!s.empty() && base::is_ascii_space_no_vtab(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Accepts an optional sign and digits that fit 64 bits, so "-2" and "007" pass and "1.5" or " 1"
// do not.
bool read_path_index(std::string_view text, std::int64_t& out) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!base::is_ascii_digits(digits)) return false;
  // from_chars takes a minus sign but no plus, so the plus is cut off. The digit test comes first
  // because otherwise "+-5" would pass as -5; it also has to refuse an empty text, where text[0]
  // would be out of range.
  std::string_view t = text[0] == '+' ? text.substr(1) : text;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Reads dot names and bracketed parts from left to right: $.a[0].b gives the key "a", the index 0
// and the key "b". A bare $ gives an empty path, which is the root.
SqlResult<JsonSimplePath> parse_simple_json_path(std::string_view text, CancellationPoll& poll) {
  std::string_view s = parser::trim_unicode(text);
  if (!s.empty() && s[0] == '$') s.remove_prefix(1);
  JsonSimplePath path;
  std::size_t i = 0;
  while (i < s.size()) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    char c = s[i];
    if (c == '.') {
      std::size_t start = ++i;
      while (i < s.size() && s[i] != '.' && s[i] != '[') {
        // Polled for each character, since a single name can be as long as the whole text.
        if (auto r = poll.step(); !r) return std::unexpected(r.error());
        ++i;
      }
      // An empty name adds no segment, so $..a gives only "a".
      if (i > start) path.emplace_back(std::string(s.substr(start, i - start)));
    } else if (c == '[') {
      std::size_t start = ++i;
      while (i < s.size() && s[i] != ']') {
        if (auto r = poll.step(); !r) return std::unexpected(r.error());
        ++i;
      }
      if (i == s.size()) return std::unexpected(SqlError::invalid_value("unterminated index"));
      std::string_view inside = s.substr(start, i - start);
      ++i;
      std::int64_t index;
      if (parser::trim_unicode(inside) == "*") {
        path.emplace_back(PathWildcard{});
      } else if (read_path_index(inside, index)) {
        // Does nothing but poll, one step for each character of the index.
        for (std::size_t d = 0; d < inside.size(); ++d) {
          if (auto r = poll.step(); !r) return std::unexpected(r.error());
        }
        path.emplace_back(index);
      } else {
        // Reached by quoted digits too, as the quotes fail the index test: ["0"] gives the key
        // "0", not the index 0.
        path.emplace_back(std::string(strip_char(strip_char(inside, '"'), '\'')));
      }
    } else {
      // Characters outside a dot name or brackets are passed over, so "a.b" gives only "b".
      ++i;
    }
  }
  return path;
}

SqlResult<JsonSimplePath> json_path_arg(const Value& value, CancellationPoll& poll) {
  switch (value.tag()) {
    case ValueTag::Json:
    case ValueTag::Jsonb: {
      auto tree = value_to_json(value, poll);
      if (!tree) return std::unexpected(std::move(tree.error()));
      if (!tree->is_array()) {
        return std::unexpected(SqlError::invalid_value("path must be a JSON array"));
      }
      JsonSimplePath path;
      for (const JsonTree& e : tree->as_array()) {
        if (auto r = poll.step(); !r) return std::unexpected(r.error());
        std::int64_t index;
        // A JSON string stays a key even when it looks like a number: ["a","0"] gives two keys.
        if (e.is_string()) {
          path.emplace_back(e.as_string());
        } else if (e.is_number()) {
          // A number with a fraction, such as 1.5, is refused with this same message.
          if (!read_path_index(e.number_text(), index)) {
            return std::unexpected(SqlError::invalid_value("path index out of range"));
          }
          path.emplace_back(index);
        } else {
          return std::unexpected(
              SqlError::invalid_value("path segments must be strings or integers"));
        }
      }
      return path;
    }
    case ValueTag::Integer:
      return JsonSimplePath{PathSegment(value.as_integer())};
    case ValueTag::Text: {
      std::string_view t = value.as_text();
      // Empty text is a path of one empty key, not an empty path. This test must come before t[0]
      // is read.
      if (t.empty()) return JsonSimplePath{PathSegment(std::string())};
      if (t[0] == '$') return parse_simple_json_path(t, poll);
      if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
        std::string_view inner = t.substr(1, t.size() - 2);
        JsonSimplePath path;
        // {} is the empty path and selects the root; without this return the loop would add a
        // segment for the empty piece.
        if (inner.empty()) return path;
        for (;;) {
          if (auto r = poll.step(); !r) return std::unexpected(r.error());
          std::size_t comma = inner.find(',');
          // Quotes go before the index test, so {a, 1 ,"2"} gives the key "a" and the indexes 1
          // and 2. With no comma left, substr takes the rest.
          std::string_view piece = strip_char(trim_ascii(inner.substr(0, comma)), '"');
          std::int64_t index;
          if (read_path_index(piece, index)) {
            path.emplace_back(index);
          } else {
            path.emplace_back(std::string(piece));
          }
          if (comma == std::string_view::npos) break;
          inner.remove_prefix(comma + 1);
        }
        return path;
      }
      // Any other text is one key as a whole, so "a.b" is not split and "5" stays a string.
      return JsonSimplePath{PathSegment(std::string(t))};
    }
    default:
      return std::unexpected(SqlError::type_mismatch("TEXT or path array", value_type_name(value)));
  }
}

SqlResult<std::string> path_text_arg(const Value& value) {
  if (value.tag() == ValueTag::Text || value.tag() == ValueTag::Json) {
    return std::string(value.as_text());
  }
  return std::unexpected(SqlError::type_mismatch("TEXT path", value_type_name(value)));
}

// Accepts the same types as path_text_arg, but passes the flag along with the copy and returns
// whatever error that gives.
SqlResult<std::string> path_text_arg_interruptible(const Value& value,
                                                   const buffer::CancelFlag* flag) {
  if (value.tag() == ValueTag::Text || value.tag() == ValueTag::Json) {
    return json_string_from_bytes(value.as_text(), flag);
  }
  return std::unexpected(SqlError::type_mismatch("TEXT path", value_type_name(value)));
}

}  // namespace keldorn::sql

/*
 * Turns parsed JSON values into C++ values, or into the message that says why not. Integers are
 * read from the number's text, not from a double, so a large one is not rounded before its range
 * is checked. Each reader gives up at its first failure and returns no partial value. read_members
 * drives the field readers through a callback, and the invalid-type messages go through
 * describe_value, so their wording is set in one place.
 */
#include "keldorn-mcp/server/tool/argument_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "keldorn-base/utf8.h"
#include "keldorn-mcp/server/tool/f32_number.h"
#include "keldorn-mem/models/json_record_reader.h"
#include "keldorn-sql/json/real_format.h"

namespace keldorn::mcp {

namespace {

// The end check makes the whole text count: "5.0" and "1e3" stop at the "." or "e" and are refused
// here, which sends them on to the double reading.
bool parse_int64(std::string_view text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_uint64(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A number too large for a double, such as 1e400, gives nothing rather than infinity.
std::optional<double> parse_double(std::string_view text) {
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The safe-integer reading of a number's text; nothing when the rule refuses it.
std::optional<std::int64_t> safe_integer_of(std::string_view text) {
  std::int64_t integer = 0;
  if (parse_int64(text, integer)) {
    // An integer text that fits 64 bits is decided here on its exact value and never reaches the
    // double reading.
    if (integer < -kMaxSafeInteger || integer > kMaxSafeInteger) return std::nullopt;
    return integer;
  }
  // Any other text, an integer beyond the 64-bit range included, goes through a double.
  auto wide = parse_double(text);
  // "1e3" passes as 1000 and "1.5" is refused. The test is on the rounded double, so a fraction
  // too small for a double to hold, as in 1.00000000000000000001, passes as 1. The range must be
  // checked before the cast below, because converting a double that does not fit the integer type
  // is undefined.
  if (!wide || !std::isfinite(*wide) || std::trunc(*wide) != *wide ||
      std::fabs(*wide) > static_cast<double>(kMaxSafeInteger)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*wide);  // -0.0 gives 0
}

// Signed is tried before unsigned, so both -5 and 18446744073709551615 are called integers. One
// more than that fits neither type and is described as floating point. A number beyond the range
// of a double falls back to the plain "number" even in Typed mode.
std::string describe_number(const std::string& text, ValueDescription mode) {
  if (mode == ValueDescription::Plain) return "number";
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  if (parse_int64(text, integer)) return fmt::format("integer `{}`", integer);
  if (parse_uint64(text, unsigned_integer)) return fmt::format("integer `{}`", unsigned_integer);
  auto wide = parse_double(text);
  if (!wide || !std::isfinite(*wide)) return "number";
  // The shortest text that reads back as the same double, with ".0" kept ("5.0").
  static constexpr sql::RealLayout kLayout{.min_plain_exponent = -5,
                                           .max_plain_exponent = 16,
                                           .plus_in_exponent = false,
                                           .integral_point_zero = true};
  return fmt::format("floating point `{}`",
                     sql::format_shortest(sql::shortest_digits(*wide), kLayout));
}

}  // namespace

// Works by character rather than by byte, because the control characters U+0080 to U+009F take two
// bytes in UTF-8. Everything that needs no escape is copied as its original bytes.
std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::optional<char32_t> c = base::decode_utf8(text, pos);
    if (!c) {
      // Not reachable from parsed JSON, which is valid UTF-8; shown as its byte.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[start]));
      // Counts from start, wherever the decoder left pos, so the loop moves on by exactly one
      // byte.
      pos = start + 1;
      continue;
    }
    switch (*c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

// The mode changes only how numbers read. Strings and booleans show their value in Plain mode too,
// and a string is quoted in full, whatever its length.
std::string describe_value(const JsonTree& value, ValueDescription mode) {
  switch (value.kind()) {
    case sql::JsonKind::Null:
      return "null";
    case sql::JsonKind::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case sql::JsonKind::Number:
      return describe_number(value.number_text(), mode);
    case sql::JsonKind::String:
      return "string " + quoted_literal(value.as_string());
    case sql::JsonKind::Array:
      return "sequence";
    case sql::JsonKind::Object:
      return "map";
  }
  // Reached only by a kind outside the cases above.
  return "value";
}

std::string invalid_type(const JsonTree& value, std::string_view expected, ValueDescription mode) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value, mode), expected);
}

std::string missing_field(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

// The empty list is answered first, so expected_one_of is given at least one name.
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", name);
  return fmt::format("unknown field `{}`, expected {}", name, mem::expected_one_of(fields));
}

// `object` must be a JSON object. Names are compared exactly, and with fields {"a", "b"} the
// member "b" arrives at `read` as index 1. Members before a failing one have already been handed
// over, so what `read` stored must be discarded on error. Absent fields are not noticed here: a
// caller that requires one has to track which indexes it saw and report missing_field itself.
ArgumentResult<void> read_members(
    const JsonTree& object, std::span<const std::string_view> fields,
    const std::function<ArgumentResult<void>(std::size_t, const JsonTree&)>& read) {
  for (const sql::JsonMember& member : object.members()) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index] != member.key) ++index;
    if (index == fields.size()) return std::unexpected(unknown_field(member.key, fields));
    if (auto done = read(index, member.value); !done) return done;
  }
  return {};
}

ArgumentResult<std::int64_t> read_safe_integer(const JsonTree& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "a JSON number"));
  auto integer = safe_integer_of(value.number_text());
  if (!integer) return std::unexpected("expected an integer");
  return *integer;
}

// Repeats the steps of read_safe_integer instead of calling it, because a refused number gets a
// different message here.
ArgumentResult<std::optional<std::int64_t>> read_nullable_safe_integer(const JsonTree& value) {
  if (value.is_null()) return std::optional<std::int64_t>();
  if (!value.is_number()) return std::unexpected(invalid_type(value, "a JSON number"));
  auto integer = safe_integer_of(value.number_text());
  if (!integer) return std::unexpected("expected an integer or null");
  return integer;
}

// The integer rule comes first, so -1.5 fails with "expected an integer", while -1 and 5000000000
// pass it and fail on the range.
ArgumentResult<std::uint32_t> read_u32(const JsonTree& value) {
  auto integer = read_safe_integer(value);
  if (!integer) return std::unexpected(std::move(integer.error()));
  if (*integer < 0 || *integer > 4294967295) return std::unexpected("integer is out of u32 range");
  return static_cast<std::uint32_t>(*integer);
}

ArgumentResult<std::vector<std::int64_t>> read_safe_integer_list(const JsonTree& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  // A separate pass, so that a wrong type anywhere wins over a bad value: [1.5, "x"] complains
  // about the string, not about 1.5. Merging the loops would change which message is returned.
  for (const JsonTree& element : value.as_array()) {
    if (!element.is_number()) return std::unexpected(invalid_type(element, "a JSON number"));
  }
  std::vector<std::int64_t> out;
  out.reserve(value.as_array().size());
  for (const JsonTree& element : value.as_array()) {
    auto integer = safe_integer_of(element.number_text());
    if (!integer) return std::unexpected("expected an integer");
    out.push_back(*integer);
  }
  return out;
}

ArgumentResult<std::string> read_string(const JsonTree& value, ValueDescription mode) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", mode));
  return value.as_string();
}

// Null is taken before read_string, which would refuse it as an invalid type.
ArgumentResult<std::optional<std::string>> read_nullable_string(const JsonTree& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto read = read_string(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<std::string>(std::move(*read));
}

ArgumentResult<bool> read_bool(const JsonTree& value, ValueDescription mode) {
  if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean", mode));
  return value.as_bool();
}

// Only the type is checked. A number beyond the float range is no error here and comes back as
// infinity.
ArgumentResult<float> read_f32(const JsonTree& value, ValueDescription mode) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32", mode));
  return f32_from_number_text(value.number_text());
}

// One pass is enough, since an element can fail only by its type.
ArgumentResult<std::vector<std::string>> read_string_list(const JsonTree& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.as_array().size());
  for (const JsonTree& element : value.as_array()) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
    out.push_back(element.as_string());
  }
  return out;
}

}  // namespace keldorn::mcp

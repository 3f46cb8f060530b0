/*
 * Turns SQL values read from stored rows into the engine's plain types and refuses a wrong type or
 * range with a Message error that says what was found. The expect_ functions accept exactly one
 * type, while most stored_ functions also give NULL a meaning of their own. stored_atom_numbers
 * and atom_key_from_columns combine such checks over several columns and stop at the first
 * failure. The JSON helpers at the end read and write payload text, and stored_payload_json goes
 * through the same reader.
 */
#include "keldorn-mem/records/stored_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-sql/json/json_limits.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

namespace {

// Returns the bare unexpected, which converts to a MemoryResult of any value type, so one helper
// serves all the converters.
std::unexpected<MemoryError> refuse(std::string_view what, const sql::Value& value) {
  return std::unexpected(MemoryError::text(fmt::format("{}{}", what, sql::value_excerpt(value))));
}

// A number in plain decimal digits, never in exponent form: the shortest digits that
// read back as the same double, placed by their exponent.
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[64];
  // The shortest scientific form of a double takes at most 24 characters, as in
  // -1.7976931348623157e+308, so the buffer has room to spare.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  if (error != std::errc()) return fmt::format("{}", v);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  std::size_t e = text.find('e');
  // The exponent carries a sign, as in "e+39" or "e-03", which atoi accepts. The copy into a
  // string supplies the terminator that a view lacks.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // The decimal point goes after the first `point` digits.
  int point = exponent + 1;
  // Three placements follow. 0.0025 is 2.5e-03: digits "25", point -2, so two zeros go after "0.".
  // 1e+39 has digits "1" and point 40, so 39 zeros are appended. 123.5 is 1.235e+02: digits
  // "1235", point 3, split as "123" and "5".
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

MemoryResult<std::int64_t> expect_integer(const sql::Value& value) {
  if (value.tag() != sql::ValueTag::Integer) return refuse("expected integer, got ", value);
  return value.as_integer();
}

MemoryResult<std::string> expect_text(const sql::Value& value) {
  auto text = expect_text_view(value);
  if (!text) return std::unexpected(std::move(text.error()));
  // Copies the text, so the result may outlive `value`; the view from expect_text_view may not.
  return std::string(*text);
}

MemoryResult<std::string_view> expect_text_view(const sql::Value& value) {
  if (value.tag() != sql::ValueTag::Text) return refuse("expected text, got ", value);
  return value.as_text();
}

MemoryResult<std::span<const std::uint8_t>> expect_blob(const sql::Value& value) {
  if (value.tag() != sql::ValueTag::Blob) return refuse("expected blob, got ", value);
  return value.bytes();
}

MemoryResult<std::string> stored_text(const sql::Value& value) {
  // NULL and an empty text become the same result, so callers cannot tell them apart.
  if (value.is_null()) return std::string();
  if (value.tag() != sql::ValueTag::Text) return refuse("stored text has unexpected type: ", value);
  return std::string(value.as_text());
}

MemoryResult<sql::JsonTree> stored_payload_json(const sql::Value& value) {
  if (value.is_null()) return sql::JsonTree::null();
  if (value.tag() != sql::ValueTag::Text) {
    return refuse("stored payload has unexpected type: ", value);
  }
  auto tree = read_engine_json(value.as_text());
  if (!tree) {
    // The reader reports its failure as a plain string, and this step makes it a MemoryError that
    // names the payload.
    return std::unexpected(
        MemoryError::text(fmt::format("stored payload is invalid JSON: {}", tree.error())));
  }
  return std::move(*tree);
}

MemoryResult<float> stored_f32(const sql::Value& value) {
  switch (value.tag()) {
    case sql::ValueTag::Null:
      return 0.0f;
    case sql::ValueTag::Integer:
      // Every 64-bit integer lies within float's range, so no finite check is needed, but
      // precision is lost above 2^24: 16777217 becomes 16777216.
      return static_cast<float>(value.as_integer());
    case sql::ValueTag::Real: {
      double stored = value.as_real();
      float rounded = static_cast<float>(stored);
      // Both values are tested because a finite double can still overflow the narrower type: 1e39
      // becomes infinity. Underflow passes, so 1e-50 is returned as zero. The message prints the
      // double as stored, before rounding.
      if (!std::isfinite(stored) || !std::isfinite(rounded)) {
        return std::unexpected(MemoryError::text(fmt::format(
            "stored number is outside the finite f32 range: {}", plain_decimal(stored))));
      }
      return rounded;
    }
    default:
      return refuse("stored number has unexpected type: ", value);
  }
}

MemoryResult<std::int64_t> stored_timestamp(const sql::Value& value) {
  switch (value.tag()) {
    case sql::ValueTag::Null:
      return std::int64_t{0};
    case sql::ValueTag::Integer:
      return value.as_integer();
    case sql::ValueTag::Timestamp:
      return value.as_timestamp();
    default:
      return refuse("stored timestamp has unexpected type: ", value);
  }
}

MemoryResult<std::optional<std::int64_t>> stored_optional_timestamp(const sql::Value& value) {
  switch (value.tag()) {
    case sql::ValueTag::Null:
      // NULL stays distinct from a stored 0 here, whereas stored_timestamp folds the two together.
      return std::optional<std::int64_t>{};
    case sql::ValueTag::Integer:
      return std::optional<std::int64_t>(value.as_integer());
    case sql::ValueTag::Timestamp:
      return std::optional<std::int64_t>(value.as_timestamp());
    default:
      return refuse("expected nullable stored timestamp, got ", value);
  }
}

MemoryResult<bool> stored_flag(const sql::Value& value, std::string_view column) {
  // Stricter than the number converters: NULL is refused, and so is any integer other than 0 and
  // 1.
  if (value.tag() == sql::ValueTag::Integer &&
      (value.as_integer() == 0 || value.as_integer() == 1)) {
    return value.as_integer() == 1;
  }
  return std::unexpected(MemoryError::text(
      fmt::format("stored {} must be INTEGER 0 or 1, got {}", column, sql::value_excerpt(value))));
}

MemoryResult<StoredAtomNumbers> stored_atom_numbers(std::span<const sql::Value> row,
                                                    std::size_t first) {
  if (row.size() < first + 5)
    return std::unexpected(MemoryError::text("unexpected atom row shape"));
  // The five columns must come in the order importance, confidence, immutable, created_at,
  // expires_at, starting at `first`; further columns after them are ignored.
  const auto columns = row.subspan(first, 5);
  StoredAtomNumbers numbers;
  ASSIGN_OR_RETURN(numbers.importance, stored_f32(columns[0]));
  ASSIGN_OR_RETURN(numbers.confidence, stored_f32(columns[1]));
  ASSIGN_OR_RETURN(numbers.created_at, stored_timestamp(columns[3]));
  ASSIGN_OR_RETURN(numbers.expires_at, stored_optional_timestamp(columns[4]));
  // The flag sits third in the row but is converted last, so a row with both a bad timestamp and a
  // bad flag reports the timestamp.
  ASSIGN_OR_RETURN(numbers.immutable, stored_flag(columns[2]));
  return numbers;
}

MemoryResult<AtomKeyRef> atom_key_from_columns(std::int64_t atom_id, const sql::Value& key_slot,
                                               const sql::Value& key_gen) {
  if (key_slot.tag() != sql::ValueTag::Integer) return refuse("expected integer, got ", key_slot);
  std::int64_t slot = key_slot.as_integer();
  // The range has to be checked before the cast below, which would wrap silently: 4294967296 would
  // become slot 0 and name a different key slot.
  if (slot < 0 || slot > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return std::unexpected(
        MemoryError::text(fmt::format("atom {} key_slot is out of range", atom_id)));
  }
  if (atom_id < 0) {
    return std::unexpected(MemoryError::text(fmt::format("atom id {} is out of range", atom_id)));
  }
  if (key_gen.tag() != sql::ValueTag::Integer) return refuse("expected integer, got ", key_gen);
  // The generation stays a signed 64-bit number, so only negative values need refusing.
  if (key_gen.as_integer() < 0) {
    return std::unexpected(
        MemoryError::text(fmt::format("atom {} key generation is out of range", atom_id)));
  }
  return AtomKeyRef{atom_id, static_cast<std::uint32_t>(slot), key_gen.as_integer()};
}

std::expected<sql::JsonTree, std::string> read_engine_json(std::string_view text) {
  // The payload of most atoms: read without starting the reader.
  if (text == "{}") return sql::JsonTree::object();
  sql::JsonReaderOptions options;
  // The reader refuses the container that would make max_nesting open at once.
  options.max_nesting = sql::MAX_JSON_NESTING + 1;
  options.canonical_integers = false;
  auto tree = sql::read_json_tree(text, options);
  if (!tree) return std::unexpected(tree.error().text());
  return std::move(*tree);
}

std::string compact_json(const sql::JsonTree& value) {
  return sql::json_text(value, sql::JsonLayout::Compact);
}

}  // namespace keldorn::mem

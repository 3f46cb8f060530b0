/*
 * Turns JSON object members into an AtomInput and checks it in separate stages.
 * read_keyed_atom_args splits off the idempotency key, read_atom_input takes the members it knows
 * and leaves the others in the same vector, and refuse_unknown_properties rejects what stayed, so
 * it has to run last of the three. Reading settles types only; blankness and ranges wait for the
 * validate functions, and remember_request fills in the defaults at the end.
 */
#include "keldorn-mcp/server/memory/atom_input.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "keldorn-base/utf8.h"
#include "keldorn-mcp/server/memory/atom_size_limits.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mcp {

namespace {

constexpr auto kTyped = ValueDescription::Typed;

// The position in this array is the field number that read_atom_field switches on ("expires_at" is
// 5), so a reordering here needs the cases there changed with it.
constexpr std::array<std::string_view, 8> kAtomFields = {
    "text", "kind", "payload", "importance", "confidence", "expires_at", "created_at", "immutable"};

constexpr std::size_t kMaxKeyCharacters = 256;

ArgumentResult<std::optional<float>> read_optional_f32(const JsonTree& value) {
  if (value.is_null()) return std::optional<float>();
  auto read = read_f32(value, kTyped);
  if (!read) return std::unexpected(std::move(read.error()));
  return *read;
}

ArgumentResult<std::optional<std::int64_t>> read_optional_instant(const JsonTree& value) {
  // Anything but null or a number is turned away first, so a string or an object gets the "a JSON
  // number" wording; null goes on and ends as an unset instant.
  if (!value.is_null() && !value.is_number()) {
    return std::unexpected(invalid_type(value, "a JSON number", kTyped));
  }
  return read_nullable_safe_integer(value);
}

ArgumentResult<void> read_atom_field(AtomInput& input, std::size_t field, const JsonTree& value) {
  switch (field) {
    case 0:
    case 1: {
      auto text = read_string(value, kTyped);
      if (!text) return std::unexpected(std::move(text.error()));
      (field == 0 ? input.text : input.kind) = std::move(*text);
      return {};
    }
    case 2:
      // An explicit null leaves the payload unset, exactly as if the member were absent.
      if (!value.is_null()) input.payload = value;
      return {};
    case 3:
    case 4: {
      auto real = read_optional_f32(value);
      if (!real) return std::unexpected(std::move(real.error()));
      (field == 3 ? input.importance : input.confidence) = *real;
      return {};
    }
    case 5:
    case 6: {
      auto instant = read_optional_instant(value);
      if (!instant) return std::unexpected(std::move(instant.error()));
      (field == 5 ? input.expires_at : input.created_at) = *instant;
      return {};
    }
    // Reached only with 7, "immutable", because the caller passes indexes below the array's size.
    // A ninth name without its own case would be read as this flag.
    default: {
      auto flag = read_bool(value, kTyped);
      if (!flag) return std::unexpected(std::move(flag.error()));
      input.immutable = *flag;
      return {};
    }
  }
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t before = pos;
    // A byte that does not decode counts as one character and moves on by one byte, so the loop
    // ends on malformed text too.
    if (!base::decode_utf8(text, pos)) pos = before + 1;
    ++count;
  }
  return count;
}

ToolError blank(std::string_view field) {
  return invalid_arguments(fmt::format("{} must not be empty", field));
}

}  // namespace

ArgumentResult<AtomInput> read_atom_input(SetAsideProperties& properties) {
  AtomInput input;
  bool have_text = false;
  // Built apart and moved over `properties` only on success; an error return leaves the caller's
  // vector as it was.
  SetAsideProperties left;
  for (const sql::JsonMember* property : properties) {
    std::size_t field = 0;
    while (field < kAtomFields.size() && kAtomFields[field] != property->key) ++field;
    if (field == kAtomFields.size()) {
      left.push_back(property);
      continue;
    }
    if (auto read = read_atom_field(input, field, property->value); !read) {
      return std::unexpected(std::move(read.error()));
    }
    have_text = have_text || field == 0;
  }
  // Presence is tracked apart from the value: an empty "text" counts as given here and is refused
  // later by validate_atom_input as blank.
  if (!have_text) return std::unexpected(missing_field("text"));
  properties = std::move(left);
  return input;
}

ArgumentResult<void> refuse_unknown_properties(const SetAsideProperties& properties) {
  if (properties.empty()) return {};
  return std::unexpected(fmt::format("unknown field `{}`", properties.front()->key));
}

ArgumentResult<KeyedAtomArgs> read_keyed_atom_args(const JsonTree& entry) {
  if (!entry.is_object()) {
    return std::unexpected(invalid_type(entry, "struct KeyedAtomArgs", kTyped));
  }
  std::optional<std::string> key;
  SetAsideProperties set_aside;
  for (const sql::JsonMember& property : entry.members()) {
    if (property.key != "idempotency_key") {
      // Only a pointer into `entry` is kept, so `entry` has to stay unchanged until
      // read_atom_input has copied the values out.
      set_aside.push_back(&property);
      continue;
    }
    auto text = read_string(property.value, kTyped);
    if (!text) return std::unexpected(std::move(text.error()));
    key = std::move(*text);
  }
  if (!key) return std::unexpected(missing_field("idempotency_key"));
  auto atom = read_atom_input(set_aside);
  if (!atom) return std::unexpected(std::move(atom.error()));
  // Coming after the atom's own reading, this reports an unknown name only once the known members
  // have read well and text was found.
  if (auto unknown = refuse_unknown_properties(set_aside); !unknown) {
    return std::unexpected(std::move(unknown.error()));
  }
  return KeyedAtomArgs{std::move(*atom), std::move(*key)};
}

// The limit is on characters, not bytes: 200 two-byte letters are 400 bytes but count as 200 and
// pass, while 257 ASCII letters are refused.
std::expected<void, ToolError> validate_idempotency_key(std::string_view key) {
  if (sql::parser::is_blank(key)) return std::unexpected(blank("idempotency_key"));
  // Fewer bytes than 257 cannot hold more than 256 characters.
  if (key.size() > kMaxKeyCharacters && scalar_count(key) > kMaxKeyCharacters) {
    return std::unexpected(invalid_arguments("idempotency_key must be at most 256 characters"));
  }
  return {};
}

std::expected<void, ToolError> validate_atom_input(const AtomInput& input) {
  if (sql::parser::is_blank(input.text)) return std::unexpected(blank("text"));
  if (sql::parser::is_blank(input.kind)) return std::unexpected(blank("kind"));
  if (input.importance && !std::isfinite(*input.importance)) {
    return std::unexpected(invalid_arguments("importance must be finite"));
  }
  // The finite test is needed beside the range test, since NaN compares false with both bounds and
  // would pass them.
  if (input.confidence &&
      (!std::isfinite(*input.confidence) || *input.confidence < 0 || *input.confidence > 1)) {
    return std::unexpected(invalid_arguments("confidence must be finite and between 0 and 1"));
  }
  // created_at has no such check: a negative value, an instant before 1970, is accepted.
  if (input.expires_at && *input.expires_at < 0) {
    return std::unexpected(invalid_arguments("expires_at must be non-negative"));
  }
  return check_kind_size(input.kind);
}

mem::AtomInput remember_request(AtomInput input) {
  mem::AtomInput request;
  request.text = std::move(input.text);
  request.kind = std::move(input.kind);
  if (input.payload) request.payload = std::move(*input.payload);
  // Null and absent both arrive here unset, so either one gets the default, while an explicit 0 is
  // kept.
  request.importance = input.importance.value_or(kDefaultImportance);
  request.confidence = input.confidence.value_or(kDefaultConfidence);
  request.expires_at = input.expires_at;
  request.created_at = input.created_at;
  request.immutable = input.immutable;
  return request;
}

}  // namespace keldorn::mcp

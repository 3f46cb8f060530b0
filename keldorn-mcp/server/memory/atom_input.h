// The eight properties of a new atom as mem_remember and mem_remember_batch read them.
// They sit in the hosting record's own object: the host reads its own properties, sets
// the rest aside in name order, and hands them here; what no record knows is refused by
// name alone. Found values are described typed ("integer `5`"). Texts are never trimmed;
// the blank checks look at a trimmed view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mem/records/atom_input.h"

namespace keldorn::mcp {

struct AtomInput {
  std::string text;
  std::string kind = "fact";
  // Absent and JSON null alike reach the engine as JSON null.
  std::optional<JsonTree> payload;
  std::optional<float> importance;
  std::optional<float> confidence;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> created_at;
  bool immutable = false;
};

// A batch entry: the atom's properties plus its own required idempotency key.
struct KeyedAtomArgs {
  AtomInput atom;
  std::string idempotency_key;
};

// Properties a hosting record did not own, in name order.
using SetAsideProperties = std::vector<const sql::JsonMember*>;

// Consumes the atom properties of `properties`, leaving the others for the host's
// unknown-property check; "missing field `text`" when text was not among them.
ArgumentResult<AtomInput> read_atom_input(SetAsideProperties& properties);

// "unknown field `{}`" naming the first property left, with no list of names.
ArgumentResult<void> refuse_unknown_properties(const SetAsideProperties& properties);

// One batch entry: not an object is "invalid type: {}, expected struct KeyedAtomArgs";
// the key's errors come before the atom's, a missing key before a missing text.
ArgumentResult<KeyedAtomArgs> read_keyed_atom_args(const JsonTree& entry);

// Blank (empty or only White_Space): "idempotency_key must not be empty"; more than 256
// Unicode scalar values: "idempotency_key must be at most 256 characters".
std::expected<void, ToolError> validate_idempotency_key(std::string_view key);

// In order: blank text, blank kind, importance not finite, confidence not finite or
// outside 0..1, expires_at negative, a kind too long for the keys it goes into. Whether
// the atom as a whole can be read back is AtomRoom's to say.
std::expected<void, ToolError> validate_atom_input(const AtomInput& input);

// The engine's request for a checked input, the defaults filled in and nothing trimmed;
// the engine embeds the text itself.
mem::AtomInput remember_request(AtomInput input);

// The importance and confidence the engine stores when none was given.
inline constexpr float kDefaultImportance = 0.0f;
inline constexpr float kDefaultConfidence = 1.0f;

}  // namespace keldorn::mcp

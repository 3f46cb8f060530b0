// mem_update: replaces one atom's JSON payload in place, keeping its id, text, embedding and edges.

#include <array>

#include "keldorn-mcp/server/memory/atom_size_limits.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/reads/atoms_by_id.h"
#include "keldorn-mem/writes/update_payload.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kUpdateDescription =
    "Replace a stored atom's JSONB payload in place, preserving its id, edges, and embedding. "
    "Errors if the atom is absent or immutable. To change the recallable text (which drives "
    "the embedding), forget and re-remember.";

// The payload's schema carries a description but no type, so any JSON value fits it, null
// included. Both members are required.
JsonTree update_input_schema() {
  return closed_object(
      object({{"id", positive_id()},
              {"payload",
               object({{"description", text("new JSONB payload (replaces the existing one)")}})}}),
      {"id", "payload"});
}

JsonTree update_output_schema() {
  return closed_object(
      object(
          {{"id", positive_id()},
           {"changed", object({{"type", text("boolean")},
                               {"description",
                                text("false when the stored payload already matched exactly")}})}}),
      {"id", "changed"});
}

// Holds the arguments once both are known to be present. The id may still be out of range here;
// call checks that.
struct UpdateArgs {
  std::int64_t id = 0;
  JsonTree payload;
};

ArgumentResult<UpdateArgs> read_update_args(const JsonTree& arguments) {
  static constexpr std::array<std::string_view, 2> kFields = {"id", "payload"};
  // Optionals keep an absent member apart from any value it could hold. An id of 0 counts as
  // present here and is refused later for its range, not reported as missing.
  std::optional<std::int64_t> id;
  std::optional<JsonTree> payload;
  auto read = read_members(arguments, kFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             // The field number is the position in kFields, so 1 is the payload
                             // and what remains is the id. The payload is copied, because the
                             // arguments tree is only lent to this function.
                             if (field == 1) {
                               payload = value;
                               return {};
                             }
                             auto read_id = read_safe_integer(value);
                             if (!read_id) return std::unexpected(std::move(read_id.error()));
                             id = *read_id;
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  // When both members are absent, id is the one reported.
  if (!id) return std::unexpected(missing_field("id"));
  if (!payload) return std::unexpected(missing_field("payload"));
  return UpdateArgs{*id, std::move(*payload)};
}

// A payload that the atom, with its stored kind and text, could not be read back with
// is refused before the update; an atom that is not there is left for the update to
// report.
std::expected<void, ToolError> fits_beside_stored_atom(const ToolContext& context, std::int64_t id,
                                                       const JsonTree& payload) {
  // Dereferences the engine without a test, so the caller must have checked it first, as call
  // does. The braces form a list of one id that points at the parameter, and the answer for it is
  // read from the front slot.
  auto stored = mem::read_atoms_by_id(*context.engine, context.region, {&id, 1});
  if (!stored) return std::unexpected(engine_tool_error(std::move(stored.error())));
  if (!stored->front()) return {};
  // Takes the stored atom's content together with the new payload, because a payload that would
  // fit beside a short text may be too much beside a long one.
  return AtomRoom(context).check_new_payload(stored->front()->content(), payload);
}

class MemUpdate final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_update"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_update", kUpdateDescription, kRepeatableChangeAnnotations,
                                   update_input_schema(), update_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_update_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    // Refuses 0 and negative ids, which read_safe_integer lets through, before the engine is asked
    // for anything.
    if (args->id < 1) return std::unexpected(invalid_arguments("id must be a positive integer"));
    if (!context.engine) return std::unexpected(no_engine());
    // Has to run before update_payload, which replaces the stored payload in place: a refusal
    // afterwards would come too late to keep the old one.
    if (auto fits = fits_beside_stored_atom(context, args->id, args->payload); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    auto changed = mem::update_payload(*context.engine, context.region, args->id, args->payload);
    if (!changed) return std::unexpected(engine_tool_error(std::move(changed.error())));
    // changed is false when the stored payload already matched, and the call still succeeds. The
    // id is the caller's own, returned so that the answer can be matched to its request.
    return object({{"changed", boolean(*changed)}, {"id", integer(args->id)}});
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_update() {
  return std::make_unique<MemUpdate>();
}

}  // namespace keldorn::mcp

// mem_evolve: recomputes one atom's similar_to links to its nearest neighbours and its stored
// importance.

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/f32_number.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/writes/evolve.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

// Reads an atom id, a neighbour count and a distance limit, hands them to mem::evolve and returns
// the number of links added with the new importance. Reading and range checking are separate
// steps: read_evolve_args settles types and missing fields, then call applies the limits before it
// touches the engine. The schema states the same limits for the client, so a change to a limit or
// default has to be made in both places.
constexpr std::string_view kEvolveDescription =
    "Recompute neighbor links and stored importance for an atom.";

// The literal 100 and the "default 5" in the text repeat kNeighborLimit and kDefaultNeighbors, so
// they must change together. The ceiling on max_distance is the largest float, because the value
// is held as a float once it has been read.
JsonTree evolve_input_schema() {
  return closed_object(
      object({{"atom_id", positive_id()},
              {"neighbors", object({{"type", text("integer")},
                                    {"minimum", integer(0)},
                                    {"maximum", integer(100)},
                                    {"description", text("max neighbor links (default 5)")}})},
              {"max_distance",
               object({{"type", text("number")},
                       {"minimum", integer(0)},
                       {"maximum", f32_json(std::numeric_limits<float>::max())},
                       {"description", text("only link neighbors within this distance")}})}}),
      {"atom_id", "max_distance"});
}

JsonTree evolve_output_schema() {
  return closed_object(
      object({{"links_added", object({{"type", text("integer")}, {"minimum", integer(0)}})},
              {"importance", finite_real()}}),
      {"links_added", "importance"});
}

constexpr std::uint32_t kDefaultNeighbors = 5;
constexpr std::uint32_t kNeighborLimit = 100;

// The neighbour count has a usable default, while the zeros in the other two members are
// placeholders that a successful read always overwrites.
struct EvolveArgs {
  std::int64_t atom_id = 0;
  std::uint32_t neighbors = kDefaultNeighbors;
  float max_distance = 0.0f;
};

ArgumentResult<EvolveArgs> read_evolve_args(const JsonTree& arguments) {
  // The position in this array is the field number the callback below receives, so reordering the
  // names would send values to the wrong member. The last branch takes whatever is not 0 or 1, so
  // a fourth name would need a branch of its own.
  static constexpr std::array<std::string_view, 3> kFields = {"atom_id", "neighbors",
                                                              "max_distance"};
  EvolveArgs args;
  // Presence is tracked apart from the values because 0 cannot stand for "absent": a max_distance
  // of 0 is valid, and an atom_id of 0 should get the range message from call rather than the
  // missing-field one.
  bool have_atom_id = false;
  bool have_max_distance = false;
  auto read = read_members(arguments, kFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             if (field == 0) {
                               auto id = read_safe_integer(value);
                               if (!id) return std::unexpected(std::move(id.error()));
                               args.atom_id = *id;
                               have_atom_id = true;
                             } else if (field == 1) {
                               auto neighbors = read_u32(value);
                               if (!neighbors) return std::unexpected(std::move(neighbors.error()));
                               args.neighbors = *neighbors;
                             } else {
                               auto distance = read_f32(value);
                               if (!distance) return std::unexpected(std::move(distance.error()));
                               args.max_distance = *distance;
                               have_max_distance = true;
                             }
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!have_atom_id) return std::unexpected(missing_field("atom_id"));
  if (!have_max_distance) return std::unexpected(missing_field("max_distance"));
  return args;
}

class MemEvolve final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_evolve"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_evolve", kEvolveDescription, kChangingAnnotations,
                                   evolve_input_schema(), evolve_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_evolve_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (args->atom_id < 1) {
      return std::unexpected(invalid_arguments("atom_id must be a positive integer"));
    }
    // The count is unsigned, so only the upper end needs a test: 0 and 100 pass, 101 is refused.
    if (args->neighbors > kNeighborLimit) {
      return std::unexpected(
          invalid_arguments(fmt::format("neighbors must be at most {}", kNeighborLimit)));
    }
    // The finiteness test is not redundant. NaN compares false with everything, so "less than
    // zero" alone would let it through, and positive infinity would pass as well.
    if (!std::isfinite(args->max_distance) || args->max_distance < 0.0f) {
      return std::unexpected(invalid_arguments("max_distance must be finite and non-negative"));
    }
    if (!context.engine) return std::unexpected(no_engine());
    auto evolved = mem::evolve(*context.engine, context.region, args->atom_id, args->neighbors,
                               args->max_distance);
    if (!evolved) return std::unexpected(engine_tool_error(std::move(evolved.error())));
    // The importance is written through f32_json because it is a float, and the link count is cast
    // to the signed type that integer is given here.
    return object({{"importance", f32_json(evolved->importance)},
                   {"links_added", integer(static_cast<std::int64_t>(evolved->links_added))}});
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_evolve() {
  return std::make_unique<MemEvolve>();
}

}  // namespace keldorn::mcp

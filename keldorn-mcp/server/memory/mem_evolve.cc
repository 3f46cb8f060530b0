// mem_evolve: recomputes one atom's similar_to links to its nearest neighbours and its stored
// importance.

#include <limits>

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/f32_number.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Recompute neighbor links and stored importance for an atom.";

JsonTree input_schema() {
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

JsonTree output_schema() {
  return closed_object(
      object({{"links_added", object({{"type", text("integer")}, {"minimum", integer(0)}})},
              {"importance", finite_real()}}),
      {"links_added", "importance"});
}

class MemEvolve final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_evolve"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_evolve",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = false,
                                          .destructive = true,
                                          .idempotent = false,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree) const override {
    return writes_unavailable();
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_evolve() {
  return std::make_unique<MemEvolve>();
}

}  // namespace keldorn::mcp

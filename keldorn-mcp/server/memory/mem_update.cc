// mem_update: replaces one atom's JSON payload in place, keeping its id, text, embedding and edges.

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Replace a stored atom's JSONB payload in place, preserving its id, edges, and embedding. "
    "Errors if the atom is absent or immutable. To change the recallable text (which drives "
    "the embedding), forget and re-remember.";

JsonTree input_schema() {
  return closed_object(
      object({{"id", positive_id()},
              {"payload",
               object({{"description", text("new JSONB payload (replaces the existing one)")}})}}),
      {"id", "payload"});
}

JsonTree output_schema() {
  return closed_object(
      object(
          {{"id", positive_id()},
           {"changed", object({{"type", text("boolean")},
                               {"description",
                                text("false when the stored payload already matched exactly")}})}}),
      {"id", "changed"});
}

class MemUpdate final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_update"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_update",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = false,
                                          .destructive = true,
                                          .idempotent = true,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree) const override {
    return writes_unavailable();
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_update() {
  return std::make_unique<MemUpdate>();
}

}  // namespace keldorn::mcp

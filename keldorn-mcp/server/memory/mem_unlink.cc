// mem_unlink: removes one exact directed edge, named by source, destination and kind.

#include "keldorn-mcp/server/memory/edge_arguments.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/writes/edge_writes.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kUnlinkDescription =
    "Remove one exact directed edge between two live atoms in the configured region.";

// All three members are required because together they name the edge. The direction counts: src 3
// with dst 7 is a different edge from src 7 with dst 3.
JsonTree unlink_input_schema() {
  return closed_object(
      object({{"src", positive_id()},
              {"dst", positive_id()},
              {"kind", object({{"type", text("string")}, {"enum", edge_kind_enum()}})}}),
      {"src", "dst", "kind"});
}

JsonTree unlink_output_schema() {
  return closed_object(object({{"removed", object({{"type", text("boolean")}})}}), {"removed"});
}

class MemUnlink final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_unlink"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_unlink", kUnlinkDescription, kRepeatableChangeAnnotations,
                                   unlink_input_schema(), unlink_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    // The error is passed on unwrapped, since read_edge_arguments already reports a ToolError.
    // EdgeFields::Unlink tells this shared reader which tool's members to expect.
    auto args = read_edge_arguments(arguments, EdgeFields::Unlink);
    if (!args) return std::unexpected(std::move(args.error()));
    // Must stand before the engine is dereferenced below. Coming after the reading, it lets bad
    // arguments be reported even when there is no engine.
    if (!context.engine) return std::unexpected(no_engine());
    auto removed =
        mem::unlink_atoms(*context.engine, context.region, args->src, args->dst, args->kind);
    if (!removed) return std::unexpected(engine_tool_error(std::move(removed.error())));
    // A false value is an ordinary result, not an error; only a failure inside the engine takes
    // the error path above.
    return object({{"removed", boolean(*removed)}});
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_unlink() {
  return std::make_unique<MemUnlink>();
}

}  // namespace keldorn::mcp

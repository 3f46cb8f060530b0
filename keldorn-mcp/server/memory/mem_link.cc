// mem_link: creates or replaces one directed, typed, weighted edge between two atoms of the region.

#include "keldorn-mcp/server/memory/atom_size_limits.h"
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

constexpr std::string_view kLinkDescription =
    "Create or replace a directed edge between two memory atoms in the configured region. "
    "Optional evidence is untrusted stored content.";

// Weight and evidence may be left out, since just src, dst and kind are required. Evidence has a
// description but no type, so the schema accepts any JSON value for it.
JsonTree link_input_schema() {
  return closed_object(
      object({{"src", positive_id()},
              {"dst", positive_id()},
              {"kind", object({{"type", text("string")}, {"enum", edge_kind_enum()}})},
              {"weight", finite_real()},
              {"evidence",
               object({{"description", text("untrusted evidence stored with the edge")}})}}),
      {"src", "dst", "kind"});
}

// The answer is one fixed value, so a caller cannot tell from it whether the edge was new or
// replaced an earlier one.
JsonTree link_output_schema() {
  return closed_object(object({{"status", object({{"const", text("linked")}})}}), {"status"});
}

// A call passes through argument reading, the evidence size check and the engine check before the
// single write, so a refusal at any of those steps leaves the edges as they were.
class MemLink final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_link"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_link", kLinkDescription, kRepeatableChangeAnnotations,
                                   link_input_schema(), link_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_edge_arguments(arguments, EdgeFields::Link);
    // The reader already returns a ToolError, so it is passed on without wrapping.
    if (!args) return std::unexpected(std::move(args.error()));
    // The size check applies just when evidence was given; an edge without it goes straight on to
    // the engine check.
    if (args->evidence) {
      if (auto fits = check_evidence_size(*args->evidence); !fits) {
        return std::unexpected(std::move(fits.error()));
      }
    }
    if (!context.engine) return std::unexpected(no_engine());
    // Evidence is handed over as a pointer into args, with null standing for none, so args has to
    // stay alive and unmoved until the call returns.
    auto linked = mem::link_atoms(*context.engine, context.region, args->src, args->dst, args->kind,
                                  args->weight, args->evidence ? &*args->evidence : nullptr);
    if (!linked) return std::unexpected(engine_tool_error(std::move(linked.error())));
    return object({{"status", text("linked")}});
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_link() {
  return std::make_unique<MemLink>();
}

}  // namespace keldorn::mcp

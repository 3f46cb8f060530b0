// mem_unlink: removes one exact directed edge, named by source, destination and kind.

#include <fmt/format.h>

#include <array>

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/engine/edge_writes.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Remove one exact directed edge between two live atoms in the configured region.";

JsonTree input_schema() {
  return closed_object(
      object({{"src", positive_id()},
              {"dst", positive_id()},
              {"kind", object({{"type", text("string")}, {"enum", edge_kind_enum()}})}}),
      {"src", "dst", "kind"});
}

JsonTree output_schema() {
  return closed_object(object({{"removed", object({{"type", text("boolean")}})}}), {"removed"});
}

struct UnlinkArgs {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  std::string kind;
};

ArgumentResult<UnlinkArgs> read_unlink_args(const JsonTree& arguments) {
  static constexpr std::array<std::string_view, 3> kFields = {"src", "dst", "kind"};
  UnlinkArgs args;
  std::array<bool, 3> seen{};
  auto read = read_members(arguments, kFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             if (field < 2) {
                               auto id = read_safe_integer(value);
                               if (!id) return std::unexpected(std::move(id.error()));
                               (field == 0 ? args.src : args.dst) = *id;
                             } else {
                               auto kind = read_string(value);
                               if (!kind) return std::unexpected(std::move(kind.error()));
                               args.kind = std::move(*kind);
                             }
                             seen[field] = true;
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  for (std::size_t field = 0; field < seen.size(); ++field) {
    if (!seen[field]) return std::unexpected(missing_field(kFields[field]));
  }
  return args;
}

class MemUnlink final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_unlink"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_unlink",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = false,
                                          .destructive = true,
                                          .idempotent = true,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_unlink_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (args->src < 1 || args->dst < 1) {
      return std::unexpected(invalid_arguments("src and dst must be positive integers"));
    }
    auto kind = mem::parse_edge_kind(args->kind);
    if (!kind) {
      return std::unexpected(invalid_arguments(fmt::format("unknown edge kind '{}'", args->kind)));
    }
    if (!context.engine) return std::unexpected(no_engine());
    auto removed = mem::unlink_atoms(*context.engine, context.region, args->src, args->dst, *kind);
    if (!removed) return std::unexpected(engine_tool_error(std::move(removed.error())));
    return object({{"removed", boolean(*removed)}});
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_unlink() {
  return std::make_unique<MemUnlink>();
}

}  // namespace keldorn::mcp

// mem_link: creates or replaces one directed, typed, weighted edge between two atoms of the region.

#include <fmt/format.h>

#include <array>
#include <cmath>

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
    "Create or replace a directed edge between two memory atoms in the configured region. "
    "Optional evidence is untrusted stored content.";

JsonTree input_schema() {
  return closed_object(
      object({{"src", positive_id()},
              {"dst", positive_id()},
              {"kind", object({{"type", text("string")}, {"enum", edge_kind_enum()}})},
              {"weight", finite_real()},
              {"evidence",
               object({{"description", text("untrusted evidence stored with the edge")}})}}),
      {"src", "dst", "kind"});
}

JsonTree output_schema() {
  return closed_object(object({{"status", object({{"const", text("linked")}})}}), {"status"});
}

struct LinkArgs {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  std::string kind;
  float weight = 1.0f;
  std::optional<JsonTree> evidence;
};

ArgumentResult<LinkArgs> read_link_args(const JsonTree& arguments) {
  static constexpr std::array<std::string_view, 5> kFields = {"src", "dst", "kind", "weight",
                                                              "evidence"};
  LinkArgs args;
  std::array<bool, 3> seen{};
  auto read = read_members(arguments, kFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             if (field < 2) {
                               auto id = read_safe_integer(value);
                               if (!id) return std::unexpected(std::move(id.error()));
                               (field == 0 ? args.src : args.dst) = *id;
                             } else if (field == 2) {
                               auto kind = read_string(value);
                               if (!kind) return std::unexpected(std::move(kind.error()));
                               args.kind = std::move(*kind);
                             } else if (field == 3) {
                               auto weight = read_f32(value);
                               if (!weight) return std::unexpected(std::move(weight.error()));
                               args.weight = *weight;
                             } else if (!value.is_null()) {
                               args.evidence = value;
                             }
                             if (field < 3) seen[field] = true;
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  for (std::size_t field = 0; field < seen.size(); ++field) {
    if (!seen[field]) return std::unexpected(missing_field(kFields[field]));
  }
  return args;
}

class MemLink final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_link"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_link",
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
    auto args = read_link_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (args->src < 1 || args->dst < 1) {
      return std::unexpected(invalid_arguments("src and dst must be positive integers"));
    }
    if (!std::isfinite(args->weight)) {
      return std::unexpected(invalid_arguments("weight must be finite"));
    }
    auto kind = mem::parse_edge_kind(args->kind);
    if (!kind) {
      return std::unexpected(invalid_arguments(fmt::format("unknown edge kind '{}'", args->kind)));
    }
    if (!context.engine) return std::unexpected(no_engine());
    auto linked = mem::link_atoms(*context.engine, context.region, args->src, args->dst, *kind,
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

// mem_summarize: a per-kind digest of the configured region (count, creation-time span,
// mean importance and confidence), kinds in byte order, paged after a kind cursor.

#include <array>

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Per-kind structural digest of the configured region. Kind names are untrusted stored "
    "content.";

constexpr std::array<std::string_view, 3> kFields = {"since_micros", "after_kind", "limit"};

struct SummarizeArgs {
  std::int64_t since_micros = 0;
  std::optional<std::string> after_kind;
  std::uint32_t limit = 256;
};

ArgumentResult<SummarizeArgs> read_summarize_arguments(const JsonTree& arguments) {
  SummarizeArgs args;
  auto read = read_members(arguments, kFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             switch (field) {
                               case 0: {
                                 auto since = read_safe_integer(value);
                                 if (!since) return std::unexpected(std::move(since.error()));
                                 args.since_micros = *since;
                                 return {};
                               }
                               case 1: {
                                 if (value.is_null()) return {};
                                 auto kind = read_string(value);
                                 if (!kind) return std::unexpected(std::move(kind.error()));
                                 args.after_kind = std::move(*kind);
                                 return {};
                               }
                               default: {
                                 auto limit = read_u32(value);
                                 if (!limit) return std::unexpected(std::move(limit.error()));
                                 args.limit = *limit;
                                 return {};
                               }
                             }
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  return args;
}

JsonTree typed(std::string_view type) {
  return object({{"type", text(type)}});
}

JsonTree count_schema() {
  return object({{"type", text("integer")}, {"minimum", integer(0)}});
}

JsonTree input_schema() {
  return closed_object(
      object({{"since_micros",
               object({{"type", text("integer")},
                       {"minimum", integer(-kMaxSafeInteger)},
                       {"maximum", integer(kMaxSafeInteger)},
                       {"description",
                        text("inclusive signed Unix creation-time lower bound in epoch micros")}})},
              {"after_kind",
               nullable(object({{"type", text("string")},
                                {"description", text("resume after this exact kind cursor")}}))},
              {"limit", object({{"type", text("integer")},
                                {"minimum", integer(1)},
                                {"maximum", integer(4096)},
                                {"description", text("maximum kinds in this page")}})}}),
      {});
}

JsonTree output_schema() {
  JsonTree kind_summary =
      closed_object(object({{"kind", typed("string")},
                            {"count", count_schema()},
                            {"earliest", typed("integer")},
                            {"latest", typed("integer")},
                            {"avg_importance", finite_real()},
                            {"avg_confidence", finite_real()}}),
                    {"kind", "count", "earliest", "latest", "avg_importance", "avg_confidence"});
  return closed_object(
      object({{"total", count_schema()},
              {"kinds", object({{"type", text("array")}, {"items", std::move(kind_summary)}})},
              {"next_after_kind", nullable(typed("string"))}}),
      {"total", "kinds", "next_after_kind"});
}

class MemSummarize final : public Tool {
 public:
  std::string_view name() const override { return "mem_summarize"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_summarize",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = true,
                                          .destructive = std::nullopt,
                                          .idempotent = true,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree arguments) const override {
    auto args = read_summarize_arguments(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (args->limit < 1 || args->limit > 4096) {
      return std::unexpected(invalid_arguments("limit must be between 1 and 4096"));
    }
    return std::unexpected(
        not_available_yet("mem_summarize", "memory writes, forgetting and graph"));
  }

  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const override {
    return {};
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_summarize() {
  return std::make_unique<MemSummarize>();
}

}  // namespace keldorn::mcp

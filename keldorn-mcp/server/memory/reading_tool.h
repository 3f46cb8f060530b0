// The one shape of the reading tools: a fixed definition, and a call that reads its
// arguments, checks them (both refusals are the agent's to mend), and only then hands
// them to the engine; a server without an engine refuses as internal. A result links
// the atoms of one of its members, or nothing. Stateless; called on the worker thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

// The reading tools' two annotation sets: listings and look-ups are read-only and
// idempotent; the ranked reads (recall and profile) set every hint false.
inline constexpr ToolAnnotations kListingAnnotations{
    .read_only = true, .destructive = std::nullopt, .idempotent = true, .open_world = false};
inline constexpr ToolAnnotations kRankingAnnotations{
    .read_only = false, .destructive = false, .idempotent = false, .open_world = false};

struct ReadingToolText {
  std::string_view name;
  std::string_view description;
  ToolAnnotations annotations;
  JsonTree (*input_schema)();
  JsonTree (*output_schema)();
  // The result member whose atom objects get resource links; empty for none.
  std::string_view linked_member;
};

template <typename Args>
struct ReadingToolSteps {
  ArgumentResult<Args> (*read)(const JsonTree& arguments);
  // The first failed check's message, or nothing.
  std::optional<std::string> (*validate)(const Args& args);
  std::expected<JsonTree, ToolError> (*run)(mem::MemoryEngine& engine, const std::string& region,
                                            Args args);
};

ToolDefinition reading_tool_definition(const ReadingToolText& text);
std::vector<ResourceLink> reading_tool_links(const ReadingToolText& text, const JsonTree& result);

template <typename Args>
class ReadingTool final : public Tool {
 public:
  ReadingTool(ReadingToolText text, ReadingToolSteps<Args> steps) : text_(text), steps_(steps) {}

  std::string_view name() const override { return text_.name; }

  ToolDefinition definition() const override { return reading_tool_definition(text_); }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = steps_.read(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (auto refused = steps_.validate(*args)) {
      return std::unexpected(invalid_arguments(std::move(*refused)));
    }
    if (!context.engine) return std::unexpected(no_engine());
    return steps_.run(*context.engine, context.region, std::move(*args));
  }

  std::vector<ResourceLink> resource_links(const ToolContext&,
                                           const JsonTree& result) const override {
    return reading_tool_links(text_, result);
  }

 private:
  ReadingToolText text_;
  ReadingToolSteps<Args> steps_;
};

template <typename Args>
std::unique_ptr<Tool> make_reading_tool(ReadingToolText text, ReadingToolSteps<Args> steps) {
  return std::make_unique<ReadingTool<Args>>(text, steps);
}

}  // namespace keldorn::mcp

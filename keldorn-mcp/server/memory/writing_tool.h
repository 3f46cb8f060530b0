// What the eight writing tools share: their results carry no resource links, so the
// server answers each with the result object alone; and their definitions, built from
// the tool's text and schemas with one of three annotation sets.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

// Every writing tool changes the region and reaches nothing outside it. Remembering only
// adds; forget, update, link and unlink change or remove what they name, and a repeat
// finds nothing more to do; evict and evolve choose what they change from the region as
// they find it, so a repeat may change more.
inline constexpr ToolAnnotations kAddingAnnotations{
    .read_only = false, .destructive = false, .idempotent = false, .open_world = false};
inline constexpr ToolAnnotations kRepeatableChangeAnnotations{
    .read_only = false, .destructive = true, .idempotent = true, .open_world = false};
inline constexpr ToolAnnotations kChangingAnnotations{
    .read_only = false, .destructive = true, .idempotent = false, .open_world = false};

inline ToolDefinition writing_tool_definition(std::string_view name, std::string_view description,
                                              ToolAnnotations annotations, JsonTree input_schema,
                                              JsonTree output_schema) {
  return ToolDefinition{.name = std::string(name),
                        .description = std::string(description),
                        .input_schema = std::move(input_schema),
                        .annotations = annotations,
                        .output_schema = std::move(output_schema)};
}

class WritingTool : public Tool {
 public:
  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const final {
    return {};
  }
};

}  // namespace keldorn::mcp

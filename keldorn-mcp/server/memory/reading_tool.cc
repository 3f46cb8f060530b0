/*
 * Builds a reading tool's definition and result links from its text record alone, so neither step
 * depends on the tool's argument type.
 */
#include "keldorn-mcp/server/memory/reading_tool.h"

#include "keldorn-mcp/server/memory/atom_links.h"

namespace keldorn::mcp {

ToolDefinition reading_tool_definition(const ReadingToolText& text) {
  return ToolDefinition{.name = std::string(text.name),
                        .description = std::string(text.description),
                        .input_schema = text.input_schema(),
                        .annotations = text.annotations,
                        .output_schema = text.output_schema()};
}

std::vector<ResourceLink> reading_tool_links(const ReadingToolText& text, const JsonTree& result) {
  // An empty member name ends here, so member_atom_links is asked only for a named member.
  if (text.linked_member.empty()) return {};
  return member_atom_links(result, text.linked_member);
}

}  // namespace keldorn::mcp

/*
 * Answers a writing tool's call with an error carrying the tool's own name.
 */
#include "keldorn-mcp/server/memory/writing_tool.h"

#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

std::expected<JsonTree, ToolError> WritingTool::writes_unavailable() const {
  return std::unexpected(not_available_yet(name(), "memory writes, forgetting and graph"));
}

}  // namespace keldorn::mcp

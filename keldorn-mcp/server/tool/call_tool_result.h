// What a tools/call answers: content blocks (the result's compact JSON text, then one
// link per resource), the result itself as structured content, and the error flag. A
// refused call is a result too, with its message as the only text and isError true.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

struct TextBlock {
  std::string text;
};

using ContentBlock = std::variant<TextBlock, ResourceLink>;

struct CallToolResult {
  std::vector<ContentBlock> content;
  std::optional<JsonTree> structured_content;
  std::optional<bool> is_error;
};

// The text block is exactly the compact JSON of the structured content.
CallToolResult plain_tool_result(JsonTree result);
CallToolResult linked_tool_result(JsonTree result, const std::vector<ResourceLink>& links);
CallToolResult refused_tool_result(std::string message);

JsonTree call_tool_result_json(CallToolResult result);

}  // namespace keldorn::mcp

// What a tools/call answers: content blocks (the result's compact JSON text, then one
// link per resource), the result itself as structured content, and the error flag. A
// refused call is a result too, with its message as the only text and isError true. A
// result whose text the tool wrote carries that text as its structured content, for
// the frame to place as it stands.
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
  // The structured content's compact text, in place of structured_content.
  std::optional<std::string> structured_text;
  std::optional<bool> is_error;
};

// The text block is exactly the compact JSON of the structured content.
CallToolResult plain_tool_result(JsonTree result);
CallToolResult linked_tool_result(JsonTree result, const std::vector<ResourceLink>& links);
CallToolResult refused_tool_result(std::string message);
// The text block and the structured content are both `text`, a result's compact JSON.
CallToolResult written_tool_result(std::string text);

// The result as a tree; structured_text is left out of it.
JsonTree call_tool_result_json(CallToolResult result);

}  // namespace keldorn::mcp

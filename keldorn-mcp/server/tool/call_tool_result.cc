/*
 * Builds a tools/call result for a success, a success with links, a refusal or an already written
 * text, and turns a result into a JSON tree. The builders fill at most one of structured_content
 * and structured_text, and each sets is_error, so isError is written for successes too.
 */
#include "keldorn-mcp/server/tool/call_tool_result.h"

#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mcp {

namespace {

// Takes the block by value so that its strings can be moved into the tree.
JsonTree content_block_json(ContentBlock block) {
  JsonTree::Object members;
  if (auto* text = std::get_if<TextBlock>(&block)) {
    members.push_back({"text", JsonTree::string(std::move(text->text))});
    members.push_back({"type", JsonTree::string("text")});
    return JsonTree::object(std::move(members));
  }
  // The variant has two alternatives, so past the text case this get cannot fail.
  auto& link = std::get<ResourceLink>(block);
  members.push_back({"name", JsonTree::string(std::move(link.name))});
  members.push_back({"type", JsonTree::string("resource_link")});
  members.push_back({"uri", JsonTree::string(std::move(link.uri))});
  if (link.mime_type) members.push_back({"mimeType", JsonTree::string(std::move(*link.mime_type))});
  return JsonTree::object(std::move(members));
}

}  // namespace

CallToolResult plain_tool_result(JsonTree result) {
  return linked_tool_result(std::move(result), {});
}

CallToolResult linked_tool_result(JsonTree result, const std::vector<ResourceLink>& links) {
  CallToolResult out;
  // The text has to be rendered before the tree is moved into structured_content below.
  out.content.push_back(TextBlock{sql::json_text(result)});
  for (const ResourceLink& link : links) out.content.push_back(link);
  out.structured_content = std::move(result);
  out.is_error = false;
  return out;
}

CallToolResult refused_tool_result(std::string message) {
  CallToolResult out;
  out.content.push_back(TextBlock{std::move(message)});
  out.is_error = true;
  return out;
}

CallToolResult written_tool_result(std::string text) {
  CallToolResult out;
  // Copied here and moved on the next line; the other order would leave the text block with a
  // moved-from string.
  out.content.push_back(TextBlock{text});
  out.structured_text = std::move(text);
  out.is_error = false;
  return out;
}

// Consumes the result. A refusal yields no structuredContent, only its message and isError.
JsonTree call_tool_result_json(CallToolResult result) {
  JsonTree::Array content;
  content.reserve(result.content.size());
  for (ContentBlock& block : result.content)
    content.push_back(content_block_json(std::move(block)));
  JsonTree::Object members;
  members.push_back({"content", JsonTree::array(std::move(content))});
  if (result.structured_content)
    members.push_back({"structuredContent", std::move(*result.structured_content)});
  if (result.is_error) members.push_back({"isError", JsonTree::boolean(*result.is_error)});
  return JsonTree::object(std::move(members));
}

}  // namespace keldorn::mcp

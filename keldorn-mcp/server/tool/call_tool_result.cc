#include "keldorn-mcp/server/tool/call_tool_result.h"

#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mcp {

namespace {

JsonTree content_block_json(const ContentBlock& block) {
  if (const auto* text = std::get_if<TextBlock>(&block)) {
    return JsonTree::object(
        {{"text", JsonTree::string(text->text)}, {"type", JsonTree::string("text")}});
  }
  const auto& link = std::get<ResourceLink>(block);
  JsonTree::Object members{{"name", JsonTree::string(link.name)},
                           {"type", JsonTree::string("resource_link")},
                           {"uri", JsonTree::string(link.uri)}};
  if (link.mime_type) members.push_back({"mimeType", JsonTree::string(*link.mime_type)});
  return JsonTree::object(std::move(members));
}

}  // namespace

CallToolResult plain_tool_result(JsonTree result) {
  return linked_tool_result(std::move(result), {});
}

CallToolResult linked_tool_result(JsonTree result, const std::vector<ResourceLink>& links) {
  CallToolResult out;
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

JsonTree call_tool_result_json(const CallToolResult& result) {
  JsonTree::Array content;
  content.reserve(result.content.size());
  for (const ContentBlock& block : result.content) content.push_back(content_block_json(block));
  JsonTree::Object members{{"content", JsonTree::array(std::move(content))}};
  if (result.structured_content)
    members.push_back({"structuredContent", *result.structured_content});
  if (result.is_error) members.push_back({"isError", JsonTree::boolean(*result.is_error)});
  return JsonTree::object(std::move(members));
}

}  // namespace keldorn::mcp

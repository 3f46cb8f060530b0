/*
 * Keeps the tools findable by name and turns their definitions into the JSON that lists them. One
 * pass of the constructor fills both the name list and the lookup map, and listing walks the first
 * while fetching through the second, so the two must hold the same names. Writing the JSON is a
 * separate step that takes the definitions as given and stamps nothing itself.
 */
#include "keldorn-mcp/server/tool/tool_registry.h"

#include <fmt/format.h>

namespace keldorn::mcp {

bool stamp_schema_dialect(JsonTree& schema) {
  if (!schema.is_object()) return false;
  schema.insert("$schema", JsonTree::string(std::string(kJsonSchemaDialect)));
  return true;
}

ToolRegistry::ToolRegistry(std::vector<std::unique_ptr<Tool>> tools) : tools_(std::move(tools)) {
  for (const auto& tool : tools_) {
    names_.emplace_back(tool->name());
    // The key views the text name() returns, not the copy in names_, so that text must outlive the
    // registry. The plain pointer stays valid because tools_ owns the tool.
    by_name_.emplace(tool->name(), tool.get());
  }
}

const Tool* ToolRegistry::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

std::expected<std::vector<ToolDefinition>, std::string> ToolRegistry::list_tool_definitions()
    const {
  std::vector<ToolDefinition> definitions;
  definitions.reserve(names_.size());
  for (const std::string& name : names_) {
    ToolDefinition definition = find(name)->definition();
    bool stamped = stamp_schema_dialect(definition.input_schema) &&
                   (!definition.output_schema || stamp_schema_dialect(*definition.output_schema));
    // One bad schema fails the whole listing, so no partial list is returned.
    if (!stamped) {
      return std::unexpected(fmt::format("tool '{}' has a schema that is not an object", name));
    }
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

namespace {

JsonTree annotations_json(const ToolAnnotations& hints) {
  JsonTree::Object members;
  // An unset hint is left out, not written as null or false, so a client can tell "not stated"
  // from "no".
  auto add = [&](const char* key, const std::optional<bool>& hint) {
    if (hint) members.push_back({key, JsonTree::boolean(*hint)});
  };
  add("readOnlyHint", hints.read_only);
  add("destructiveHint", hints.destructive);
  add("idempotentHint", hints.idempotent);
  add("openWorldHint", hints.open_world);
  return JsonTree::object(std::move(members));
}

}  // namespace

JsonTree tool_definitions_json(const std::vector<ToolDefinition>& definitions) {
  JsonTree::Array tools;
  tools.reserve(definitions.size());
  for (const ToolDefinition& definition : definitions) {
    JsonTree::Object members{{"name", JsonTree::string(definition.name)},
                             {"description", JsonTree::string(definition.description)},
                             {"inputSchema", definition.input_schema},
                             {"annotations", annotations_json(definition.annotations)}};
    if (definition.output_schema) members.push_back({"outputSchema", *definition.output_schema});
    tools.push_back(JsonTree::object(std::move(members)));
  }
  return JsonTree::array(std::move(tools));
}

}  // namespace keldorn::mcp

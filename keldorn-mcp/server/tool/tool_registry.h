// The fixed set of tools, built once and then only read: the names in listing order and
// a map from exact name to tool. Listing builds every definition anew and stamps its
// schemas with the JSON Schema dialect, replacing whatever dialect a tool named itself.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

inline constexpr std::string_view kJsonSchemaDialect =
    "https://json-schema.org/draft/2020-12/schema";

// Sets "$schema"; false when the schema is not an object.
bool stamp_schema_dialect(JsonTree& schema);

class ToolRegistry {
 public:
  // Names must be distinct; the order is the listing order.
  explicit ToolRegistry(std::vector<std::unique_ptr<Tool>> tools);

  const Tool* find(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

  // Definitions in registry order with stamped schemas; an error message (an internal
  // failure) when a tool's schema is not an object.
  std::expected<std::vector<ToolDefinition>, std::string> list_tool_definitions() const;

 private:
  std::vector<std::unique_ptr<Tool>> tools_;
  std::vector<std::string> names_;
  std::unordered_map<std::string_view, const Tool*> by_name_;
};

JsonTree tool_definitions_json(const std::vector<ToolDefinition>& definitions);

}  // namespace keldorn::mcp

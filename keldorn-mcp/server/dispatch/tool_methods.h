// The tools/* and resources/* methods over the registry and the resource handlers:
// parameter checks with their fixed -32602 messages, the call of one tool and the
// shaping of its outcome, and the mapping of resource failures to JSON-RPC errors, which
// differs between the two protocol generations.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "keldorn-mcp/server/dispatch/resource_handler.h"
#include "keldorn-mcp/server/tool/call_tool_result.h"
#include "keldorn-mcp/server/tool/tool_registry.h"

namespace keldorn::mcp {

using ResourceHandlers = std::span<const std::unique_ptr<ResourceHandler>>;

// "this list does not accept a cursor" when params holds a cursor, whatever its value.
std::optional<std::string> parse_list_params(const JsonTree& message);

struct ToolCallFailure {
  enum class Kind { InvalidParams, Internal };
  Kind kind;
  std::string message;
};

// Checks params, finds the tool and calls it with the arguments moved out of the
// message, or out of `arguments`, the object the message's params leave out when it is
// given; the rest of the message stays as it was. A tool's refusal is a result with
// isError.
std::expected<CallToolResult, ToolCallFailure> call_tool(const ToolRegistry& registry,
                                                         JsonTree& message,
                                                         std::optional<JsonTape>& arguments,
                                                         const ToolContext& context);

std::vector<ResourceTemplate> list_resource_templates(ResourceHandlers handlers);
JsonTree resource_templates_json(const std::vector<ResourceTemplate>& templates);
JsonTree resource_contents_json(const std::vector<ResourceContents>& contents);

// The first handler that claims the URI decides.
std::expected<std::vector<ResourceContents>, ResourceError> read_resource(
    ResourceHandlers handlers, const ToolContext& context, const std::string& uri);

// The error response for a failed read; writes the detail of an internal failure to
// standard error.
JsonTree resource_error(const JsonTree& id, const std::string& uri, bool modern,
                        const ResourceError& error);

}  // namespace keldorn::mcp

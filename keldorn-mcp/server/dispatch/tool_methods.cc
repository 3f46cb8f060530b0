/*
 * Carries out the list, call and read methods by checking parameters, handing the work to a
 * registered tool or resource handler, and shaping what comes back. A tool call takes one of two
 * paths, depending on whether the tool writes its result as text or returns a tree. A resource
 * read offers the URI to the handlers in order until one claims it. Failures travel as typed
 * errors, and the detail of an internal one is kept apart from what the client is told.
 */
#include "keldorn-mcp/server/dispatch/tool_methods.h"

#include <fmt/format.h>

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/diagnostics.h"

namespace keldorn::mcp {

namespace {

// Missing params and params of another type both give null, so a list request with either is
// accepted as having no cursor.
const JsonTree* params_of(const JsonTree& message) {
  const JsonTree* params = message.is_object() ? message.find("params") : nullptr;
  return params != nullptr && params->is_object() ? params : nullptr;
}

ToolCallFailure invalid(std::string message) {
  return {ToolCallFailure::Kind::InvalidParams, std::move(message)};
}

// A refusal is a result; an internal failure is the server's.
std::expected<CallToolResult, ToolCallFailure> failed_call(ToolError error) {
  // Every kind but Internal becomes a successful return holding a refusal, so the client sees the
  // tool's own message in a result. Internal goes back as a failure, which keeps its text out of
  // that result.
  if (error.kind == ToolError::Kind::Internal) {
    return std::unexpected(
        ToolCallFailure{ToolCallFailure::Kind::Internal, std::move(error.message)});
  }
  return refused_tool_result(std::move(error.message));
}

}  // namespace

std::optional<std::string> parse_list_params(const JsonTree& message) {
  const JsonTree* params = params_of(message);
  if (params != nullptr && params->find("cursor") != nullptr) {
    return "this list does not accept a cursor";
  }
  return std::nullopt;
}

std::expected<CallToolResult, ToolCallFailure> call_tool(const ToolRegistry& registry,
                                                         JsonTree& message,
                                                         std::optional<JsonTape>& arguments,
                                                         const ToolContext& context) {
  JsonTree* params = message.is_object() ? message.find("params") : nullptr;
  // Params of the wrong type are treated as absent, so they end in the same missing-name message
  // below.
  if (params != nullptr && !params->is_object()) params = nullptr;
  const JsonTree* name = params ? params->find("name") : nullptr;
  if (name == nullptr || !name->is_string()) {
    return std::unexpected(invalid("tools/call requires a tool name"));
  }
  // The arguments' type is checked before the name is looked up, so a call wrong in both ways
  // reports the arguments. The pointer is mutable because the value is moved out later.
  JsonTree* member = params->find("arguments");
  if (member != nullptr && !member->is_object()) {
    return std::unexpected(invalid("tools/call arguments must be an object"));
  }
  const Tool* tool = registry.find(name->as_string());
  if (tool == nullptr) {
    return std::unexpected(invalid(fmt::format("unknown tool: {}", name->as_string())));
  }
  // A tool that writes text can read the tape directly, without a tree being built from it. With
  // no tape, it gets the message's arguments, or an empty object when there are none.
  if (tool->writes_result_text()) {
    auto text = arguments ? tool->call_for_text_from_tape(context, *arguments)
                          : tool->call_for_text(context, member != nullptr ? std::move(*member)
                                                                           : JsonTree::object());
    if (!text) return failed_call(std::move(text.error()));
    return written_tool_result(std::move(*text));
  }
  JsonTree taken = JsonTree::object();
  // The tape takes precedence over an arguments member in params. With neither, the tool receives
  // an empty object, so a call without arguments is still valid.
  if (arguments) {
    auto tree = arguments->tree();
    if (!tree) {
      // A tape that cannot be turned into a tree counts as an internal failure, not as invalid
      // parameters.
      return std::unexpected(ToolCallFailure{ToolCallFailure::Kind::Internal, tree.error()});
    }
    taken = std::move(*tree);
  } else if (member != nullptr) {
    taken = std::move(*member);
  }
  auto outcome = tool->call(context, std::move(taken));
  if (!outcome) return failed_call(std::move(outcome.error()));
  // The links are computed from the outcome while it is still whole; the next line moves it away,
  // so these two steps must keep their order.
  std::vector<ResourceLink> links = tool->resource_links(context, *outcome);
  return linked_tool_result(std::move(*outcome), links);
}

std::vector<ResourceTemplate> list_resource_templates(ResourceHandlers handlers) {
  std::vector<ResourceTemplate> templates;
  for (const auto& handler : handlers) templates.push_back(handler->resource_template());
  return templates;
}

// Produces the bare array; the object around it is left to the caller.
JsonTree resource_templates_json(const std::vector<ResourceTemplate>& templates) {
  JsonTree::Array out;
  for (const ResourceTemplate& t : templates) {
    out.push_back(JsonTree::object({{"description", JsonTree::string(t.description)},
                                    {"mimeType", JsonTree::string(t.mime_type)},
                                    {"name", JsonTree::string(t.name)},
                                    {"uriTemplate", JsonTree::string(t.uri_template)}}));
  }
  return JsonTree::array(std::move(out));
}

JsonTree resource_contents_json(const std::vector<ResourceContents>& contents) {
  JsonTree::Array out;
  for (const ResourceContents& c : contents) {
    out.push_back(JsonTree::object({{"mimeType", JsonTree::string(c.mime_type)},
                                    {"text", JsonTree::string(c.text)},
                                    {"uri", JsonTree::string(c.uri)}}));
  }
  return JsonTree::array(std::move(out));
}

std::expected<std::vector<ResourceContents>, ResourceError> read_resource(
    ResourceHandlers handlers, const ToolContext& context, const std::string& uri) {
  for (const auto& handler : handlers) {
    ResourceReadOutcome outcome = handler->read(context, uri);
    // Only a declined URI moves on to the next handler. An error from a handler that claimed the
    // URI ends the search, so handler order matters when two could claim the same one.
    if (std::holds_alternative<UriDeclined>(outcome)) continue;
    if (auto* contents = std::get_if<std::vector<ResourceContents>>(&outcome)) {
      return std::move(*contents);
    }
    return std::unexpected(std::get<ResourceError>(std::move(outcome)));
  }
  // Reached when every handler declined, and also when there are none; an unclaimed URI is
  // therefore a parameter error, not NotFound.
  return std::unexpected(ResourceError{ResourceError::Kind::InvalidParams,
                                       fmt::format("no resource handles uri: {}", uri)});
}

JsonTree resource_error(const JsonTree& id, const std::string& uri, bool modern,
                        const ResourceError& error) {
  // Only modern replies carry the URI as error data; for a legacy request the optional is empty.
  auto uri_data = [&]() -> std::optional<JsonTree> {
    if (!modern) return std::nullopt;
    return JsonTree::object({{"uri", JsonTree::string(uri)}});
  };
  switch (error.kind) {
    case ResourceError::Kind::NotFound:
      // NotFound is the one kind whose code depends on the generation: invalid params for a modern
      // client, the dedicated resource-not-found code for a legacy one.
      return jsonrpc_error(id, modern ? rpc_code::kInvalidParams : rpc_code::kResourceNotFound,
                           error.message, uri_data());
    case ResourceError::Kind::InvalidParams:
      return jsonrpc_error(id, rpc_code::kInvalidParams, error.message, uri_data());
    case ResourceError::Kind::LimitExceeded:
      // The client gets the message of an exceeded limit, under the internal error code and
      // without the URI in either generation.
      return jsonrpc_error(id, rpc_code::kInternalError, error.message);
    case ResourceError::Kind::Internal:
      break;
  }
  // The detail goes to the diagnostic output, and the client gets a fixed text in its place.
  write_diagnostic(fmt::format("internal resource failure: {}", error.message));
  return jsonrpc_error(id, rpc_code::kInternalError, "internal resource error");
}

}  // namespace keldorn::mcp

/*
 * Takes a request message from envelope checks to a reply, as a tree or as frame text.
 * dispatch_response opens the request's scopes, turns exceptions into an internal error and calls
 * handle, which validates the message and passes it to a Router. A tool may return its structured
 * result as ready JSON text, which travels beside the message tree in the DispatchResponse. That
 * text is joined to the reply last: dispatch_request parses it into the tree, while
 * dispatch_frame_bytes splices it into the serialized bytes.
 */
#include "keldorn-mcp/server/dispatch/dispatch.h"

#include <fmt/format.h>

#include "keldorn-mcp/protocol/capped_serializer.h"
#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/diagnostics.h"
#include "keldorn-mcp/server/dispatch/protocol_meta.h"
#include "keldorn-mcp/server/dispatch/tool_methods.h"
#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::mcp {

namespace {

// Starts with a comma because it is appended after the members the result object already has.
constexpr std::string_view kStructuredMember = ",\"structuredContent\":";

// The detail goes to standard error only; the client sees a fixed message.
JsonTree internal_error(const JsonTree& id, std::string_view detail) {
  write_diagnostic(fmt::format("internal tool failure: {}", detail));
  return jsonrpc_error(id, rpc_code::kInternalError, "internal server error");
}

// Answers one validated request. The id and the method name are views into the message tree, so
// neither may be removed or replaced while the router is in use.
class Router {
 public:
  Router(const ServerState& server, const DispatchSettings& settings, JsonTree& message,
         std::optional<JsonTape>& arguments, const JsonTree& id, std::string_view method,
         bool modern)
      : server_(server),
        settings_(settings),
        message_(message),
        arguments_(arguments),
        id_(id),
        method_(method),
        modern_(modern) {}

  JsonTree route() {
    // A modern request for ping or initialize matches no branch and ends as method not found.
    if (method_ == "ping" && !modern_) return success(JsonTree::object());
    if (method_ == "initialize" && !modern_) return initialize();
    if (method_ == "tools/list") return tools_list();
    if (method_ == "tools/call") return tools_call();
    if (method_ == "resources/list")
      return listing(JsonTree::object({{"resources", JsonTree::array()}}));
    if (method_ == "resources/templates/list") {
      return listing(JsonTree::object(
          {{"resourceTemplates",
            resource_templates_json(list_resource_templates(server_.resource_handlers))}}));
    }
    if (method_ == "resources/read") return resources_read();
    if (method_ == "server/discover") return success(discover_result_json());
    return jsonrpc_error(id_, rpc_code::kMethodNotFound,
                         fmt::format("method not found: {}", method_));
  }

  // The text of a tool's written result, once route has answered with that result.
  std::optional<std::string> take_structured_text() { return std::move(structured_text_); }

 private:
  // May return an error instead of a success, when the metadata cannot be attached. A caller that
  // needs the "result" member has to check for it.
  JsonTree success(JsonTree result) {
    auto with_meta = attach_result_meta(std::move(result), method_, modern_);
    if (!with_meta) return internal_error(id_, with_meta.error());
    return jsonrpc_success(id_, std::move(*with_meta));
  }

  JsonTree invalid_params(std::string message) {
    return jsonrpc_error(id_, rpc_code::kInvalidParams, std::move(message));
  }

  ToolContext tool_context() const {
    return ToolContext{server_.engine, settings_.region, settings_.allow_protected_memory_erasure};
  }

  JsonTree initialize() {
    auto requested = parse_initialize_params(message_);
    if (!requested) return invalid_params(std::move(requested.error()));
    return success(initialize_result_json(negotiate_protocol_version(*requested)));
  }

  // The result is already built when the params are checked; a refusal simply discards it.
  JsonTree listing(JsonTree result) {
    if (auto refused = parse_list_params(message_)) return invalid_params(std::move(*refused));
    return success(std::move(result));
  }

  JsonTree tools_list() {
    if (auto refused = parse_list_params(message_)) return invalid_params(std::move(*refused));
    auto definitions = server_.registry->list_tool_definitions();
    if (!definitions) return internal_error(id_, definitions.error());
    return success(JsonTree::object({{"tools", tool_definitions_json(*definitions)}}));
  }

  JsonTree tools_call() {
    auto result = call_tool(*server_.registry, message_, arguments_, tool_context());
    if (!result) {
      // Bad params are the caller's to correct, so their message is sent back; other failures are
      // logged and answered without detail.
      if (result.error().kind == ToolCallFailure::Kind::InvalidParams) {
        return invalid_params(std::move(result.error().message));
      }
      return internal_error(id_, result.error().message);
    }
    // Taken out first, because the next line moves the whole result away.
    std::optional<std::string> text = std::move(result->structured_text);
    JsonTree response = success(call_tool_result_json(std::move(*result)));
    // If success turned into an error there is no "result" to extend, and the text is dropped.
    // Keeping it would make dispatch_frame_bytes splice it into the error object.
    if (text && response.find("result") != nullptr) structured_text_ = std::move(text);
    return response;
  }

  JsonTree resources_read() {
    const JsonTree* params = message_.find("params");
    const JsonTree* uri = params ? params->find("uri") : nullptr;
    if (uri == nullptr || !uri->is_string()) return invalid_params("resources/read requires a uri");
    auto contents = read_resource(server_.resource_handlers, tool_context(), uri->as_string());
    if (!contents) return resource_error(id_, uri->as_string(), modern_, contents.error());
    return success(JsonTree::object({{"contents", resource_contents_json(*contents)}}));
  }

  const ServerState& server_;
  const DispatchSettings& settings_;
  // Read by every method; tools/call moves the tool's arguments out of it.
  JsonTree& message_;
  std::optional<JsonTape>& arguments_;
  const JsonTree& id_;
  std::string_view method_;
  bool modern_;
  std::optional<std::string> structured_text_;
};

std::optional<DispatchResponse> handle(const ServerState& server, const DispatchSettings& settings,
                                       JsonTree& message, std::optional<JsonTape>& arguments) {
  if (!message.is_object()) {
    return jsonrpc_error(JsonTree::null(), rpc_code::kInvalidRequest,
                         "invalid request: expected an object");
  }
  const JsonTree* id = message.find("id");
  // A copy for errors found before the id itself is judged: the sent id if it is valid, else null.
  JsonTree early_id = id && parse_request_id(*id) ? *id : JsonTree::null();
  const JsonTree* jsonrpc = message.find("jsonrpc");
  if (jsonrpc == nullptr || !jsonrpc->is_string() || jsonrpc->as_string() != "2.0") {
    return jsonrpc_error(early_id, rpc_code::kInvalidRequest,
                         "invalid request: jsonrpc must be 2.0");
  }
  const JsonTree* method = message.find("method");
  if (method == nullptr || !method->is_string()) {
    return jsonrpc_error(early_id, rpc_code::kInvalidRequest, "invalid request: missing method");
  }
  const JsonTree* params = message.find("params");
  if (params != nullptr && !params->is_object()) {
    return jsonrpc_error(early_id, rpc_code::kInvalidRequest,
                         "invalid request: params must be an object");
  }
  // A message without an id is a notification and gets no reply. The check comes after the
  // envelope checks, so a malformed message without an id is still answered, under a null id. A
  // well-formed one stops here and never reaches the router.
  if (id == nullptr) return std::nullopt;
  // The id is present but unusable, such as null, true or 1.5, so the error cannot carry it.
  if (!parse_request_id(*id)) {
    return jsonrpc_error(JsonTree::null(), rpc_code::kInvalidRequest,
                         "invalid request: id must be a string or integer");
  }
  const std::string& name = method->as_string();
  auto generation = parse_request_meta(message, name, *id);
  if (!generation) return std::move(generation.error());
  bool modern = *generation == Generation::Modern;
  if (auto refused = check_request_state_params(message, name, modern)) {
    return jsonrpc_error(*id, rpc_code::kInvalidParams, std::move(*refused));
  }
  Router router(server, settings, message, arguments, *id, name, modern);
  // Must run before the text is taken, since routing is what fills it; hence two statements.
  JsonTree response = router.route();
  return DispatchResponse{std::move(response), router.take_structured_text()};
}

}  // namespace

std::optional<DispatchResponse> dispatch_response(const ServerState& server,
                                                  const DispatchSettings& settings,
                                                  JsonTree message,
                                                  const buffer::SharedCancelFlag& flag,
                                                  const JsonTree& reply_id,
                                                  std::optional<JsonTape> arguments) {
  // A caller may pass no flag; the scopes then get a fresh one of their own.
  buffer::SharedCancelFlag in_force = flag ? flag : std::make_shared<buffer::CancelFlag>(0);
  try {
    // Lives inside the try block, so the scopes cover handle and end before the catch block builds
    // its reply.
    RequestScopeGuard scopes(*server.scope_hooks, in_force, settings.max_frame_bytes);
    return handle(server, settings, message, arguments);
  } catch (...) {
    write_diagnostic("request handler panicked");
    // Uses reply_id, not the message's own id, because the message may be partly moved from by
    // now.
    return DispatchResponse{
        jsonrpc_error(reply_id, rpc_code::kInternalError, "internal server error"), {}};
  }
}

std::optional<JsonTree> dispatch_request(const ServerState& server,
                                         const DispatchSettings& settings, JsonTree message,
                                         const buffer::SharedCancelFlag& flag,
                                         const JsonTree& reply_id) {
  // No tape is passed, so a tool's arguments have to be in the message tree.
  auto response = dispatch_response(server, settings, std::move(message), flag, reply_id);
  if (!response) return std::nullopt;
  if (response->structured_text) {
    // Allows 129 nested containers, one more than a frame may have.
    sql::JsonReaderOptions options{.max_nesting = kMaxFrameNesting + 1,
                                   .canonical_integers = false};
    auto structured = sql::read_json_tree(*response->structured_text, options);
    JsonTree* result = response->message.find("result");
    // Text that does not parse, or a reply without a result, becomes an internal error under
    // reply_id.
    if (!structured || result == nullptr) {
      return internal_error(reply_id, "a written tool result is not JSON");
    }
    result->insert("structuredContent", std::move(*structured));
  }
  return std::move(response->message);
}

std::string dispatch_frame_bytes(const DispatchResponse& response, std::uint64_t max_frame_bytes) {
  if (!response.structured_text) return response_frame_bytes(response.message, max_frame_bytes);
  // For a text of 1000 bytes the room is 2000 + 250 + 21 + 512 = 2783. The splice below uses 1021
  // of that, which leaves 1762 for the message with its escaped copy.
  const std::string& text = *response.structured_text;
  // The message holds the text once more as its text block, escaped: room for that, the
  // text itself and the line feed the writer adds, so the frame is made in one buffer.
  std::size_t room = 2 * text.size() + text.size() / 4 + kStructuredMember.size() + 512;
  auto head = serialize_capped(response.message, max_frame_bytes, room);
  // The sum is the exact final size, as the two braces cut off below are put back at the end. A
  // frame of just max_frame_bytes still passes.
  if (!head || head->size() + kStructuredMember.size() + text.size() > max_frame_bytes) {
    return oversized_response_frame(response.message, max_frame_bytes);
  }
  // The message ends with the result's closing brace and then the envelope's.
  std::string frame = std::move(*head);
  // Relies on "result" being the last member, which holds because keys are written in byte order
  // and it sorts after "id" and "jsonrpc". A head ending in "x":1}} becomes
  // "x":1,"structuredContent":...}}, with the new member inside the result.
  frame.resize(frame.size() - 2);
  frame.append(kStructuredMember);
  frame.append(text);
  frame.append("}}");
  return frame;
}

}  // namespace keldorn::mcp

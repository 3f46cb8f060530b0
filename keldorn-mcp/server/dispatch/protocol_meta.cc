/*
 * Sorts each request into the legacy or modern generation by the keys in its params._meta, checks
 * that metadata or the initialize parameters, and builds the results that describe the server.
 * Validation stops at the first fault and returns it as a finished JSON-RPC error or as message
 * text for the caller to wrap. On the way out, attach_result_meta decorates a modern result with
 * the server's identity and caching members. The functions share no mutable state; the generation
 * found on the way in is passed back in as a flag.
 */
#include "keldorn-mcp/server/dispatch/protocol_meta.h"

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/meta_names.h"

namespace keldorn::mcp {

namespace {

// A value that is not an object reads as one without the key, so callers need only test for null.
const JsonTree* member(const JsonTree& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

bool absent_or_string(const JsonTree& object, std::string_view key) {
  const JsonTree* v = object.find(key);
  return v == nullptr || v->is_string();
}

bool absent_or_object(const JsonTree& object, std::string_view key) {
  const JsonTree* v = object.find(key);
  return v == nullptr || v->is_object();
}

// Only src is required. The optional members are checked when present: sizes must be an array of
// strings, whose text is not examined, and theme must be exactly "dark" or "light".
bool icon_valid(const JsonTree& icon) {
  if (!icon.is_object()) return false;
  const JsonTree* src = icon.find("src");
  if (src == nullptr || !src->is_string() || !absent_or_string(icon, "mimeType")) return false;
  if (const JsonTree* sizes = icon.find("sizes")) {
    if (!sizes->is_array()) return false;
    for (const JsonTree& size : sizes->as_array()) {
      if (!size.is_string()) return false;
    }
  }
  if (const JsonTree* theme = icon.find("theme")) {
    if (!theme->is_string() || (theme->as_string() != "dark" && theme->as_string() != "light")) {
      return false;
    }
  }
  return true;
}

bool every_member_is_object(const JsonTree& object) {
  for (const auto& [key, value] : object.members()) {
    if (!value.is_object()) return false;
  }
  return true;
}

JsonTree meta_error(const JsonTree& reply_id, std::string message) {
  return jsonrpc_error(reply_id, rpc_code::kInvalidParams, std::move(message));
}

}  // namespace

bool client_info_valid(const JsonTree& info) {
  if (!info.is_object()) return false;
  const JsonTree* name = info.find("name");
  const JsonTree* version = info.find("version");
  if (name == nullptr || !name->is_string() || version == nullptr || !version->is_string()) {
    return false;
  }
  // The optional texts may be missing, but one that is present with another type makes the whole
  // client info invalid.
  for (std::string_view key : {"title", "description", "websiteUrl"}) {
    if (!absent_or_string(info, key)) return false;
  }
  if (const JsonTree* icons = info.find("icons")) {
    if (!icons->is_array()) return false;
    for (const JsonTree& icon : icons->as_array()) {
      if (!icon_valid(icon)) return false;
    }
  }
  return true;
}

bool client_capabilities_valid(const JsonTree& capabilities) {
  if (!capabilities.is_object() || !absent_or_object(capabilities, "roots")) return false;
  // Each row names a capability and the two members of it that must be objects when present.
  // {"sampling": {}} passes, {"sampling": {"tools": true}} fails, and members not named here are
  // ignored.
  for (auto [key, inner] : {std::pair{"sampling", std::pair{"context", "tools"}},
                            std::pair{"elicitation", std::pair{"form", "url"}}}) {
    const JsonTree* v = capabilities.find(key);
    if (v == nullptr) continue;
    if (!v->is_object() || !absent_or_object(*v, inner.first) ||
        !absent_or_object(*v, inner.second)) {
      return false;
    }
  }
  if (const JsonTree* experimental = capabilities.find("experimental")) {
    if (!experimental->is_object() || !every_member_is_object(*experimental)) return false;
  }
  if (const JsonTree* extensions = capabilities.find("extensions")) {
    if (!extensions->is_object() || !every_member_is_object(*extensions)) return false;
    // Extensions follow the same object rule as experimental entries, and their keys must also be
    // well-formed identifiers: "com.example/thing" passes, while "thing" fails for want of a
    // prefix.
    for (const auto& [key, value] : extensions->members()) {
      if (!extension_identifier_valid(key)) return false;
    }
  }
  return true;
}

namespace {

// params._meta when params is an object holding it; null otherwise.
const JsonTree* request_meta(const JsonTree& message) {
  const JsonTree* params = member(message, "params");
  // The type of _meta itself is not checked here, so a caller must test is_object before looking
  // for keys in it.
  return params != nullptr && params->is_object() ? params->find("_meta") : nullptr;
}

bool holds_protocol_key(const JsonTree& meta) {
  return meta.find(kMetaProtocolVersion) != nullptr || meta.find(kMetaClientInfo) != nullptr ||
         meta.find(kMetaClientCapabilities) != nullptr;
}

}  // namespace

bool has_protocol_meta(const JsonTree& message) {
  const JsonTree* meta = request_meta(message);
  return meta != nullptr && meta->is_object() && holds_protocol_key(*meta);
}

// The checks run in a fixed order, and the first failure decides the reply. A present _meta of the
// wrong type is refused before the generation is known, so that refusal reaches legacy requests
// too.
std::expected<Generation, JsonTree> parse_request_meta(const JsonTree& message,
                                                       std::string_view method,
                                                       const JsonTree& reply_id) {
  const JsonTree* meta = request_meta(message);
  if (meta != nullptr && !meta->is_object()) {
    return std::unexpected(meta_error(reply_id, "request params._meta must be an object"));
  }
  bool carries = meta != nullptr && holds_protocol_key(*meta);
  // A _meta holding just a progress token or a log level does not make a request modern, and those
  // values then go unchecked. server/discover is held to the modern rules even without any
  // protocol key.
  if (!carries && method != "server/discover") return Generation::Legacy;
  // Only server/discover without a _meta gets here, since carries implies that meta is not null.
  if (meta == nullptr) {
    return std::unexpected(meta_error(reply_id, "request params._meta must be an object"));
  }
  const JsonTree* version = meta->find(kMetaProtocolVersion);
  if (version == nullptr || !version->is_string()) {
    return std::unexpected(meta_error(reply_id, "request metadata requires a protocol version"));
  }
  // The version is compared before the other metadata is examined, so a client speaking another
  // version learns which one is supported rather than getting a complaint about its capabilities.
  // The error data echoes the requested string and lists the modern version alone.
  if (version->as_string() != kModernProtocolVersion) {
    JsonTree data = JsonTree::object(
        {{"requested", *version},
         {"supported", JsonTree::array({JsonTree::string(std::string(kModernProtocolVersion))})}});
    return std::unexpected(jsonrpc_error(reply_id, rpc_code::kUnsupportedProtocolVersion,
                                         "unsupported protocol version", std::move(data)));
  }
  const JsonTree* capabilities = meta->find(kMetaClientCapabilities);
  if (capabilities == nullptr || !capabilities->is_object()) {
    return std::unexpected(meta_error(reply_id, "request metadata requires client capabilities"));
  }
  if (!client_capabilities_valid(*capabilities)) {
    return std::unexpected(
        meta_error(reply_id, "request metadata contains malformed client capabilities"));
  }
  // Client info is optional on a modern request and checked only when present, whereas initialize
  // requires it.
  if (const JsonTree* info = meta->find(kMetaClientInfo); info && !client_info_valid(*info)) {
    return std::unexpected(
        meta_error(reply_id, "client info requires string name and version fields"));
  }
  if (const JsonTree* token = meta->find("progressToken");
      token && !token->is_number() && !token->is_string()) {
    return std::unexpected(
        meta_error(reply_id, "request metadata contains an invalid progress token"));
  }
  if (const JsonTree* level = meta->find(kMetaLogLevel);
      level && !(level->is_string() && log_level_valid(level->as_string()))) {
    return std::unexpected(meta_error(reply_id, "request metadata contains an invalid log level"));
  }
  return Generation::Modern;
}

std::optional<std::string> check_request_state_params(const JsonTree& message,
                                                      std::string_view method, bool modern) {
  if (!modern || (method != "tools/call" && method != "resources/read")) return std::nullopt;
  const JsonTree* params = member(message, "params");
  // Missing params are not reported here; this check covers only the types of two optional
  // members.
  if (params == nullptr || !params->is_object()) return std::nullopt;
  if (!absent_or_string(*params, "requestState")) return "requestState must be a string";
  if (!absent_or_object(*params, "inputResponses")) return "inputResponses must be an object";
  return std::nullopt;
}

std::expected<std::string, std::string> parse_initialize_params(const JsonTree& message) {
  const JsonTree* params = member(message, "params");
  if (params == nullptr || !params->is_object()) {
    return std::unexpected("initialize params must be an object");
  }
  // The version may be any string at this point; negotiate_protocol_version decides what to answer
  // to it. The capabilities need only be an object here, without the member checks made for a
  // modern request.
  const JsonTree* version = params->find("protocolVersion");
  if (version == nullptr || !version->is_string()) {
    return std::unexpected("initialize requires a protocol version");
  }
  const JsonTree* capabilities = params->find("capabilities");
  if (capabilities == nullptr || !capabilities->is_object()) {
    return std::unexpected("initialize requires client capabilities");
  }
  const JsonTree* info = params->find("clientInfo");
  if (info == nullptr || !client_info_valid(*info)) {
    return std::unexpected("initialize requires client info with string name and version fields");
  }
  return version->as_string();
}

std::string_view negotiate_protocol_version(std::string_view requested) {
  // A version the handshake does not know is answered with the newer legacy one instead of an
  // error: "2025-06-18" is echoed, while "2024-01-01" and even the modern "2026-07-28" give
  // "2025-11-25".
  return requested == kOlderLegacyProtocolVersion ? kOlderLegacyProtocolVersion
                                                  : kLegacyProtocolVersion;
}

JsonTree server_capabilities() {
  return JsonTree::object({{"resources", JsonTree::object()}, {"tools", JsonTree::object()}});
}

JsonTree server_info() {
  return JsonTree::object({{"name", JsonTree::string(std::string(kServerName))},
                           {"version", JsonTree::string(std::string(kServerVersion))}});
}

JsonTree initialize_result_json(std::string_view negotiated_version) {
  return JsonTree::object({{"capabilities", server_capabilities()},
                           {"protocolVersion", JsonTree::string(std::string(negotiated_version))},
                           {"serverInfo", server_info()}});
}

JsonTree discover_result_json() {
  JsonTree::Array versions;
  // The versions are listed newest first, the modern one ahead of the two that the initialize
  // handshake can settle on.
  for (std::string_view v :
       {kModernProtocolVersion, kLegacyProtocolVersion, kOlderLegacyProtocolVersion}) {
    versions.push_back(JsonTree::string(std::string(v)));
  }
  return JsonTree::object({{"capabilities", server_capabilities()},
                           {"instructions", JsonTree::string(std::string(kServerInstructions))},
                           {"supportedVersions", JsonTree::array(std::move(versions))}});
}

std::expected<JsonTree, std::string> attach_result_meta(JsonTree result, std::string_view method,
                                                        bool modern) {
  if (!modern) return result;
  // The result is owned by this function, so an error return at either object check discards it
  // whole and no half-decorated result reaches the caller.
  if (!result.is_object()) return std::unexpected("a method result is not an object");
  result.insert("resultType", JsonTree::string("complete"));
  JsonTree* meta = result.find("_meta");
  if (meta == nullptr) {
    result.insert("_meta", JsonTree::object());
    // The lookup is repeated after the insert so that meta points at the object now stored inside
    // the result. A _meta the handler supplied is kept and gains the server info beside its own
    // keys.
    meta = result.find("_meta");
  }
  if (!meta->is_object()) return std::unexpected("a method result's _meta is not an object");
  meta->insert(std::string(kMetaServerInfo), server_info());
  // Lists and discovery may be cached publicly for 3600000 ms, which is one hour. A resource read
  // is private with a lifetime of zero, and other methods, such as tools/call, get neither member.
  if (method == "tools/list" || method == "resources/list" ||
      method == "resources/templates/list" || method == "server/discover") {
    result.insert("ttlMs", json_integer(3600000));
    result.insert("cacheScope", JsonTree::string("public"));
  } else if (method == "resources/read") {
    result.insert("ttlMs", json_integer(0));
    result.insert("cacheScope", JsonTree::string("private"));
  }
  return result;
}

}  // namespace keldorn::mcp

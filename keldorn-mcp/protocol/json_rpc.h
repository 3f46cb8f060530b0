// JSON-RPC 2.0 envelopes as JSON trees: request ids as the server reads them, and the
// success and error responses it builds. Responses are plain objects, so the compact
// writer puts their members in byte order of the keys ("error" or "id" first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-mcp/protocol/limits.h"
#include "keldorn-mcp/protocol/request_id.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

using sql::JsonTree;

namespace rpc_code {
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kUnsupportedProtocolVersion = -32022;
inline constexpr std::int64_t kResourceNotFound = -32002;
inline constexpr std::int64_t kRateLimited = -31999;
inline constexpr std::int64_t kServerBusy = -31998;
}  // namespace rpc_code

// A string id keeps its text; a number id its normalised text; anything else is no id.
std::optional<RequestId> parse_request_id(const JsonTree& value);

// The "id" member exactly as sent when it is a valid id, else null.
JsonTree response_id(const JsonTree& message);

// Whether the object's member `key` is the string `value`.
bool string_member_is(const JsonTree& object, std::string_view key, std::string_view value);

JsonTree jsonrpc_error(JsonTree id, std::int64_t code, std::string message,
                       std::optional<JsonTree> data = std::nullopt);
JsonTree jsonrpc_success(JsonTree id, JsonTree result);

// -31998 "server is busy" with the queue limits and `reason`.
JsonTree server_busy_error(JsonTree id, std::string reason);

// JSON number trees from integers.
JsonTree json_integer(std::int64_t value);
JsonTree json_unsigned(std::uint64_t value);

}  // namespace keldorn::mcp

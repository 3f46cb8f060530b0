/*
 * Decides which JSON values count as request ids and builds the trees of replies. An id is valid
 * just when parse_request_id yields a key for it, and response_id uses that test to choose between
 * echoing the id and null. Success, error and busy replies all end in response_object, so each
 * carries an id, the version and one outcome.
 */
#include "keldorn-mcp/protocol/json_rpc.h"

#include <fmt/format.h>

namespace keldorn::mcp {

std::optional<RequestId> parse_request_id(const JsonTree& value) {
  if (value.is_string()) return RequestId{IdKind::String, value.as_string()};
  if (!value.is_number()) return std::nullopt;
  // Gives nothing for a number that cannot be an id: 1.5 is refused, while 1.0 becomes the key
  // text "1".
  auto text = normalize_number_id(value.number_text());
  if (!text) return std::nullopt;
  return RequestId{IdKind::Number, std::move(*text)};
}

bool string_member_is(const JsonTree& object, std::string_view key, std::string_view value) {
  const JsonTree* v = object.find(key);
  return v != nullptr && v->is_string() && v->as_string() == value;
}

JsonTree response_id(const JsonTree& message) {
  const JsonTree* id = message.is_object() ? message.find("id") : nullptr;
  if (id == nullptr || !parse_request_id(*id)) return JsonTree::null();
  // The id is echoed as sent, not normalised, so 1.0 goes back as 1.0.
  return *id;
}

// Passing decimal text keeps all 64 bits, where a double would round beyond 2^53.
JsonTree json_integer(std::int64_t value) {
  return JsonTree::number(fmt::format("{}", value));
}
JsonTree json_unsigned(std::uint64_t value) {
  return JsonTree::number(fmt::format("{}", value));
}

namespace {

// Built member by member: an initializer list would copy the whole result tree.
JsonTree response_object(JsonTree id, sql::JsonMember outcome) {
  JsonTree::Object members;
  members.reserve(3);
  members.push_back({"id", std::move(id)});
  members.push_back({"jsonrpc", JsonTree::string("2.0")});
  members.push_back(std::move(outcome));
  return JsonTree::object(std::move(members));
}

}  // namespace

JsonTree jsonrpc_error(JsonTree id, std::int64_t code, std::string message,
                       std::optional<JsonTree> data) {
  JsonTree::Object error;
  error.push_back({"code", json_integer(code)});
  error.push_back({"message", JsonTree::string(std::move(message))});
  // Without data the member is left out, not written as null.
  if (data) error.push_back({"data", std::move(*data)});
  return response_object(std::move(id), {"error", JsonTree::object(std::move(error))});
}

JsonTree jsonrpc_success(JsonTree id, JsonTree result) {
  return response_object(std::move(id), {"result", std::move(result)});
}

JsonTree server_busy_error(JsonTree id, std::string reason) {
  JsonTree data = JsonTree::object({{"reason", JsonTree::string(std::move(reason))},
                                    {"maxPendingRequests", json_unsigned(kMaxPendingRequests)},
                                    {"maxPendingBytes", json_unsigned(kMaxPendingBytes)}});
  return jsonrpc_error(std::move(id), rpc_code::kServerBusy, "server is busy", std::move(data));
}

}  // namespace keldorn::mcp

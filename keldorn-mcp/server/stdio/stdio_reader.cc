/*
 * Turns each frame into one of three things: an immediate refusal, a notification handled on the
 * spot, or a request queued for the worker. handle_frame() parses and sorts, handle_request() asks
 * the lifecycle check, and admit() registers the id, reserves bytes and queues, in that order.
 * Most malformed requests are queued too, so that the worker answers them. mode_ is touched only
 * by the reading thread, which waits inside admit() until a legacy initialize has its outcome.
 */
#include "keldorn-mcp/server/stdio/stdio_reader.h"

#include <fmt/format.h>

#include <span>

#include "keldorn-base/utf8.h"
#include "keldorn-mcp/protocol/capped_serializer.h"
#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/protocol/limits.h"
#include "keldorn-mcp/protocol/request_frame.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mcp {

namespace {

using sql::JsonTree;

bool params_absent_or_object(const JsonTree& object) {
  const JsonTree* params = object.find("params");
  return params == nullptr || params->is_object();
}

// Yields the target id only when the whole notification is well formed; a non-string reason is
// enough to void it, and the caller then ignores the message without a reply.
std::optional<RequestId> parse_cancel_notification(const JsonTree& message) {
  if (!message.is_object() || message.find("id") != nullptr) return std::nullopt;
  if (!string_member_is(message, "jsonrpc", "2.0") ||
      !string_member_is(message, "method", "notifications/cancelled")) {
    return std::nullopt;
  }
  const JsonTree* params = message.find("params");
  if (params == nullptr || !params->is_object()) return std::nullopt;
  const JsonTree* reason = params->find("reason");
  if (reason != nullptr && !reason->is_string()) return std::nullopt;
  const JsonTree* request_id = params->find("requestId");
  if (request_id == nullptr) return std::nullopt;
  return parse_request_id(*request_id);
}

bool is_initialized_notification(const JsonTree& message) {
  if (!string_member_is(message, "jsonrpc", "2.0") ||
      !string_member_is(message, "method", "notifications/initialized")) {
    return false;
  }
  const JsonTree* params = message.find("params");
  if (params == nullptr) return true;
  if (!params->is_object()) return false;
  const JsonTree* meta = params->find("_meta");
  return meta == nullptr || meta->is_object();
}

bool is_notification(const JsonTree& message) {
  const JsonTree* method = message.find("method");
  return string_member_is(message, "jsonrpc", "2.0") && method != nullptr && method->is_string() &&
         params_absent_or_object(message);
}

}  // namespace

StdioReader::StdioReader(StdioServerConfig config, std::shared_ptr<InFlightMap> in_flight,
                         StopFlag stop, std::shared_ptr<PendingBytesBudget> budget,
                         RequestSender requests, WriterSender writer)
    : config_(config),
      in_flight_(std::move(in_flight)),
      stop_(std::move(stop)),
      budget_(std::move(budget)),
      requests_(std::move(requests)),
      writer_(std::move(writer)) {}

void StdioReader::close_channels() {
  requests_.close();
  writer_.close();
}

bool StdioReader::reply(const JsonTree& response, RequestId id, SharedEntry entry,
                        std::optional<OutcomeSender> outcome) {
  // Losing the swap means the request was cancelled first: nothing is sent, the id is freed, and
  // true lets reading go on.
  if (entry && !entry->mark_answered()) {
    in_flight_->remove(id, entry.get());
    return true;
  }
  OutboundFrame frame =
      write_response_frame(std::move(id), std::move(entry), response, config_.max_frame_bytes);
  frame.outcome = std::move(outcome);
  return send_to_writer(writer_, *in_flight_, *stop_, std::move(frame));
}

bool StdioReader::reply_error(JsonTree id, std::int64_t code, std::string message) {
  return reply(jsonrpc_error(std::move(id), code, std::move(message)));
}

bool StdioReader::handle_frame(std::string frame) {
  if (!base::is_valid_utf8(std::string_view(frame))) {
    return reply_error(JsonTree::null(), rpc_code::kParseError, "parse error: invalid JSON");
  }
  if (sql::parser::is_blank(frame)) return true;
  sql::JsonReaderOptions options{.max_nesting = kMaxFrameNesting + 1, .canonical_integers = false};
  auto parsed = read_request_frame(frame, options);
  if (!parsed) {
    return reply_error(JsonTree::null(), rpc_code::kParseError, "parse error: invalid JSON");
  }
  // The length is taken before the text is dropped, since admit() charges the budget by it.
  std::uint64_t frame_bytes = frame.size();
  frame = {};
  JsonTree message = std::move(parsed->message);

  // A message that is not an object, such as an array, has no id to register and leaves the mode
  // as it is.
  if (!message.is_object()) return admit(std::move(message), {}, frame_bytes, mode_, false);
  const JsonTree* id = message.find("id");
  // Only a valid id that is too long is refused here, and under a null id so that it is not
  // echoed. An invalid id goes on to handle_request(), which queues the message as malformed.
  if (id != nullptr && parse_request_id(*id) && !serialize_capped(*id, kMaxIdBytes)) {
    return reply_error(JsonTree::null(), rpc_code::kInvalidRequest,
                       fmt::format("invalid request: serialized id exceeds {} bytes", kMaxIdBytes));
  }
  if (id == nullptr) {
    if (string_member_is(message, "method", "notifications/cancelled")) {
      if (auto target = parse_cancel_notification(message)) in_flight_->cancel_by_id(*target);
      return true;
    }
    if (is_initialized_notification(message)) {
      // In any other mode the notification is swallowed without effect, so an early or repeated
      // one cannot change the connection.
      if (mode_ == ConnectionMode::LegacyAwaitingInitialized) mode_ = ConnectionMode::LegacyReady;
      return true;
    }
    // An object without an id that is no proper notification either, say one lacking jsonrpc,
    // falls through and is queued as a malformed request.
    if (is_notification(message)) return true;
  }
  return handle_request(std::move(message), std::move(parsed->arguments), frame_bytes);
}

bool StdioReader::handle_request(JsonTree message, std::optional<JsonTape> arguments,
                                 std::uint64_t frame_bytes) {
  const JsonTree* id = message.find("id");
  const JsonTree* method = message.find("method");
  bool well_formed = string_member_is(message, "jsonrpc", "2.0") &&
                     params_absent_or_object(message) && method != nullptr && method->is_string() &&
                     id != nullptr && parse_request_id(*id);
  if (!well_formed) {
    return admit(std::move(message), std::move(arguments), frame_bytes, mode_, false);
  }

  LifecycleDecision decision = check_lifecycle(mode_, message, method->as_string());
  // A refusal comes before admit(), so it leaves the mode, the in-flight map and the budget
  // unchanged.
  if (auto* refusal = std::get_if<LifecycleRefusal>(&decision)) {
    return reply_error(*id, refusal->code, std::move(refusal->message));
  }
  const auto& admitted = std::get<LifecycleAdmit>(decision);
  return admit(std::move(message), std::move(arguments), frame_bytes, admitted.next,
               admitted.legacy_initialize);
}

bool StdioReader::admit(JsonTree message, std::optional<JsonTape> arguments,
                        std::uint64_t frame_bytes, ConnectionMode next, bool legacy_initialize) {
  QueuedRequest request;
  const JsonTree* id_member = message.is_object() ? message.find("id") : nullptr;
  if (auto id = id_member ? parse_request_id(*id_member) : std::nullopt) {
    // An initialize must not be cancellable, because the reader waits below for its outcome and
    // cancel_all() at shutdown must let it run.
    bool cancellable = !string_member_is(message, "method", "initialize");
    request.entry = in_flight_->insert(*id, cancellable);
    if (!request.entry) {
      // The reply has a null id, since one under the real id would read as the answer to the
      // request still in flight.
      return reply_error(JsonTree::null(), rpc_code::kInvalidRequest,
                         "invalid request: duplicate in-flight id");
    }
    request.id = std::move(*id);
  }
  if (!budget_->try_reserve(frame_bytes)) {
    // The id is already in the map by now, so the reply takes the entry along to have it marked
    // answered.
    return reply(server_busy_error(response_id(message), "pending byte budget exceeded"),
                 std::move(request.id), std::move(request.entry));
  }
  request.reservation = PendingBytesReservation(budget_, frame_bytes);

  ConnectionMode before = mode_;
  std::optional<ChannelReceiver<bool>> outcome;
  // The mode stays put for a legacy initialize, and `next` goes unused, because only the written
  // response decides it. The one-slot channel brings that verdict back.
  if (legacy_initialize) {
    auto [sender, receiver] = make_bounded_channel<bool>(1);
    request.outcome.emplace(std::move(sender));
    outcome.emplace(std::move(receiver));
  } else {
    mode_ = next;
  }
  request.message = std::move(message);
  request.arguments = std::move(arguments);

  // This put does not wait, so a full queue is answered as busy instead of holding up the reader,
  // which must stay free to read cancellations.
  switch (requests_.try_put(request)) {
    case PutStatus::Sent:
      break;
    case PutStatus::Full: {
      JsonTree busy = server_busy_error(response_id(request.message), "request queue is full");
      // Released before the reply, which may wait for the writer's slot, so the refused bytes do
      // not count against the budget meanwhile.
      request.reservation.release();
      // The outcome sender travels with the busy reply, whose outcome_flag keeps its default of
      // false, as this is no result.
      if (!reply(busy, std::move(request.id), std::move(request.entry),
                 std::move(request.outcome))) {
        return false;
      }
      break;
    }
    case PutStatus::Closed:
      return false;
  }
  if (!outcome) return true;
  // Blocks until the initialize is settled, so a notifications/initialized right behind it is
  // judged against the new mode.
  auto written = outcome->take();
  // No value means the sender was dropped unsent, as when the writer has ended, and reading stops.
  if (!written) return false;
  // Starting from Undecided, a written result gives LegacyAwaitingInitialized, while an error
  // leaves Undecided.
  mode_ = *written ? ConnectionMode::LegacyAwaitingInitialized : before;
  return true;
}

}  // namespace keldorn::mcp

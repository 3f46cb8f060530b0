#include "keldorn-mcp/server/stdio/stdio_worker.h"

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/dispatch.h"
#include "keldorn-mem/sealed/deferred_segment_writes.h"

namespace keldorn::mcp {

namespace {

bool is_rate_limited(const QueuedRequest& request) {
  if (request.id.kind == IdKind::None || !request.message.is_object()) return false;
  return string_member_is(request.message, "method", "tools/call");
}

void tell_outcome(std::optional<OutcomeSender>& outcome, bool value) {
  if (!outcome) return;
  outcome->try_put(value);
  outcome.reset();
}

JsonTree rate_limit_error(const JsonTree& reply_id, const ToolRateLimiter& limiter,
                          std::uint64_t retry_after_ms) {
  JsonTree data = JsonTree::object({{"burst", json_unsigned(limiter.burst())},
                                    {"limitPerMinute", json_unsigned(limiter.limit_per_minute())},
                                    {"retryAfterMs", json_unsigned(retry_after_ms)}});
  return jsonrpc_error(reply_id, rpc_code::kRateLimited, "tool invocation rate limit exceeded",
                       std::move(data));
}

// Index upkeep a request left behind runs once its answer is with the writer (or
// dropped), before the next request is taken, so that request's caller does not wait
// for it.
void run_left_upkeep(const ServerState& server) {
  if (server.engine) (void)mem::write_deferred_segments(*server.engine);
}

}  // namespace

void stdio_worker(WorkerSetup setup) {
  ToolRateLimiter limiter(setup.config.tool_rate_limit, setup.clock);
  const DispatchSettings settings{setup.region, setup.config.max_frame_bytes,
                                  setup.config.allow_protected_memory_erasure};
  InFlightMap& in_flight = *setup.in_flight;

  while (auto request = setup.requests.take()) {
    const InFlightEntry* entry = request->entry.get();
    if (entry && entry->state() == EntryState::Cancelled) {
      in_flight.remove(request->id, entry);
      continue;  // drops the outcome sender unsent and releases the reservation
    }
    // A response most often follows: the writer wakes while the request runs, so handing
    // the response over wakes no one.
    setup.writer.expect();
    JsonTree reply_id = response_id(request->message);

    std::optional<DispatchResponse> response;
    if (is_rate_limited(*request)) {
      if (auto wait = limiter.try_acquire()) {
        response = DispatchResponse(rate_limit_error(reply_id, limiter, *wait));
      }
    }
    if (!response) {
      buffer::SharedCancelFlag flag = entry ? entry->cancellation_flag() : nullptr;
      response = dispatch_response(*setup.server, settings, std::move(request->message), flag,
                                   reply_id, std::move(request->arguments));
    }

    if (!response) {
      if (entry) {
        request->entry->mark_answered();
        in_flight.remove(request->id, entry);
      }
      setup.writer.settled();
      tell_outcome(request->outcome, false);
      run_left_upkeep(*setup.server);
      continue;
    }
    bool is_result = response->message.is_object() && response->message.find("result") != nullptr;
    if (entry && !request->entry->mark_answered()) {
      in_flight.remove(request->id, entry);
      setup.writer.settled();
      tell_outcome(request->outcome, false);
      run_left_upkeep(*setup.server);
      continue;
    }

    OutboundFrame frame;
    frame.id = request->id;
    frame.entry = request->entry;
    frame.bytes = dispatch_frame_bytes(*response, setup.config.max_frame_bytes);
    frame.outcome = std::move(request->outcome);
    frame.outcome_flag = is_result;
    if (!send_to_writer(setup.writer, in_flight, *setup.stop, std::move(frame))) {
      return;  // the queue's receiving end closes with the setup
    }
    request->reservation.release();
    run_left_upkeep(*setup.server);
  }
}

}  // namespace keldorn::mcp

// One admitted request to at most one response, on the worker thread: the request's
// cancellation flag and read budgets are in force while it runs, the JSON-RPC envelope
// is checked, and the method is routed. Internal failures and exceptions become -32603
// "internal server error"; their detail goes to standard error only. A tool's result
// whose text the tool wrote stays text up to the frame: the message holds the rest of
// the response, and the frame places the text as the result's "structuredContent",
// where the writer would put that member, since no other key of a result or of the
// envelope sorts after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-mcp/protocol/json_tape.h"
#include "keldorn-mcp/server/dispatch/server_state.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

struct DispatchSettings {
  std::string region;
  std::uint64_t max_frame_bytes = 0;
  bool allow_protected_memory_erasure = false;
};

struct DispatchResponse {
  // A response that is all tree.
  DispatchResponse(JsonTree whole, std::optional<std::string> text = std::nullopt)
      : message(std::move(whole)), structured_text(std::move(text)) {}

  JsonTree message;
  // The compact text of the result's structured content, absent from `message`.
  std::optional<std::string> structured_text;
};

// `flag` is the in-flight entry's flag for a request with an id, else null (a fresh
// flag that nothing sets is used). `reply_id` answers a handler that threw. The message
// is consumed: a called tool takes its arguments out of it rather than a copy. A tape
// holds the arguments the message's params leave out.
std::optional<DispatchResponse> dispatch_response(const ServerState& server,
                                                  const DispatchSettings& settings,
                                                  JsonTree message,
                                                  const buffer::SharedCancelFlag& flag,
                                                  const JsonTree& reply_id,
                                                  std::optional<JsonTape> arguments = std::nullopt);

// The same response as one tree, the structured text read back into its place.
std::optional<JsonTree> dispatch_request(const ServerState& server,
                                         const DispatchSettings& settings, JsonTree message,
                                         const buffer::SharedCancelFlag& flag,
                                         const JsonTree& reply_id);

// The response's frame bytes, capped at the frame limit as response_frame_bytes caps a
// tree: the same bytes the whole tree would give.
std::string dispatch_frame_bytes(const DispatchResponse& response, std::uint64_t max_frame_bytes);

}  // namespace keldorn::mcp

// One admitted request to at most one response, on the worker thread: the request's
// cancellation flag and read budgets are in force while it runs, the JSON-RPC envelope
// is checked, and the method is routed. Internal failures and exceptions become -32603
// "internal server error"; their detail goes to standard error only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-mcp/server/dispatch/server_state.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

struct DispatchSettings {
  std::string region;
  std::uint64_t max_frame_bytes = 0;
  bool allow_protected_memory_erasure = false;
};

// `flag` is the in-flight entry's flag for a request with an id, else null (a fresh
// flag that nothing sets is used). `reply_id` answers a handler that threw. The message
// is consumed: a called tool takes its arguments out of it rather than a copy.
std::optional<JsonTree> dispatch_request(const ServerState& server,
                                         const DispatchSettings& settings, JsonTree message,
                                         const buffer::SharedCancelFlag& flag,
                                         const JsonTree& reply_id);

}  // namespace keldorn::mcp

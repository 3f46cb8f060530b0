// The records the two stdio threads hand on, and the shared state they hold. A
// QueuedRequest goes from the reader to the worker; an OutboundFrame, one finished
// response line, goes from the reader or the worker to the writer. A legacy initialize
// carries the sending end of a one-slot channel that tells the reader whether its
// response was written as a result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "keldorn-mcp/protocol/json_tape.h"
#include "keldorn-mcp/protocol/request_id.h"
#include "keldorn-mcp/server/stdio/bounded_channel.h"
#include "keldorn-mcp/server/stdio/in_flight_map.h"
#include "keldorn-mcp/server/stdio/pending_bytes_budget.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

struct StdioServerConfig {
  std::uint64_t max_frame_bytes = 0;
  std::uint32_t tool_rate_limit = 0;
  bool allow_protected_memory_erasure = false;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using OutcomeSender = ChannelSender<bool>;

struct OutboundFrame {
  RequestId id;  // kind None: no id
  SharedEntry entry;
  std::optional<OutcomeSender> outcome;
  bool outcome_flag = false;
  std::string bytes;
};

struct QueuedRequest {
  RequestId id;
  SharedEntry entry;
  std::optional<OutcomeSender> outcome;
  sql::JsonTree message;
  // A tools/call's arguments object, left out of the message's params.
  std::optional<JsonTape> arguments;
  PendingBytesReservation reservation;
};

using RequestSender = ChannelSender<QueuedRequest>;

// The frame for `response` as the answer to `id`/`entry`, its bytes capped at the frame
// limit (an oversized response is replaced).
OutboundFrame write_response_frame(RequestId id, SharedEntry entry, const sql::JsonTree& response,
                                   std::uint64_t max_frame_bytes);

}  // namespace keldorn::mcp

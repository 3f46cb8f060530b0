// The records the three stdio threads hand each other, and the shared state they hold.
// A QueuedRequest goes from the reader to the worker; an OutboundFrame, one finished
// response line, goes from the reader or the worker to the writer through a channel of
// one slot. A legacy initialize carries the sending end of a one-slot channel that tells
// the reader whether its response was written as a result.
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
using WriterSender = ChannelSender<OutboundFrame>;

// The frame for `response` as the answer to `id`/`entry`, its bytes capped at the frame
// limit (an oversized response is replaced).
OutboundFrame write_response_frame(RequestId id, SharedEntry entry, const sql::JsonTree& response,
                                   std::uint64_t max_frame_bytes);

// Hands a finished line to the writer, waiting while the writer's slot holds the line
// before it, so the reader's replies and the worker's responses go out in the order they
// were handed over and none is dropped while serving goes on. False when the writer has
// ended: the frame's own request is cancelled if it still can be and removed, the stop
// flag set, every request in flight cancelled, and the frame dropped (an outcome sender
// in it closes without a value).
bool send_to_writer(WriterSender& writer, InFlightMap& in_flight, std::atomic<bool>& stop,
                    OutboundFrame frame);

}  // namespace keldorn::mcp

#include "keldorn-mcp/server/stdio/stdio_channels.h"

#include "keldorn-mcp/protocol/capped_serializer.h"

namespace keldorn::mcp {

OutboundFrame write_response_frame(RequestId id, SharedEntry entry, const sql::JsonTree& response,
                                   std::uint64_t max_frame_bytes) {
  OutboundFrame frame;
  frame.id = std::move(id);
  frame.entry = std::move(entry);
  frame.bytes = response_frame_bytes(response, max_frame_bytes);
  return frame;
}

}  // namespace keldorn::mcp

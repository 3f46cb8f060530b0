/*
 * Builds size-capped response frames and passes them to the writer; once the writer has ended, it
 * sets the stop flag and cancels what is in flight.
 */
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

bool send_to_writer(WriterSender& writer, InFlightMap& in_flight, std::atomic<bool>& stop,
                    OutboundFrame frame) {
  if (writer.put(frame) == PutStatus::Sent) return true;
  // The entry may already be marked answered, in which case cancel() does nothing, but its id must
  // still leave the map because the frame goes no further.
  if (frame.entry) {
    frame.entry->cancel();
    in_flight.remove(frame.id, frame.entry.get());
  }
  stop.store(true);
  in_flight.cancel_all();
  return false;
}

}  // namespace keldorn::mcp

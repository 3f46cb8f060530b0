// The reader's side of serving, on the calling thread: each frame is checked as UTF-8
// and JSON, notifications are handled here, ids and the connection's lifecycle are
// checked, and requests are admitted against the queue and pending-byte limits. The
// reader answers only what it refuses; those replies go to the writer in order with the
// worker's, waiting for the writer's slot rather than dropping or stopping.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "keldorn-mcp/server/stdio/connection_lifecycle.h"
#include "keldorn-mcp/server/stdio/stdio_channels.h"

namespace keldorn::mcp {

class StdioReader {
 public:
  StdioReader(StdioServerConfig config, std::shared_ptr<InFlightMap> in_flight, StopFlag stop,
              std::shared_ptr<PendingBytesBudget> budget, RequestSender requests,
              WriterSender writer);

  // Handles one frame; false when reading must stop.
  bool handle_frame(std::string frame);

  // Shutdown: closes the reader's ends of the request queue and the writer channel.
  void close_channels();

  ConnectionMode mode() const { return mode_; }

 private:
  bool handle_request(sql::JsonTree message, std::optional<JsonTape> arguments,
                      std::uint64_t frame_bytes);
  bool admit(sql::JsonTree message, std::optional<JsonTape> arguments, std::uint64_t frame_bytes,
             ConnectionMode next, bool legacy_initialize);
  bool reply(const sql::JsonTree& response, RequestId id = {}, SharedEntry entry = nullptr,
             std::optional<OutcomeSender> outcome = std::nullopt);
  bool reply_error(sql::JsonTree id, std::int64_t code, std::string message);

  StdioServerConfig config_;
  std::shared_ptr<InFlightMap> in_flight_;
  StopFlag stop_;
  std::shared_ptr<PendingBytesBudget> budget_;
  RequestSender requests_;
  WriterSender writer_;
  ConnectionMode mode_ = ConnectionMode::Undecided;
};

}  // namespace keldorn::mcp

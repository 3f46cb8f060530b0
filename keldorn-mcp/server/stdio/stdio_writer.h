// The only way onto standard output while serving, shared by the reader and the worker,
// each writing its own replies on its own thread, so no reply waits for another thread
// to wake. One lock covers a frame's write and its request's bookkeeping (its in-flight
// id freed, a legacy initialize told whether its result went out): lines never
// interleave, go out in the order they were handed over, and a thread handing over a
// frame waits while a slow client holds the one before it. The first failed write stops
// the whole server; every later frame is refused unwritten.
#pragma once

#include <memory>
#include <mutex>

#include "keldorn-mcp/server/stdio/stdio_channels.h"

namespace keldorn::mcp {

class StdioWriter {
 public:
  StdioWriter(int output_fd, std::shared_ptr<InFlightMap> in_flight, StopFlag stop);

  // Writes the frame and settles its request. False when the frame did not go out: the
  // stop flag is then set and every request in flight cancelled, and a frame refused
  // after an earlier failure has its own request cancelled and removed.
  bool send(OutboundFrame frame);

 private:
  // Once a write failed: stops serving and cancels every call in flight; false.
  bool stopped();
  std::mutex mutex_;
  int output_fd_;
  std::shared_ptr<InFlightMap> in_flight_;
  StopFlag stop_;
  bool failed_ = false;
};

using SharedWriter = std::shared_ptr<StdioWriter>;

}  // namespace keldorn::mcp

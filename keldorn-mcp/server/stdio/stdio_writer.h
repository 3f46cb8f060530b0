// The only writer of standard output while serving, on a thread of its own. It takes the
// finished lines that the reader and the worker hand over, one slot at a time and in
// hand-over order, writes each with its line feed, flushed, and only then settles the
// request: its in-flight id is freed and a legacy initialize is told whether its result
// went out. It ends once every sender is gone and what they handed over is written, or
// at the first failed write, which stops the whole server: the stop flag is set, every
// request in flight cancelled, and the lines still in the channel go unwritten.
#pragma once

#include <memory>

#include "keldorn-mcp/server/stdio/stdio_channels.h"

namespace keldorn::mcp {

void stdio_writer(ChannelReceiver<OutboundFrame> frames, int output_fd,
                  std::shared_ptr<InFlightMap> in_flight, StopFlag stop);

}  // namespace keldorn::mcp

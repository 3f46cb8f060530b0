// The only writer of standard output while serving: each frame's bytes, one line feed,
// a flush, then the request's bookkeeping (its in-flight id freed, a legacy initialize
// told whether its result went out). A failed write stops the whole server.
#pragma once

#include <memory>

#include "keldorn-mcp/server/stdio/stdio_channels.h"

namespace keldorn::mcp {

void stdio_writer(ChannelReceiver<OutboundFrame> frames, int output_fd,
                  std::shared_ptr<InFlightMap> in_flight, StopFlag stop);

}  // namespace keldorn::mcp

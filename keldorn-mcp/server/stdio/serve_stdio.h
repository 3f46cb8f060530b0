// Serves MCP over a pair of byte streams (standard input and output) until input ends:
// the calling thread reads, one worker executes, one writer writes. When reading stops,
// every request in flight is cancelled, what is queued drains (a queued initialize
// still runs), every line already handed to the writer is written, and the threads are
// joined before this returns.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "keldorn-mcp/server/dispatch/server_state.h"
#include "keldorn-mcp/server/stdio/stdio_channels.h"
#include "keldorn-mcp/server/stdio/tool_rate_limiter.h"
#include "platform/stream.h"

namespace keldorn::mcp {

struct StdioStreams {
  int input_fd = platform::kStandardInput;
  int output_fd = platform::kStandardOutput;
};

// An error carries the message that ends serving ("stdio frame exceeds 10485760 bytes",
// "stdio worker panicked", ...); every other way reading stops is success.
std::expected<void, std::string> serve_stdio(std::shared_ptr<const ServerState> server,
                                             const std::string& region, StdioServerConfig config,
                                             StdioStreams streams = {},
                                             ToolRateLimiter::Clock clock = nullptr);

}  // namespace keldorn::mcp

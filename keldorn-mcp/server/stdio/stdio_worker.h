// The one thread that executes requests, in arrival order: a request cancelled while
// queued is dropped unanswered, tools/call spends a rate-limit token, everything else is
// dispatched, and a response whose request was cancelled while it ran is dropped. A
// response waits for the writer's slot, so a slow client slows the worker down instead
// of piling up responses. The engine's deferred upkeep (a sealed segment a recall left
// to store) runs after each request's answer was handed over, before the next is taken.
#pragma once

#include <memory>
#include <string>

#include "keldorn-mcp/server/dispatch/server_state.h"
#include "keldorn-mcp/server/stdio/stdio_channels.h"
#include "keldorn-mcp/server/stdio/tool_rate_limiter.h"

namespace keldorn::mcp {

struct WorkerSetup {
  ChannelReceiver<QueuedRequest> requests;
  WriterSender writer;
  std::string region;
  StdioServerConfig config;
  std::shared_ptr<InFlightMap> in_flight;
  StopFlag stop;
  std::shared_ptr<const ServerState> server;
  ToolRateLimiter::Clock clock;
};

void stdio_worker(WorkerSetup setup);

}  // namespace keldorn::mcp

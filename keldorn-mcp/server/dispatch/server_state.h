// What the server runs with, shared by the worker for the life of serving: the tools,
// the resource handlers, the hooks that reach the request-scoped stacks of the layers
// below, and the engine handed to every tool call.
#pragma once

#include <memory>
#include <vector>

#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"
#include "keldorn-mcp/server/dispatch/resource_handler.h"
#include "keldorn-mcp/server/tool/tool_registry.h"

namespace keldorn::mcp {

struct ServerState {
  std::shared_ptr<const ToolRegistry> registry;
  std::vector<std::unique_ptr<ResourceHandler>> resource_handlers;
  std::shared_ptr<RequestScopeHooks> scope_hooks;
  std::shared_ptr<mem::MemoryEngine> engine;
};

}  // namespace keldorn::mcp

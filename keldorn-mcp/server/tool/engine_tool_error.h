// How a memory-engine failure reaches the agent: refusals it can act on (a region or
// atom it names, a cycle, an idempotency conflict, a mismatch, a read or work limit, a
// cancellation, a region or atom in use) come back as a refused tool result with the
// error's own text; everything else is internal, its text for standard error only.
#pragma once

#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mem/records/memory_error.h"

namespace keldorn::mcp {

ToolError engine_tool_error(mem::MemoryError error);

}  // namespace keldorn::mcp

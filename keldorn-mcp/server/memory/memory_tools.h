// The fifteen memory tools in registry order: the seven reading tools, then the eight
// writing tools. The registry is built once, on first use, and then only read.
#pragma once

#include <memory>

#include "keldorn-mcp/server/tool/tool_registry.h"

namespace keldorn::mcp {

std::unique_ptr<Tool> make_mem_recall();
std::unique_ptr<Tool> make_mem_fetch();
std::unique_ptr<Tool> make_mem_get();
std::unique_ptr<Tool> make_mem_edges();
std::unique_ptr<Tool> make_mem_profile();
std::unique_ptr<Tool> make_mem_summarize();
std::unique_ptr<Tool> make_mem_verify();
std::unique_ptr<Tool> make_mem_remember();
std::unique_ptr<Tool> make_mem_remember_batch();
std::unique_ptr<Tool> make_mem_update();
std::unique_ptr<Tool> make_mem_link();
std::unique_ptr<Tool> make_mem_unlink();
std::unique_ptr<Tool> make_mem_evolve();
std::unique_ptr<Tool> make_mem_evict();
std::unique_ptr<Tool> make_mem_forget();

// The same registry on every call; safe against concurrent first use.
std::shared_ptr<const ToolRegistry> build_tool_registry();

}  // namespace keldorn::mcp

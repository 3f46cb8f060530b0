/*
 * Builds the tool registry from the make functions and hands out shared ownership of that one
 * object, held in a function-local static.
 */
#include "keldorn-mcp/server/memory/memory_tools.h"

namespace keldorn::mcp {

std::shared_ptr<const ToolRegistry> build_tool_registry() {
  static const std::shared_ptr<const ToolRegistry> registry = [] {
    // Filled by push_back because an initializer list would have to copy its elements, and a
    // unique_ptr cannot be copied. The registry then takes over the whole vector.
    std::vector<std::unique_ptr<Tool>> tools;
    tools.push_back(make_mem_recall());
    tools.push_back(make_mem_fetch());
    tools.push_back(make_mem_get());
    tools.push_back(make_mem_edges());
    tools.push_back(make_mem_profile());
    tools.push_back(make_mem_summarize());
    tools.push_back(make_mem_verify());
    tools.push_back(make_mem_remember());
    tools.push_back(make_mem_remember_batch());
    tools.push_back(make_mem_update());
    tools.push_back(make_mem_link());
    tools.push_back(make_mem_unlink());
    tools.push_back(make_mem_evolve());
    tools.push_back(make_mem_evict());
    tools.push_back(make_mem_forget());
    return std::make_shared<const ToolRegistry>(std::move(tools));
  }();
  return registry;
}

}  // namespace keldorn::mcp

// What the eight writing tools share: their results carry no resource links, so the
// server answers each with the result object alone.
#pragma once

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

class WritingTool : public Tool {
 public:
  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const final {
    return {};
  }
};

}  // namespace keldorn::mcp

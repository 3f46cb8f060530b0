// What the eight writing tools share: their results carry no resource links, and a call
// whose engine operation is missing from the build is refused naming the owner.
#pragma once

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

class WritingTool : public Tool {
 public:
  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const final {
    return {};
  }

 protected:
  // The refusal of a call whose writes the memory engine does not offer in this build.
  std::expected<JsonTree, ToolError> writes_unavailable() const;
};

}  // namespace keldorn::mcp

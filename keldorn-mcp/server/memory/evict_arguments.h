// The argument record of mem_evict: a "policy" tag naming one of six variants and that
// variant's own fields, read in two passes so a field is never judged before its tag;
// then the one value test of the chosen variant. The tag's found values are described
// plainly ("number"), the fields' typed ("integer `5`"). The record becomes the
// engine's eviction policy unchanged; purge_region keeps its confirmation for the gate.
#pragma once

#include <string>

#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mem/writes/evict.h"

namespace keldorn::mcp {

struct EvictArgs {
  mem::EvictPolicy policy;
  // Set for purge_region only.
  std::string confirm_region;
};

ArgumentResult<EvictArgs> read_evict_args(const JsonTree& arguments);

std::expected<void, ToolError> validate_evict_args(const EvictArgs& args);

}  // namespace keldorn::mcp

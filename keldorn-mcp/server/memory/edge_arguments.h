// The argument record of the two tools that name one edge: src, dst and kind, and for
// mem_link also weight and evidence, read with the shared messages; then the checks
// both run in one order (positive ids, for a link a finite weight, a known kind).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mem/records/edge_kind.h"

namespace keldorn::mcp {

enum class EdgeFields { Unlink, Link };

struct EdgeArgs {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  mem::EdgeKind kind = mem::EdgeKind::Causes;
  float weight = 1.0f;
  std::optional<JsonTree> evidence;
};

// InvalidArguments with the first failing member's or check's message.
std::expected<EdgeArgs, ToolError> read_edge_arguments(const JsonTree& arguments,
                                                       EdgeFields fields);

}  // namespace keldorn::mcp

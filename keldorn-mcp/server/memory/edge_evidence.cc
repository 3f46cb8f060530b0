/*
 * Charges the evidence of a list of edges against the response budget, and clears the whole list's
 * evidence if one charge fails.
 */
#include "keldorn-mcp/server/memory/edge_evidence.h"

#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/wipe.h"

namespace keldorn::mcp {

std::expected<void, ToolError> charge_edge_evidence(std::vector<mem::EdgeRecord>& edges) {
  for (const mem::EdgeRecord& edge : edges) {
    // An edge without evidence is charged too, as a null pointer.
    auto charged = mem::charge_read_json(mem::ReadBudgetKind::Response,
                                         edge.evidence ? &*edge.evidence : nullptr);
    if (!charged) {
      // Starts again from the first edge, so evidence already charged is wiped along with the
      // rest.
      for (mem::EdgeRecord& kept : edges) {
        if (kept.evidence) mem::wipe_json(*kept.evidence);
      }
      return std::unexpected(engine_tool_error(std::move(charged.error())));
    }
  }
  return {};
}

}  // namespace keldorn::mcp

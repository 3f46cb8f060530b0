// The charge of listed edges' evidence to the request's response budget, edge by edge
// in order, before any of it is returned; when a charge is refused, every edge's
// evidence is wiped before the edges are released. Shared by mem_edges and mem_profile.
#pragma once

#include <vector>

#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mem/reads/edge_listing.h"

namespace keldorn::mcp {

std::expected<void, ToolError> charge_edge_evidence(std::vector<mem::EdgeRecord>& edges);

}  // namespace keldorn::mcp

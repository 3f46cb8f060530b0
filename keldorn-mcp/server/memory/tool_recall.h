// Recall as the tools run it: the request's flag tested first, the engine's recall with
// its default controls, then every hit charged, in order, to the request's response
// budget (its kind, text and payload), as every listing of atoms is charged; the first
// refused charge ends the call and the hits are wiped as they are released. Runs on the
// worker thread inside one request.
#pragma once

#include <string>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/recall_request.h"

namespace keldorn::mcp {

mem::MemoryResult<std::vector<mem::ProtectedHit>> recall_for_tool(mem::MemoryEngine& engine,
                                                                  const std::string& region,
                                                                  mem::RecallRequest request);

// Each hit's kind, text and payload charged, in order, to the request's response budget;
// the first refused charge's error.
mem::MemoryResult<void> charge_to_response(const std::vector<mem::ProtectedHit>& hits);

// The ids of the hits, in hit order.
std::vector<std::int64_t> hit_ids(const std::vector<mem::ProtectedHit>& hits);

// The hits' atom objects, in hit order.
sql::JsonTree hits_json(const std::vector<mem::ProtectedHit>& hits);

}  // namespace keldorn::mcp

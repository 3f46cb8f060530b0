// The atom object every reading tool and the atom resource hand out: twelve members,
// floats through the one f32 conversion (null when not finite), absent relevance,
// distance, graph depth and expiry as null, the payload copied unchanged. Rendering
// reads nothing and charges nothing: the read that produced the atom has charged it.
#pragma once

#include <span>

#include "keldorn-mem/engine/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

sql::JsonTree atom_json(const mem::RecallHit& atom);
sql::JsonTree atom_json_list(std::span<const mem::RecallHit> atoms);

}  // namespace keldorn::mcp

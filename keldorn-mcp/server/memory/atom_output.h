// The atom and edge objects the reading tools and the atom resource hand out. An atom
// has twelve members, an edge five; floats go through the one f32 conversion (null
// when not finite), absent values are null, payloads and evidence are copied unchanged.
// Rendering reads nothing and charges nothing: what produced the values has charged them.
#pragma once

#include <span>

#include "keldorn-mem/reads/edge_listing.h"
#include "keldorn-mem/reads/verify.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

sql::JsonTree atom_json(const mem::RecallHit& atom);
sql::JsonTree atom_json_list(std::span<const mem::RecallHit> atoms);
sql::JsonTree edge_json_list(std::span<const mem::EdgeRecord> edges);
// {"aadBound", "atomId", "keyGen", "keySlot", "verdict"}; absent slot and generation null.
sql::JsonTree attestation_json(const mem::AtomAttestation& attestation);

}  // namespace keldorn::mcp

// Link and unlink: one directed, typed edge between two live atoms of a region written
// or removed in one write transaction on a connection of its own, under the engine's
// session and write locks from before "BEGIN" until the connection closes. A link
// refuses a self-edge of any kind and, for supersedes and depends_on, an edge that
// closes a cycle of its kind; linking or unlinking similar_to also drops the pair's
// similarity record, so the edge no longer belongs to the similarity policy.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/edge_kind.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

// Creates the edge or replaces its weight and evidence (null `evidence` stores none).
MemoryResult<void> link_atoms(MemoryEngine& engine, std::string_view region_name, std::int64_t src,
                              std::int64_t dst, EdgeKind kind, float weight,
                              const sql::JsonTree* evidence);

// True when the edge existed and was removed.
MemoryResult<bool> unlink_atoms(MemoryEngine& engine, std::string_view region_name,
                                std::int64_t src, std::int64_t dst, EdgeKind kind);

}  // namespace keldorn::mem

// The one statement that writes an edge of the memory graph: an upsert keyed by (src,
// dst, kind) that replaces an existing edge's weight and evidence, and its guarded form
// for similar_to edges. Both run inside the caller's transaction on the caller's
// connection and never begin or end one.
#pragma once

#include <cstdint>

#include "keldorn-mem/records/edge_kind.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

MemoryResult<void> upsert_edge(sql::Connection& conn, std::int64_t src, std::int64_t dst,
                               EdgeKind kind, float weight, const sql::JsonTree* evidence);
// Refuses a non-finite weight, then an edge from an atom to itself.
MemoryResult<void> upsert_similarity_edge(sql::Connection& conn, std::int64_t src, std::int64_t dst,
                                          float weight, const sql::JsonTree* evidence);

}  // namespace keldorn::mem

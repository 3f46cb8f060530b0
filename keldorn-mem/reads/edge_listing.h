// The typed edges of one region: every memory_edges row whose two endpoints are live
// atoms of the region (and, in an encrypted region, still hold live atom keys),
// filtered by endpoints and kind, in (src_id, dst_id, kind text) order after an
// optional cursor, at most `limit` of them, read in keyset pages. The provenance of
// recalled atoms is the same listing of their derived_from edges, capped at 10001 pairs.
// Each call opens its own region stage (span form for an encrypted region, pinned form
// for a plaintext one) and reads only; the flag is read at every page and row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/reads/edge_listing_query.h"
#include "keldorn-mem/records/edge_kind.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

struct EdgeRecord {
  std::int64_t src_id = 0;
  std::int64_t dst_id = 0;
  EdgeKind kind = EdgeKind::Causes;
  float weight = 0.0f;
  std::optional<sql::JsonTree> evidence;
};

inline constexpr std::uint64_t kProvenanceLimit = 10001;

MemoryResult<std::vector<EdgeRecord>> list_edges(MemoryEngine& engine, std::string_view region_name,
                                                 const EdgeQuery& query);

// The derived_from edges leaving `atom_ids`, as (src_id, dst_id) pairs.
MemoryResult<std::vector<std::pair<std::int64_t, std::int64_t>>> recall_graph_edges(
    MemoryEngine& engine, std::string_view region_name, std::span<const std::int64_t> atom_ids);

}  // namespace keldorn::mem

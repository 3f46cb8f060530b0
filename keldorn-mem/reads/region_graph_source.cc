/*
 * Answers the graph walk with statements on a borrowed connection, which must outlive the source.
 * One stored now serves every liveness check, so the expiry time compared against does not move
 * during a walk. Edges are returned without regard to kind or liveness, which the walk tests
 * itself.
 */
#include "keldorn-mem/reads/region_graph_source.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

// Bounds the ids handed to one liveness check: 10000 ids go out as 4096, 4096 and 1808.
constexpr std::size_t kIdsPerStatement = 4096;

}  // namespace

RegionGraphSource::RegionGraphSource(sql::Connection& connection, const Region& region,
                                     AtomLiveness liveness)
    : connection_(connection),
      atoms_table_(region.atoms_table),
      region_id_(region.region_id),
      liveness_(liveness),
      now_(now_micros()) {}

MemoryResult<std::vector<std::int64_t>> RegionGraphSource::live_atoms(
    std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> live;
  for (std::size_t begin = 0; begin < ids.size(); begin += kIdsPerStatement) {
    const auto chunk = ids.subspan(begin, std::min(kIdsPerStatement, ids.size() - begin));
    ASSIGN_OR_RETURN(
        auto found, liveness_.live_atoms_among(connection_, atoms_table_, region_id_, chunk, now_));
    live.insert(live.end(), found.begin(), found.end());
  }
  // The walk cuts this list at its atom limit, so ascending order decides which atoms are kept.
  std::sort(live.begin(), live.end());
  return live;
}

MemoryResult<std::vector<GraphEdge>> RegionGraphSource::edges_from(std::int64_t src,
                                                                   std::uint64_t limit) {
  // Without an ORDER BY, a reached limit leaves an arbitrary subset. The walk asks for one row
  // more than its budget and fails if it gets it, so it never follows a cut list.
  const std::string text = fmt::format(
      "SELECT dst_id, kind, weight FROM memory_edges WHERE src_id = $1 LIMIT {}", limit);
  const sql::Value params[] = {sql::Value::integer(src)};
  auto rows = connection_.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<GraphEdge> edges;
  edges.reserve(rows->rows.size());
  for (const sql::Row& row : rows->rows) {
    ASSIGN_OR_RETURN(auto dst, expect_integer(row[0]));
    GraphEdge edge;
    edge.dst = dst;
    if (row[1].tag() == sql::ValueTag::Text) edge.kind = std::string(row[1].as_text());
    edges.push_back(std::move(edge));
  }
  return edges;
}

}  // namespace keldorn::mem

/*
 * Loads the 'supersedes' edges of memory_edges as (target, source) pairs, shares the list between
 * calls while the table's identity stays the same, and works out which targets are superseded. A
 * caller gets the list from kept_supersede_edges, picks the edges of its targets, judges the
 * sources that unjudged_sources returns, and passes the verdicts to superseded_targets. Lookups
 * are binary searches, so by_target must stay sorted.
 */
#include "keldorn-mem/engine/supersede_edges.h"

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

std::span<const SupersedeEdge> SupersedeEdges::into(std::int64_t target) const {
  // INT64_MIN makes the smallest possible pair for the target, so the search lands on its first
  // edge. With (3,9), (5,1), (5,8), (7,2) and target 5, the result is (5,1) and (5,8).
  auto first =
      std::lower_bound(by_target.begin(), by_target.end(), SupersedeEdge{target, INT64_MIN});
  auto last = first;
  while (last != by_target.end() && last->first == target) ++last;
  // Points into by_target, so it is valid only while this object lives unchanged; a target without
  // edges gives an empty span.
  return {first, last};
}

// Edges follow the order of targets, and a target listed twice yields its edges twice.
std::vector<SupersedeEdge> SupersedeEdges::into_any(std::span<const std::int64_t> targets) const {
  std::vector<SupersedeEdge> out;
  if (by_target.empty()) return out;
  for (std::int64_t target : targets) {
    for (const SupersedeEdge& edge : into(target)) out.push_back(edge);
  }
  return out;
}

MemoryResult<SupersedeEdges> read_supersede_edges(sql::Connection& conn,
                                                  const AtomsTableIdentity& edges_table,
                                                  const std::function<bool(std::int64_t)>& keep) {
  SupersedeEdges edges;
  edges.edges_table = edges_table;
  auto rows = conn.query("SELECT src_id, dst_id FROM memory_edges WHERE kind = 'supersedes'", {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  for (const sql::Row& row : rows->rows) {
    ASSIGN_OR_RETURN(auto src, expect_integer(row[0]));
    ASSIGN_OR_RETURN(auto dst, expect_integer(row[1]));
    // The pair is stored target first, the reverse of the selected columns, and keep is asked
    // about the target only.
    if (keep(dst)) edges.by_target.emplace_back(dst, src);
  }
  std::sort(edges.by_target.begin(), edges.by_target.end());
  return edges;
}

MemoryResult<std::shared_ptr<const SupersedeEdges>> kept_supersede_edges(Database& db,
                                                                         sql::Connection& conn,
                                                                         SupersedeEdgesSlot& slot) {
  // Taken before the rows are read: if the identity changes meanwhile, the list carries the
  // earlier stamp and the next call reads again.
  ASSIGN_OR_RETURN(auto stamp, require_atoms_table(db, "memory_edges"));
  if (auto kept = slot.edges.load(); kept && kept->edges_table == stamp) return kept;
  // Accepts every target, so the kept list can serve later calls whatever targets they ask for.
  ASSIGN_OR_RETURN(auto read, read_supersede_edges(conn, stamp, [](std::int64_t) { return true; }));
  auto edges = std::make_shared<const SupersedeEdges>(std::move(read));
  slot.edges.store(edges);
  slot.kept_share.store(1.0);
  return edges;
}

// A source judged false still counts as judged. Edges (5,1), (5,8), (7,1) with 8 judged give just
// 1, once.
std::vector<std::int64_t> unjudged_sources(std::span<const SupersedeEdge> edges,
                                           const JudgedSources& judged) {
  std::vector<std::int64_t> sources;
  sources.reserve(edges.size());
  for (const auto& [dst, src] : edges) {
    if (!judged.contains(src)) sources.push_back(src);
  }
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

std::unordered_set<std::int64_t> superseded_targets(std::span<const SupersedeEdge> edges,
                                                    const JudgedSources& judged) {
  std::unordered_set<std::int64_t> superseded;
  for (const auto& [dst, src] : edges) {
    // One source judged true is enough, whatever the target's other sources say. A source with no
    // verdict counts as not superseding, so the unjudged ones must be judged first.
    if (auto found = judged.find(src); found != judged.end() && found->second) {
      superseded.insert(dst);
    }
  }
  return superseded;
}

}  // namespace keldorn::mem

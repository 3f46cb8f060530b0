// The bounded breadth-first walk along memory_edges behind graph expansion and the link
// tool's cycle check. Seeds are the ranked hits; each hop follows the outgoing edges of
// the atoms reached at the hop before, and an atom reached for the first time records
// that hop. Only live atoms of the region are walked (the source decides liveness, key
// included). At most 100000 edge rows are read per walk; past the atom limit an
// expansion keeps the first atoms in hop-then-id order and stops, while the cycle check
// fails. The walk owns no connection and takes no lock: it runs inside its caller's
// region stage, and the flag is only read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

inline constexpr std::uint64_t kGraphEdgeLimit = 100000;
inline constexpr std::uint64_t kGraphAtomLimitMax = 100000;

// One row of the edge statement, decoded by the source.
struct GraphEdge {
  std::int64_t dst = 0;
  std::optional<std::string> kind;  // absent when the stored kind is not a text
};

// What the walk asks of the region. Requirements of a `Source`:
//   using Error = ...;
//   expected<vector<int64_t>, Error> live_atoms(span<const int64_t> ascending_unique_ids);
//     the live ones, ascending;
//   expected<vector<GraphEdge>, Error> edges_from(int64_t src, uint64_t limit);
//   Error interrupted(); Error work_limit(string_view name, uint64_t limit);
//   Error link_cycle(int64_t src, int64_t dst); Error message(string text).

struct WalkBudget {
  std::uint64_t edges_inspected = 0;
  std::uint64_t edge_limit = kGraphEdgeLimit;
  std::uint64_t atoms_admitted = 0;
  std::uint64_t atom_limit = 0;
};

// One reached atom and the hop at which it was first reached.
struct ReachedAtom {
  std::int64_t id = 0;
  std::uint64_t hop = 0;
  friend bool operator==(const ReachedAtom&, const ReachedAtom&) = default;
};

namespace graph_walk_detail {

template <class Source>
using Result = std::expected<std::vector<std::int64_t>, typename Source::Error>;

inline std::vector<std::int64_t> ascending_unique(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

inline bool kind_followed(const GraphEdge& edge, std::span<const std::string_view> kinds) {
  if (kinds.empty()) return true;
  if (!edge.kind) return false;
  return std::find(kinds.begin(), kinds.end(), std::string_view(*edge.kind)) != kinds.end();
}

// One hop: the live atoms newly reached from the frontier, ascending, admitted against
// the atom limit. `truncated` tells that the limit cut the hop short.
template <class Source>
Result<Source> walk_hop(Source& source, std::span<const std::int64_t> frontier,
                        const std::unordered_set<std::int64_t>& visited,
                        std::span<const std::string_view> kinds, WalkBudget& budget,
                        bool& truncated, CancelFlag flag) {
  auto live_sources = source.live_atoms(ascending_unique({frontier.begin(), frontier.end()}));
  if (!live_sources) return std::unexpected(std::move(live_sources.error()));
  std::unordered_set<std::int64_t> live(live_sources->begin(), live_sources->end());
  std::vector<std::int64_t> reached;
  for (std::int64_t src : frontier) {
    if (cancel_requested(flag)) return std::unexpected(source.interrupted());
    if (!live.contains(src)) continue;
    const std::uint64_t remaining =
        budget.edges_inspected < budget.edge_limit ? budget.edge_limit - budget.edges_inspected : 0;
    const std::uint64_t fetch =
        remaining == std::numeric_limits<std::uint64_t>::max() ? remaining : remaining + 1;
    auto edges = source.edges_from(src, fetch);
    if (!edges) return std::unexpected(std::move(edges.error()));
    // One row more than the budget holds shows the overflow without reading the rest.
    if (edges->size() > remaining) {
      return std::unexpected(source.work_limit("graph edge inspection", budget.edge_limit));
    }
    budget.edges_inspected += edges->size();
    for (const GraphEdge& edge : *edges) {
      if (cancel_requested(flag)) return std::unexpected(source.interrupted());
      if (visited.contains(edge.dst) || !kind_followed(edge, kinds)) continue;
      reached.push_back(edge.dst);
    }
  }
  auto live_reached = source.live_atoms(ascending_unique(std::move(reached)));
  if (!live_reached) return std::unexpected(std::move(live_reached.error()));
  const std::uint64_t room = budget.atom_limit - budget.atoms_admitted;
  if (live_reached->size() > room) {
    live_reached->resize(room);
    truncated = true;
  }
  budget.atoms_admitted += live_reached->size();
  return live_reached;
}

}  // namespace graph_walk_detail

// The atoms reached from the seeds within `depth` hops, in hop-then-id order; seeds are
// never among them. A limit above 100000 is refused before anything is read.
template <class Source>
std::expected<std::vector<ReachedAtom>, typename Source::Error> expand_graph(
    Source& source, std::span<const std::int64_t> seeds, std::span<const std::string_view> kinds,
    std::uint64_t depth, std::uint64_t limit, CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(source.interrupted());
  if (limit > kGraphAtomLimitMax) {
    return std::unexpected(source.work_limit("graph expansion", kGraphAtomLimitMax));
  }
  std::vector<ReachedAtom> reached;
  if (depth == 0 || seeds.empty()) return reached;
  auto frontier =
      source.live_atoms(graph_walk_detail::ascending_unique({seeds.begin(), seeds.end()}));
  if (!frontier) return std::unexpected(std::move(frontier.error()));
  // A seed that is not live still counts as visited: no edge brings it back.
  std::unordered_set<std::int64_t> visited(seeds.begin(), seeds.end());
  WalkBudget budget;
  budget.atom_limit = limit;
  bool truncated = false;
  for (std::uint64_t hop = 1; hop <= depth && !frontier->empty() && !truncated; ++hop) {
    if (cancel_requested(flag)) return std::unexpected(source.interrupted());
    auto next =
        graph_walk_detail::walk_hop(source, *frontier, visited, kinds, budget, truncated, flag);
    if (!next) return std::unexpected(std::move(next.error()));
    for (std::int64_t id : *next) {
      visited.insert(id);
      reached.push_back({id, hop});
    }
    frontier = std::move(next);
  }
  if (cancel_requested(flag)) return std::unexpected(source.interrupted());
  return reached;
}

// Whether storing src → dst of `kind` would close a cycle of that kind: fails with the
// source's link-cycle error when it would (always for src == dst). Only supersedes and
// depends_on are checked; the caller passes `checked` accordingly.
template <class Source>
std::expected<void, typename Source::Error> check_link_cycle(Source& source, std::int64_t src,
                                                             std::int64_t dst,
                                                             std::string_view kind, bool checked,
                                                             CancelFlag flag) {
  if (src == dst) return std::unexpected(source.link_cycle(src, dst));
  if (!checked) return {};
  std::vector<std::int64_t> frontier = {dst};
  std::unordered_set<std::int64_t> visited = {dst};
  WalkBudget budget;
  budget.atom_limit = kGraphAtomLimitMax;
  const std::string_view kinds[] = {kind};
  while (!frontier.empty()) {
    if (cancel_requested(flag)) return std::unexpected(source.interrupted());
    bool truncated = false;
    auto next =
        graph_walk_detail::walk_hop(source, frontier, visited, kinds, budget, truncated, flag);
    if (!next) return std::unexpected(std::move(next.error()));
    if (truncated) {
      return std::unexpected(source.message("region cycle check exceeds the engine limit " +
                                            std::to_string(kGraphAtomLimitMax)));
    }
    for (std::int64_t id : *next) {
      if (id == src) return std::unexpected(source.link_cycle(src, dst));
      visited.insert(id);
    }
    frontier = std::move(*next);
  }
  return {};
}

}  // namespace keldorn::mem

/*
 * Tests the graph walk on a small in-memory graph instead of a database. expand_graph and
 * check_link_cycle take their reads and their errors from the graph object passed in, so FakeGraph
 * supplies both and makes every error a plain string. The expansion tests cover order, live atoms,
 * kinds and the limits on work; the last one covers links that would close a cycle.
 */
#include "keldorn-mem/reads/graph_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace keldorn::mem {
namespace {

// An in-memory region: live atoms and edges (src → dst, kind), errors as their texts.
struct FakeGraph {
  using Error = std::string;

  // Kept apart from the edges, so an edge can point at an atom that is not live.
  std::set<std::int64_t> live;
  std::map<std::int64_t, std::vector<GraphEdge>> edges;
  // Counts the edge reads, which lets a test show that none took place.
  int edge_statements = 0;

  // Makes both ends live. Tests that need a dead destination or an edge without a kind write to
  // edges directly.
  void link(std::int64_t src, std::int64_t dst, std::string kind = "causes") {
    live.insert(src);
    live.insert(dst);
    edges[src].push_back({dst, std::move(kind)});
  }

  std::expected<std::vector<std::int64_t>, Error> live_atoms(std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> out;
    for (std::int64_t id : ids) {
      if (live.contains(id)) out.push_back(id);
    }
    return out;
  }
  std::expected<std::vector<GraphEdge>, Error> edges_from(std::int64_t src, std::uint64_t limit) {
    ++edge_statements;
    // A source without edges gets an empty list here, so asking for it is not an error.
    std::vector<GraphEdge> out = edges[src];
    if (out.size() > limit) out.resize(limit);
    return out;
  }
  Error interrupted() { return "interrupted"; }
  Error work_limit(std::string_view name, std::uint64_t limit) {
    return std::string(name) + " exceeds the work limit of " + std::to_string(limit);
  }
  Error link_cycle(std::int64_t src, std::int64_t dst) {
    return "link " + std::to_string(src) + "->" + std::to_string(dst) + " would create a cycle";
  }
  Error message(std::string text) { return text; }
};

std::vector<ReachedAtom> expand(FakeGraph& graph, std::vector<std::int64_t> seeds,
                                std::uint64_t depth, std::uint64_t limit = 100,
                                std::vector<std::string_view> kinds = {}) {
  // An empty kinds list follows every edge, including one that has no kind.
  auto reached = expand_graph(graph, seeds, kinds, depth, limit, nullptr);
  EXPECT_TRUE(reached.has_value()) << reached.error();
  return reached.value_or(std::vector<ReachedAtom>{});
}

std::string expand_error(FakeGraph& graph, std::vector<std::int64_t> seeds, std::uint64_t depth,
                         std::uint64_t limit) {
  auto reached = expand_graph(graph, seeds, {}, depth, limit, nullptr);
  EXPECT_FALSE(reached.has_value());
  return reached ? "" : reached.error();
}

TEST(ExpandGraph, HopThenIdOrderWithShortestHops) {
  FakeGraph g;
  g.link(1, 9);
  g.link(1, 5);
  g.link(9, 4);
  g.link(5, 9);  // 9 is already reached at hop 1
  // Atoms 5 and 9 are one hop away and sort by id although 9 was linked first. Atom 4 comes last
  // because it is two hops away, despite its smaller id.
  EXPECT_EQ(expand(g, {1}, 3), (std::vector<ReachedAtom>{{5, 1}, {9, 1}, {4, 2}}));
  EXPECT_EQ(expand(g, {1}, 1), (std::vector<ReachedAtom>{{5, 1}, {9, 1}}));
}

TEST(ExpandGraph, DepthZeroReadsNothingButTheLimitIsStillChecked) {
  FakeGraph g;
  g.link(1, 2);
  EXPECT_TRUE(expand(g, {1}, 0).empty());
  EXPECT_EQ(g.edge_statements, 0);
  // The limit is checked before the depth matters: 100001 is refused even at depth 0, while 100000
  // is accepted below.
  EXPECT_EQ(expand_error(g, {1}, 0, 100001), "graph expansion exceeds the work limit of 100000");
  EXPECT_EQ(expand(g, {1}, 1, 100000).size(), 1u);
}

TEST(ExpandGraph, SeedsStayVisitedEvenWhenNotLive) {
  FakeGraph g;
  g.link(1, 2);
  g.link(1, 3);
  g.live.erase(2);  // an expired seed
  // Atom 2 is a seed, so the edge 1->2 does not report it, and being expired does not change that.
  EXPECT_EQ(expand(g, {1, 2}, 2), (std::vector<ReachedAtom>{{3, 1}}));
  // Two seeds pointing at 7 give it once.
  g.link(1, 7);
  g.link(3, 7);
  // Atom 3 is now a seed as well, so 1->3 is not reported either; only 7 is left.
  EXPECT_EQ(expand(g, {1, 3}, 1), (std::vector<ReachedAtom>{{7, 1}}));
}

TEST(ExpandGraph, FollowsOnlyTheAskedKindsAndLiveDestinations) {
  FakeGraph g;
  g.link(1, 2, "supersedes");
  g.link(1, 3, "derived_from");
  g.edges[1].push_back({4, std::nullopt});  // a kind that is not a text
  g.edges[1].push_back({8, "supersedes"});  // 8 is not live
  // Atom 3 has the wrong kind, the edge to 4 has none, and 8 has the right kind but is not live.
  EXPECT_EQ(expand(g, {1}, 1, 100, {"supersedes"}), (std::vector<ReachedAtom>{{2, 1}}));
  g.live.insert(4);
  EXPECT_EQ(expand(g, {1}, 1), (std::vector<ReachedAtom>{{2, 1}, {3, 1}, {4, 1}}));
}

TEST(ExpandGraph, TheLimitKeepsTheFirstAtomsInHopThenIdOrderAndStops) {
  FakeGraph g;
  for (std::int64_t dst = 201; dst > 100; --dst) g.link(1, dst);  // 101 neighbours
  g.link(101, 5000);
  auto kept = expand(g, {1}, 3, 100);
  // Of the neighbours 101 to 201, the limit drops 201, the largest id, although it was linked
  // first. The page is full at hop 1, so 5000 is not reached.
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), (ReachedAtom{101, 1}));
  EXPECT_EQ(kept.back(), (ReachedAtom{200, 1}));
  // Exactly the limit: all of them, the second hop included.
  g.live.erase(201);
  auto all = expand(g, {1}, 3, 101);
  // With 201 gone, 100 neighbours at hop 1 and atom 5000 at hop 2 make exactly 101.
  ASSERT_EQ(all.size(), 101u);
  EXPECT_EQ(all.back(), (ReachedAtom{5000, 2}));
}

TEST(ExpandGraph, ReadsAtMostTheEdgeBudget) {
  FakeGraph g;
  // None of these destinations is live, so nothing is reached, yet each edge read still counts
  // against the budget.
  for (std::int64_t dst = 0; dst < 100000; ++dst) g.edges[1].push_back({dst + 10, "causes"});
  g.live.insert(1);
  g.live.insert(2);
  g.live.insert(3);
  // Source 1 uses up the budget exactly; 2 has no edges; 3 has one more.
  auto reached = expand_graph(g, std::vector<std::int64_t>{1, 2}, {}, 1, 100, nullptr);
  EXPECT_TRUE(reached.has_value());
  g.edges[3].push_back({4, "causes"});
  // Reading exactly 100000 edges passes, as the call with sources 1 and 2 shows. The single edge
  // of source 3 is the one too many.
  EXPECT_EQ(expand_error(g, {1, 2, 3}, 1, 100),
            "graph edge inspection exceeds the work limit of 100000");
}

TEST(ExpandGraph, ASetFlagInterrupts) {
  FakeGraph g;
  g.link(1, 2);
  buffer::CancelFlag flag{1};
  auto reached = expand_graph(g, std::vector<std::int64_t>{1}, {}, 1, 100, &flag);
  ASSERT_FALSE(reached.has_value());
  EXPECT_EQ(reached.error(), "interrupted");
}

TEST(LinkCycleCheck, RefusesEdgesThatCloseACycleOfTheirKind) {
  FakeGraph g;
  const std::int64_t a = 1, b = 2, c = 3;
  g.link(a, b, "depends_on");
  g.link(b, c, "depends_on");
  // 1->2->3 already exists as depends_on, so 3->1 would close the loop. The same link as
  // supersedes passes, since edges of another kind do not count.
  auto cycle = check_link_cycle(g, c, a, "depends_on", true, nullptr);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error(), "link 3->1 would create a cycle");
  EXPECT_TRUE(check_link_cycle(g, c, a, "supersedes", true, nullptr).has_value());
  EXPECT_TRUE(check_link_cycle(g, c, a, "causes", false, nullptr).has_value());
  // A link from an atom to itself is refused even with the fifth argument false, where the link
  // 3->1 was let through.
  auto self = check_link_cycle(g, a, a, "causes", false, nullptr);
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error(), "link 1->1 would create a cycle");
}

}  // namespace
}  // namespace keldorn::mem

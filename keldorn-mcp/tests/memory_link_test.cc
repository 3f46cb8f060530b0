// mem_link and mem_unlink on both region kinds: edges created and replaced, self-links
// and cycles of supersedes and depends_on refused, liveness checked first, and one exact
// edge removed with its similarity record.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// The tests drive mem_link and mem_unlink through small helpers that build the JSON arguments,
// then check the outcome by two routes: edges_from() asks mem_edges, and similarity_rows() counts
// rows in the database itself. The second route is needed because a similar_to edge has a
// companion row in memory_similarity_edges, which the tests follow separately. Each test stores
// its own atoms first, as both tools refuse an endpoint that is not live.
class MemLinkTest : public MemoryFixture {
 protected:
  // `extra` is spliced in just before the closing brace, so it must be empty or begin with a
  // comma: src 1, dst 2, "causes" and `,"weight":2` give
  // {"src":1,"dst":2,"kind":"causes","weight":2}. Nothing is escaped, so `kind` must be plain
  // text.
  std::expected<JsonTree, ToolError> link_call(std::int64_t src, std::int64_t dst,
                                               std::string_view kind, std::string extra = "") {
    return call("mem_link", R"({"src":)" + std::to_string(src) + R"(,"dst":)" +
                                std::to_string(dst) + R"(,"kind":")" + std::string(kind) + "\"" +
                                extra + "}");
  }
  std::expected<JsonTree, ToolError> unlink_call(std::int64_t src, std::int64_t dst,
                                                 std::string_view kind) {
    return call("mem_unlink", R"({"src":)" + std::to_string(src) + R"(,"dst":)" +
                                  std::to_string(dst) + R"(,"kind":")" + std::string(kind) + "\"}");
  }
  std::string edges_from(std::int64_t src) {
    auto got = call("mem_edges", R"({"src":)" + std::to_string(src) + "}");
    // The message after << is evaluated only when the check fails, so error() is not touched on
    // success. On failure the test goes on with "", which differs from the "[]" of an atom without
    // edges.
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return got ? compact(*got->find("edges")) : "";
  }
  std::int64_t similarity_rows(std::int64_t src, std::int64_t dst) {
    auto conn = connect();
    auto rows = conn->query("SELECT count(*) FROM memory_similarity_edges WHERE src_id = " +
                                std::to_string(src) + " AND dst_id = " + std::to_string(dst),
                            {});
    EXPECT_TRUE(rows.has_value());
    // -1 cannot be a count, so a failed query never passes for zero rows.
    return rows ? rows->rows[0][0].as_integer() : -1;
  }
};

TEST_P(MemLinkTest, LinksAndReplacesOneEdge) {
  std::vector<std::int64_t> ids = remember({atom("a"), atom("b")});
  auto linked = link_call(ids[0], ids[1], "causes", R"(,"weight":-2.5,"evidence":"why")");
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  EXPECT_EQ(compact(*linked), R"({"status":"linked"})");
  EXPECT_NE(edges_from(ids[0]).find(R"("evidence":"why")"), std::string::npos);
  EXPECT_NE(edges_from(ids[0]).find(R"("weight":-2.5)"), std::string::npos);
  // Linking the same pair and kind again without weight or evidence puts both back to their
  // defaults, 1.0 and null. The earlier -2.5 and "why" are not merged in.
  ASSERT_TRUE(link_call(ids[0], ids[1], "causes").has_value());
  const std::string edges = edges_from(ids[0]);
  EXPECT_NE(edges.find(R"("evidence":null)"), std::string::npos) << edges;
  EXPECT_NE(edges.find(R"("weight":1.0)"), std::string::npos) << edges;
}

TEST_P(MemLinkTest, RefusesSelfLinksCyclesAndDeadEndpoints) {
  std::vector<std::int64_t> ids = remember({atom("one"), atom("two"), atom("three")});
  const std::int64_t one = ids[0], two = ids[1], three = ids[2];
  auto cycle_text = [](std::int64_t src, std::int64_t dst) {
    return "link " + std::to_string(src) + "->" + std::to_string(dst) + " would create a cycle";
  };
  // A self-link is refused for "causes" as well, a kind that may otherwise close a loop, as the
  // end of this test shows.
  for (const char* kind : {"causes", "similar_to"}) {
    auto self = link_call(one, one, kind);
    ASSERT_FALSE(self.has_value());
    EXPECT_EQ(self.error().message, cycle_text(one, one));
  }
  // 999 to 999 is both dead and a self-link; the liveness message shows which check comes first.
  // With two dead endpoints, the source is the one named.
  auto dead_self = link_call(999, 999, "causes");
  ASSERT_FALSE(dead_self.has_value());
  EXPECT_EQ(dead_self.error().message, "atom 999 is not live in region 'notes'");
  auto dead_both = link_call(998, 999, "causes");
  ASSERT_FALSE(dead_both.has_value());
  EXPECT_EQ(dead_both.error().message, "atom 998 is not live in region 'notes'");
  // two->three->one is built first, so one->two would close a loop of three edges. The refusal
  // therefore has to follow the chain, not just look for a reverse edge.
  ASSERT_TRUE(link_call(two, three, "supersedes").has_value());
  ASSERT_TRUE(link_call(three, one, "supersedes").has_value());
  auto closing = link_call(one, two, "supersedes");
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(closing.error().message, cycle_text(one, two));
  // The pair just refused for supersedes is accepted for causes. The depends_on edge two->one is
  // then accepted although causes already runs one->two, so a loop of mixed kinds is allowed and
  // only the depends_on edge back is refused.
  EXPECT_TRUE(link_call(one, two, "causes").has_value());
  ASSERT_TRUE(link_call(two, one, "depends_on").has_value());
  auto depends = link_call(one, two, "depends_on");
  ASSERT_FALSE(depends.has_value());
  EXPECT_EQ(depends.error().message, cycle_text(one, two));
}

TEST_P(MemLinkTest, UnlinksOneExactEdgeAndItsSimilarityRecord) {
  std::vector<std::int64_t> ids = remember({atom("a"), atom("b")});
  ASSERT_TRUE(link_call(ids[0], ids[1], "causes").has_value());
  {
    auto conn = connect();
    // Makes similar_to edges in both directions, and the rows below add a similarity record for
    // each. The reverse pair is there to show that an unlink touches one direction only.
    ASSERT_TRUE(mem::upsert_similarity_edge(*conn, ids[0], ids[1], 0.5f, nullptr).has_value());
    ASSERT_TRUE(mem::upsert_similarity_edge(*conn, ids[1], ids[0], 0.5f, nullptr).has_value());
    for (const auto& [src, dst] : {std::pair(ids[0], ids[1]), std::pair(ids[1], ids[0])}) {
      ASSERT_TRUE(
          conn->execute_sql("INSERT INTO memory_similarity_edges (src_id, dst_id) VALUES (" +
                            std::to_string(src) + ", " + std::to_string(dst) + ")")
              .has_value());
    }
  }
  // Both atoms are live but no such edge exists: that is an answer of false, not an error.
  auto other_kind = unlink_call(ids[0], ids[1], "refines");
  ASSERT_TRUE(other_kind.has_value()) << other_kind.error().message;
  EXPECT_EQ(compact(*other_kind), R"({"removed":false})");
  auto causes = unlink_call(ids[0], ids[1], "causes");
  ASSERT_TRUE(causes.has_value()) << causes.error().message;
  EXPECT_EQ(compact(*causes), R"({"removed":true})");
  // Removing the causes edge between the same atoms must leave the similarity record alone; it
  // goes only with the similar_to edge.
  EXPECT_EQ(similarity_rows(ids[0], ids[1]), 1);
  auto similar = unlink_call(ids[0], ids[1], "similar_to");
  ASSERT_TRUE(similar.has_value()) << similar.error().message;
  EXPECT_TRUE(similar->find("removed")->as_bool());
  EXPECT_EQ(similarity_rows(ids[0], ids[1]), 0);
  EXPECT_EQ(similarity_rows(ids[1], ids[0]), 1);
  // Both edges out of the first atom are gone by now, so the list is empty, though the reverse
  // similar_to edge was never unlinked.
  EXPECT_EQ(edges_from(ids[0]), "[]");
  auto again = unlink_call(ids[0], ids[1], "similar_to");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_FALSE(again->find("removed")->as_bool());
  // Unlinking checks liveness too, so a dead source is an error where a missing edge is not.
  auto dead = unlink_call(999, ids[0], "causes");
  ASSERT_FALSE(dead.has_value());
  EXPECT_EQ(dead.error().message, "atom 999 is not live in region 'notes'");
}

INSTANTIATE_TEST_SUITE_P(Regions, MemLinkTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

// mem_recall and mem_profile through the engine's recall on a plaintext region: the
// narrative-kind default, kinds and edge-kind scopes, provenance, resource links, and
// the graph view of mem_profile.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// The tests store a few short texts and query them with "Ada" through mem_recall and mem_profile,
// checking which atoms come back and what is attached to each. Edges are added before the query
// where provenance or the graph view is tested. A second fixture fills the edge table with one
// bulk statement to push both tools past their caps. Hits are mostly matched by text or id, so the
// tests do not depend on ranking.
class MemRecallTest : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    if (HasFatalFailure()) return;
    // The four atoms cover the cases of the kind filter: two of the helper's default kind, one
    // "evidence" and one "note". The last text does not mention Ada at all.
    ids =
        remember({atom("Ada met Grace at the lab"), atom("Ada wrote the first program", "evidence"),
                  atom("Ada keeps a private note", "note"), atom("the weather was cold")});
    ASSERT_EQ(ids.size(), 4u);
  }

  // The texts of a result's hits, in order.
  static std::vector<std::string> texts(const JsonTree& result, const char* member = "hits") {
    std::vector<std::string> out;
    for (const JsonTree& hit : result.find(member)->as_array()) {
      out.push_back(hit.find("text")->as_string());
    }
    return out;
  }

  std::vector<std::int64_t> ids;
};

TEST_P(MemRecallTest, RecallsTheNarrativeKindsByDefault) {
  auto recalled = call("mem_recall", R"({"query":"Ada"})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  std::vector<std::string> found = texts(*recalled);
  // Every atom is a vector candidate; the kind guard keeps the note out.
  EXPECT_EQ(found.size(), 3u);
  for (const std::string& text : found) EXPECT_NE(text, "Ada keeps a private note");
  EXPECT_FALSE(recalled->find("provenance_truncated")->as_bool());
  const JsonTree& first = recalled->find("hits")->as_array().front();
  EXPECT_FALSE(first.find("relevance")->is_null());
  EXPECT_TRUE(first.find("graph_depth")->is_null());
  // A null pointer means that the member is absent, unlike graph_depth above, which is present
  // with a JSON null. derived_from appears only when provenance is asked for.
  EXPECT_EQ(first.find("derived_from"), nullptr);
  auto links = build_tool_registry()->find("mem_recall")->resource_links(context(), *recalled);
  EXPECT_EQ(links.size(), found.size());
}

TEST_P(MemRecallTest, KindsReplaceTheNarrativeGuard) {
  // The given kinds take the place of the default set and are not added to it: the note, left out
  // by default, is now the only hit.
  auto recalled = call("mem_recall", R"({"query":"Ada","kinds":["note"]})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  EXPECT_EQ(texts(*recalled), std::vector<std::string>{"Ada keeps a private note"});
}

TEST_P(MemRecallTest, ProvenanceListsEachHitsSources) {
  // The edge runs from the derived atom to its source, so ids[1] lists ids[0] and not the other
  // way round. Hits without sources carry an empty array.
  link(ids[1], ids[0], mem::EdgeKind::DerivedFrom);
  auto recalled = call("mem_recall", R"({"query":"Ada","provenance":true})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  for (const JsonTree& hit : recalled->find("hits")->as_array()) {
    std::string expected = hit.find("text")->as_string() == "Ada wrote the first program"
                               ? "[" + std::to_string(ids[0]) + "]"
                               : "[]";
    EXPECT_EQ(compact(*hit.find("derived_from")), expected);
  }
  EXPECT_FALSE(recalled->find("provenance_truncated")->as_bool());
}

TEST_P(MemRecallTest, AttestationVerifiesEachHit) {
  auto recalled = call("mem_recall", R"({"query":"Ada","attest":true})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  for (const JsonTree& hit : recalled->find("hits")->as_array()) {
    const JsonTree* attestation = hit.find("attestation");
    ASSERT_NE(attestation, nullptr);
    EXPECT_EQ(compact(*attestation->find("atomId")), compact(*hit.find("id")));
    EXPECT_EQ(attestation->find("verdict")->as_string(), "plaintext_unattested");
  }
}

TEST_P(MemRecallTest, NoHitsIsAnEmptyResult) {
  // Provenance and attestation are both on with no ids to work from; the call must still succeed.
  // The full comparison also shows that the truncation flag is present on an empty result.
  auto recalled =
      call("mem_recall", R"({"query":"Ada","kinds":["absent"],"provenance":true,"attest":true})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  EXPECT_EQ(compact(*recalled), R"({"hits":[],"provenance_truncated":false})");
}

TEST_P(MemRecallTest, ProfileReturnsTheAtomsAndTheEdgesBetweenThem) {
  link(ids[1], ids[0], mem::EdgeKind::DerivedFrom);
  // Linked second but expected first below: the edges do not come back in the order they were
  // written.
  link(ids[0], ids[3], mem::EdgeKind::Causes);
  auto profiled = call("mem_profile", R"({"query":"Ada","depth":0})");
  ASSERT_TRUE(profiled.has_value()) << profiled.error().message;
  // Every kind counts for a profile, so all four atoms come back, with both edges.
  std::vector<std::string> atoms = texts(*profiled, "atoms");
  EXPECT_EQ(atoms.size(), 4u);
  const JsonTree::Array& edges = profiled->find("edges")->as_array();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].find("kind")->as_string(), "causes");
  EXPECT_EQ(edges[1].find("kind")->as_string(), "derived_from");
  EXPECT_FALSE(profiled->find("edges_truncated")->as_bool());
  auto links = build_tool_registry()->find("mem_profile")->resource_links(context(), *profiled);
  EXPECT_EQ(links.size(), atoms.size());
}

// Enough atoms that edges between them overflow what a result keeps: every ordered
// pair of distinct atoms joined by one edge of `kind`, written in one statement.
class MemGraphLimitTest : public MemoryFixture {
 protected:
  // n atoms give n x (n - 1) edges, as `a.id <> b.id` drops self-pairs: 102 atoms make 10302 and
  // 24 make 552. Writing them in SQL takes one statement instead of thousands of tool calls.
  // `kind` goes into the statement unescaped, so it must be a plain literal.
  std::vector<std::int64_t> join_every_pair(std::size_t atoms, const char* kind) {
    std::vector<mem::AtomInput> inputs;
    for (std::size_t i = 0; i < atoms; ++i) inputs.push_back(atom("Ada note " + std::to_string(i)));
    std::vector<std::int64_t> ids = remember(std::move(inputs));
    auto region = mem::lookup_region(*engine, mem::fold_region_name(kRegion));
    EXPECT_TRUE(region.has_value());
    exec(fmt::format(
        "INSERT INTO memory_edges (src_id, dst_id, kind, weight) SELECT a.id, b.id, '{}', 1.0 "
        "FROM {} a, {} b WHERE a.id <> b.id",
        kind, region->atoms_table, region->atoms_table));
    return ids;
  }
};

TEST_P(MemGraphLimitTest, ProvenanceKeepsTheFirst10000Of10001Edges) {
  // 100 hits of 102 atoms carry 100 x 101 derived_from edges, more than 10001.
  join_every_pair(102, "derived_from");
  auto recalled = call("mem_recall", R"({"query":"Ada","k":100,"provenance":true})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  EXPECT_TRUE(recalled->find("provenance_truncated")->as_bool());
  std::map<std::int64_t, std::vector<std::int64_t>> sources;
  for (const JsonTree& hit : recalled->find("hits")->as_array()) {
    // operator[] makes an entry even for a hit with no sources, so the size of the map counts hits
    // and not just those with edges.
    std::vector<std::int64_t>& list = sources[std::stoll(hit.find("id")->number_text())];
    for (const JsonTree& id : hit.find("derived_from")->as_array())
      list.push_back(std::stoll(id.number_text()));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
  ASSERT_EQ(sources.size(), 100u);
  // The pairs are kept in (src, dst) order: 99 hits keep all 101 of theirs, and the hit
  // with the greatest id keeps only the one pair that brings the count to 10000.
  std::size_t kept = 0;
  // 99 x 101 = 9999, which leaves room for exactly one more pair under the cap of 10000.
  for (const auto& [id, list] : sources) kept += list.size();
  EXPECT_EQ(kept, 10000u);
  // std::map iterates in ascending id order, so the last entry is the hit with the greatest id.
  // The size check above guarantees that std::prev(end()) is valid.
  for (auto it = sources.begin(); it != std::prev(sources.end()); ++it) {
    EXPECT_EQ(it->second.size(), 101u) << it->first;
  }
  EXPECT_EQ(std::prev(sources.end())->second.size(), 1u);
}

TEST_P(MemGraphLimitTest, ProfileKeepsTheFirst500Of501Edges) {
  // 24 atoms make 552 edges among themselves.
  join_every_pair(24, "causes");
  // k equals the number of atoms, so all 24 are returned and all 552 edges have both ends in the
  // result. Depth 0 adds no graph walk of its own.
  auto profiled = call("mem_profile", R"({"query":"Ada","k":24,"depth":0})");
  ASSERT_TRUE(profiled.has_value()) << profiled.error().message;
  ASSERT_EQ(profiled->find("atoms")->as_array().size(), 24u);
  EXPECT_TRUE(profiled->find("edges_truncated")->as_bool());
  const JsonTree::Array& edges = profiled->find("edges")->as_array();
  ASSERT_EQ(edges.size(), 500u);
  auto pair = [](const JsonTree& edge) {
    return std::make_pair(std::stoll(edge.find("src")->number_text()),
                          std::stoll(edge.find("dst")->number_text()));
  };
  // The strict comparison of neighbours proves both ascending (src, dst) order and that no pair
  // appears twice.
  for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_LT(pair(edges[i - 1]), pair(edges[i]));
}

INSTANTIATE_TEST_SUITE_P(Regions, MemGraphLimitTest,
                         ::testing::Values(testing::RegionKind::Plaintext),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

// AttestationVerifiesEachHit expects the verdict "plaintext_unattested", so adding the encrypted
// kind here would need that expectation to depend on GetParam(), as the verify test in
// memory_listing_test.cc does.
INSTANTIATE_TEST_SUITE_P(Regions, MemRecallTest, ::testing::Values(testing::RegionKind::Plaintext),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

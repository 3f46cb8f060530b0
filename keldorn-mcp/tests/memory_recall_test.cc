// mem_recall and mem_profile through the engine's recall on a plaintext region: the
// narrative-kind default, kinds and edge-kind scopes, provenance, resource links, and
// the graph view of mem_profile.

#include <gtest/gtest.h>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

class MemRecallTest : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    if (HasFatalFailure()) return;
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
  EXPECT_EQ(first.find("derived_from"), nullptr);
  auto links = build_tool_registry()->find("mem_recall")->resource_links(context(), *recalled);
  EXPECT_EQ(links.size(), found.size());
}

TEST_P(MemRecallTest, KindsReplaceTheNarrativeGuard) {
  auto recalled = call("mem_recall", R"({"query":"Ada","kinds":["note"]})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  EXPECT_EQ(texts(*recalled), std::vector<std::string>{"Ada keeps a private note"});
}

TEST_P(MemRecallTest, ProvenanceListsEachHitsSources) {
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
  auto recalled =
      call("mem_recall", R"({"query":"Ada","kinds":["absent"],"provenance":true,"attest":true})");
  ASSERT_TRUE(recalled.has_value()) << recalled.error().message;
  EXPECT_EQ(compact(*recalled), R"({"hits":[],"provenance_truncated":false})");
}

TEST_P(MemRecallTest, ProfileReturnsTheAtomsAndTheEdgesBetweenThem) {
  link(ids[1], ids[0], mem::EdgeKind::DerivedFrom);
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

INSTANTIATE_TEST_SUITE_P(Regions, MemRecallTest, ::testing::Values(testing::RegionKind::Plaintext),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

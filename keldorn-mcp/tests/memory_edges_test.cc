// mem_edges on both region kinds: the listing order, filters, cursor pages of limit + 1,
// and evidence handed back unchanged.

#include <gtest/gtest.h>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// Starts each test with three remembered atoms and no edges. page flattens a listing into one
// string, so a single comparison checks which edges came back, their order and the cursor.
class MemEdgesTest : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the body would go on to write atoms into a region that may not have opened.
    if (HasFatalFailure()) return;
    ids = remember({atom("a"), atom("b"), atom("c")});
    ASSERT_EQ(ids.size(), 3u);
  }

  // The edges of a page as "src>dst:kind" and its cursor.
  std::string page(const std::string& arguments) {
    auto listed = call("mem_edges", arguments);
    // A refused call becomes text that no expectation equals, so the failing comparison prints the
    // tool's message.
    if (!listed) return "error: " + listed.error().message;
    std::string out;
    for (const JsonTree& edge : listed->find("edges")->as_array()) {
      out += compact(*edge.find("src")) + ">" + compact(*edge.find("dst")) + ":" +
             edge.find("kind")->as_string() + " ";
    }
    return out + "next " + compact(*listed->find("next_after"));
  }

  std::string id(int i) const { return std::to_string(ids[static_cast<std::size_t>(i)]); }

  std::vector<std::int64_t> ids;
};

TEST_P(MemEdgesTest, ListsInSourceDestinationKindOrderAndPagesByCursor) {
  // The kinds go in as supersedes, causes, depends_on and must come out sorted by name, so a
  // listing in insertion order would fail.
  link(ids[0], ids[1], mem::EdgeKind::Supersedes);
  link(ids[0], ids[1], mem::EdgeKind::Causes);
  link(ids[0], ids[1], mem::EdgeKind::DependsOn);
  link(ids[1], ids[2], mem::EdgeKind::Refines);
  std::string ab = id(0) + ">" + id(1);
  EXPECT_EQ(page("{}"), ab + ":causes " + ab + ":depends_on " + ab + ":supersedes " + id(1) + ">" +
                            id(2) + ":refines next null");
  // With four edges and a limit of 2, the cursor names the last edge returned, not the first of
  // the next page.
  std::string first = page(R"({"limit":2})");
  EXPECT_EQ(first, ab + ":causes " + ab + ":depends_on next {\"dst\":" + id(1) +
                       ",\"kind\":\"depends_on\",\"src\":" + id(0) + "}");
  // The cursor is exclusive: depends_on is not repeated. The two edges left fill the limit
  // exactly, yet the cursor is null because nothing follows them.
  EXPECT_EQ(page(R"({"limit":2,"after":{"src":)" + id(0) + R"(,"dst":)" + id(1) +
                 R"(,"kind":"depends_on"}})"),
            ab + ":supersedes " + id(1) + ">" + id(2) + ":refines next null");
  // The same cursor as an array in src, dst, kind order. Integers written as 2.0 or with .0e0 are
  // accepted, and a null dst filters nothing.
  EXPECT_EQ(
      page(R"({"limit":2.0,"dst":null,"after":[)" + id(0) + ".0e0," + id(1) + R"(,"depends_on"]})"),
      ab + ":supersedes " + id(1) + ">" + id(2) + ":refines next null");
  EXPECT_EQ(page(R"({"limit":4})"), ab + ":causes " + ab + ":depends_on " + ab + ":supersedes " +
                                        id(1) + ">" + id(2) + ":refines next null");
  EXPECT_EQ(page(R"({"src":)" + id(1) + "}"), id(1) + ">" + id(2) + ":refines next null");
  EXPECT_EQ(page(R"({"kind":"causes"})"), ab + ":causes next null");
  // A src without edges gives an empty page, not an error.
  EXPECT_EQ(page(R"({"src":999})"), "next null");
}

TEST_P(MemEdgesTest, EdgesCarryWeightAndEvidence) {
  // The keys go in as quote, page and are expected as page, quote, so the comparison covers
  // content and not the order of writing.
  JsonTree evidence = testing::frame_json(R"({"quote":"x","page":3})");
  // 0.25 is exact in binary, so the float prints back as the same digits.
  link(ids[0], ids[2], mem::EdgeKind::DerivedFrom, 0.25f, &evidence);
  link(ids[1], ids[2], mem::EdgeKind::SimilarTo, 1.0f);
  auto listed = call("mem_edges", "{}");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const JsonTree::Array& edges = listed->find("edges")->as_array();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(compact(edges[0]), R"({"dst":)" + id(2) + R"(,"evidence":{"page":3,"quote":"x"},)" +
                                   R"("kind":"derived_from","src":)" + id(0) +
                                   R"(,"weight":0.25})");
  // An edge linked without evidence still carries the key, with null as its value.
  EXPECT_TRUE(edges[1].find("evidence")->is_null());
  EXPECT_TRUE(build_tool_registry()->find("mem_edges")->resource_links(context(), *listed).empty());
}

INSTANTIATE_TEST_SUITE_P(Regions, MemEdgesTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

/*
 * Runs edge listings and provenance reads against a database that the fixture fills with atoms and
 * links. Most tests render each edge as a short text such as "5->9 causes 1" and compare whole
 * lists, so order, kind and weight are checked at once. Rows that the link helper is not used for
 * are inserted with plain SQL.
 */
#include "keldorn-mem/reads/edge_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-mem/engine/tests/recall_test_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace keldorn::mem::testing {
namespace {

class EdgeListingTest : public RecallTest {
 protected:
  EdgeListingTest() : RecallTest(4) {}

  // The ids are chosen by the test, so links and expected texts can name them directly.
  void atoms(std::initializer_list<std::int64_t> ids) {
    for (std::int64_t id : ids) add({.id = id, .text = "atom"});
  }

  // A failed listing is reported here and gives an empty list, so tests that expect an empty list
  // still fail on an error.
  std::vector<std::string> listed(const EdgeQuery& query) {
    auto edges = list_edges(*engine, "Notes", query);
    EXPECT_TRUE(edges.has_value()) << edges.error().message();
    std::vector<std::string> out;
    if (!edges) return out;
    for (const EdgeRecord& e : *edges) {
      out.push_back(
          fmt::format("{}->{} {} {}", e.src_id, e.dst_id, edge_kind_name(e.kind), e.weight));
    }
    return out;
  }
};

TEST_F(EdgeListingTest, PagesAfterACursorInKindTextOrder) {
  atoms({5, 9, 12, 6});
  for (std::string_view kind : {"causes", "contradicts", "refines", "precedes", "supersedes",
                                "derived_from", "depends_on", "similar_to"}) {
    link(5, 9, kind);
  }
  link(5, 12, "causes");
  link(6, 5, "causes");
  EdgeQuery query;
  // The cursor's own edge is left out, so seven of the eight 5->9 kinds remain, sorted by name and
  // not by the order they were linked. Destinations compare as numbers: 9 comes before 12, which
  // text order would reverse.
  query.after = EdgeCursor{5, 9, "causes"};
  query.limit = 100;
  EXPECT_EQ(listed(query), (std::vector<std::string>{
                               "5->9 contradicts 1", "5->9 depends_on 1", "5->9 derived_from 1",
                               "5->9 precedes 1", "5->9 refines 1", "5->9 similar_to 1",
                               "5->9 supersedes 1", "5->12 causes 1", "6->5 causes 1"}));
  query.limit = 2;
  EXPECT_EQ(listed(query).size(), 2u);
  // A limit of zero is a valid request with an empty answer, not an error.
  query.limit = 0;
  EXPECT_TRUE(listed(query).empty());
}

TEST_F(EdgeListingTest, ListsOnlyEdgesBetweenLiveAtomsOfTheRegion) {
  atoms({1, 2});
  add({.id = 3, .text = "gone", .expires_at = 1000});
  add({.id = 4, .text = "elsewhere"}, add_region("other"));
  link(1, 2, "causes");
  link(1, 3, "causes");
  link(1, 4, "causes");
  EdgeQuery query;
  query.src = IdFilter::one(1);
  query.limit = 10;
  // Atom 3 expired long ago and atom 4 belongs to another region, so two of the three edges from
  // atom 1 are dropped because of their destination.
  EXPECT_EQ(listed(query), (std::vector<std::string>{"1->2 causes 1"}));
  const std::vector<std::int64_t> none;
  query.src = IdFilter::any_of(none);
  // This limit is one more than a signed 64-bit integer can hold. With an empty source filter the
  // listing is still empty rather than an error.
  query.limit = std::uint64_t{1} << 63;
  EXPECT_TRUE(listed(query).empty());
}

TEST_F(EdgeListingTest, DecodesWeightsEvidenceAndRefusesUnknownKinds) {
  atoms({1, 2, 3});
  auto conn = connect();
  // Plain SQL sets the columns exactly: a NULL weight must read as 0 and NULL evidence as none,
  // while the second row carries both.
  ASSERT_TRUE(conn->execute_sql("INSERT INTO memory_edges (src_id, dst_id, kind, weight, "
                                "evidence_ref) VALUES (1, 2, 'causes', NULL, NULL), (1, 3, "
                                "'refines', 2, CAST('{\"why\":\"x\"}' AS JSONB))")
                  .has_value());
  EdgeQuery query;
  query.limit = 10;
  auto edges = list_edges(*engine, "notes", query);
  ASSERT_TRUE(edges.has_value()) << edges.error().message();
  ASSERT_EQ(edges->size(), 2u);
  EXPECT_EQ((*edges)[0].weight, 0.0f);
  EXPECT_FALSE((*edges)[0].evidence.has_value());
  EXPECT_EQ((*edges)[1].weight, 2.0f);
  ASSERT_TRUE((*edges)[1].evidence.has_value());
  EXPECT_EQ((*edges)[1].evidence->find("why")->as_string(), "x");
  // Kind names are case-sensitive. This one bad row fails the whole listing, even though the two
  // rows before it decode.
  ASSERT_TRUE(conn->execute_sql("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES (2, 3, "
                                "'Causes')")
                  .has_value());
  auto unknown = list_edges(*engine, "notes", query);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unknown edge kind: Causes");
}

TEST_F(EdgeListingTest, ProvenanceStopsAt10001Pairs) {
  // One transaction spares a commit for each of the many thousand inserts.
  in_one_transaction([&] {
    add({.id = 1, .text = "hit"});
    // Destinations 2 to 10003 make 10002 derived_from edges, one more than the 10001 pairs that
    // may come back.
    for (std::int64_t dst = 2; dst <= 10003; ++dst) {
      add({.id = dst, .text = "source"});
      link(1, dst, "derived_from");
    }
    link(1, 2, "causes");
  });
  const std::vector<std::int64_t> hits = {1};
  auto pairs = recall_graph_edges(*engine, "notes", hits);
  ASSERT_TRUE(pairs.has_value()) << pairs.error().message();
  ASSERT_EQ(pairs->size(), 10001u);
  EXPECT_EQ(pairs->front(), (std::pair<std::int64_t, std::int64_t>{1, 2}));
  auto none = recall_graph_edges(*engine, "notes", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace keldorn::mem::testing

// The atom object: its twelve members, numbers through the f32 conversion, absent
// values as null, the payload unchanged. The batch's results, whose text is written
// without the object, byte for byte as the writer writes the object.

#include "keldorn-mcp/server/memory/atom_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "keldorn-mcp/server/memory/batch_results.h"
#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

using sql::JsonTree;
using testing::compact;
using testing::frame_json;

TEST(AtomOutputTest, UnrankedAtomHasNullRankingMembers) {
  mem::RecallHit atom;
  atom.id = 12;
  atom.kind = "fact";
  atom.text = "Ada said \"hi\"\n";
  // The payload's members are given as b, a and expected as a, b: the compact text orders them by
  // name. The number keeps its spelling 1.50, which it would lose if it passed through a float.
  atom.payload = frame_json(R"({"b":[1.50],"a":null})");
  // A zero that is set must come out as 0.0 and not as null, which is kept for absent values.
  atom.importance = 0.0f;
  atom.confidence = 1.0f;
  atom.created_at = -5;
  EXPECT_EQ(compact(atom_json(atom)),
            R"({"confidence":1.0,"created_at":-5,"distance":null,"expires_at":null,)"
            R"("graph_depth":null,"id":12,"immutable":false,"importance":0.0,"kind":"fact",)"
            R"("payload":{"a":null,"b":[1.50]},"relevance":null,"text":"Ada said \"hi\"\n"})");
}

TEST(AtomOutputTest, RankedAndExpandedAtomsCarryTheirMembers) {
  mem::RecallHit ranked;
  ranked.id = 1;
  ranked.relevance = 0.45f;
  ranked.distance = 3.4028235e38f;
  ranked.expires_at = 99;
  ranked.immutable = true;
  // NaN has no JSON form, so this member is expected as null although it was given a value.
  ranked.importance = NAN;
  mem::RecallHit expanded;
  expanded.id = 2;
  expanded.graph_depth = 3;
  mem::RecallHit atoms[] = {ranked, expanded};
  JsonTree list = atom_json_list(atoms);
  // An ASSERT, because the lines below index the list and must not run if it is too short.
  ASSERT_EQ(list.as_array().size(), 2u);
  const JsonTree& first = list.as_array()[0];
  EXPECT_EQ(compact(*first.find("relevance")), "0.45");
  EXPECT_EQ(compact(*first.find("distance")), "3.4028235e+38");
  EXPECT_EQ(compact(*first.find("expires_at")), "99");
  EXPECT_TRUE(first.find("importance")->is_null());
  EXPECT_TRUE(first.find("graph_depth")->is_null());
  EXPECT_TRUE(first.find("payload")->is_null());
  EXPECT_EQ(compact(*list.as_array()[1].find("graph_depth")), "3");
  // This atom sets little more than its id and depth, yet all twelve members must be there: absent
  // values are written as null, not dropped.
  EXPECT_EQ(list.as_array()[1].members().size(), 12u);
}

// The outcomes are pairs of id and inserted flag, and text is the exact JSON expected for them.
struct BatchResultsCase {
  const char* name;
  std::vector<mem::KeyedOutcome> outcomes;
  const char* text;
  friend void PrintTo(const BatchResultsCase& c, std::ostream* os) { *os << c.name; }
};

class BatchResultsTest : public ::testing::TestWithParam<BatchResultsCase> {};

TEST_P(BatchResultsTest, TextIsTheObjectsText) {
  const BatchResultsCase& c = GetParam();
  // The literal pins the format itself and the next line ties the two writers together. With the
  // second check alone, both could change in the same way unnoticed.
  EXPECT_EQ(batch_results_text(c.outcomes), c.text);
  EXPECT_EQ(batch_results_text(c.outcomes), compact(batch_results_json(c.outcomes)));
}

// Results keep the order of the outcomes: 10, 3, 11 is not sorted, and the 3 with inserted false
// stays in its place. The largest safe id, 2^53 - 1, must keep every digit, and an empty batch
// still gives an object with an empty array.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BatchResultsTest,
    ::testing::Values(
        BatchResultsCase{"One", {{7, true}}, R"({"results":[{"id":7,"inserted":true}]})"},
        BatchResultsCase{"ReplaysBetweenNewAtoms",
                         {{10, true}, {3, false}, {11, true}},
                         R"({"results":[{"id":10,"inserted":true},{"id":3,"inserted":false},)"
                         R"({"id":11,"inserted":true}]})"},
        BatchResultsCase{"LargestSafeId",
                         {{9007199254740991, false}},
                         R"({"results":[{"id":9007199254740991,"inserted":false}]})"},
        BatchResultsCase{"Empty", {}, R"({"results":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::mcp

// The atom object: its twelve members, numbers through the f32 conversion, absent
// values as null, the payload unchanged.

#include "keldorn-mcp/server/memory/atom_output.h"

#include <gtest/gtest.h>

#include <cmath>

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
  atom.payload = frame_json(R"({"b":[1.50],"a":null})");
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
  ranked.importance = NAN;
  mem::RecallHit expanded;
  expanded.id = 2;
  expanded.graph_depth = 3;
  mem::RecallHit atoms[] = {ranked, expanded};
  JsonTree list = atom_json_list(atoms);
  ASSERT_EQ(list.as_array().size(), 2u);
  const JsonTree& first = list.as_array()[0];
  EXPECT_EQ(compact(*first.find("relevance")), "0.45");
  EXPECT_EQ(compact(*first.find("distance")), "3.4028235e+38");
  EXPECT_EQ(compact(*first.find("expires_at")), "99");
  EXPECT_TRUE(first.find("importance")->is_null());
  EXPECT_TRUE(first.find("graph_depth")->is_null());
  EXPECT_TRUE(first.find("payload")->is_null());
  EXPECT_EQ(compact(*list.as_array()[1].find("graph_depth")), "3");
  EXPECT_EQ(list.as_array()[1].members().size(), 12u);
}

}  // namespace
}  // namespace keldorn::mcp

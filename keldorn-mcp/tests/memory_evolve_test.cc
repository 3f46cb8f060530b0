// mem_evolve on both region kinds: its result object, the neighbours it links and the
// edges it leaves alone, and the engine's refusals as tool results.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/memory_fixture.h"
#include "keldorn-mem/engine/memory_engine.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// One day in microseconds: 24 * 3600 * 1,000,000.
constexpr std::int64_t kDay = 86'400'000'000LL;

// evolve acts on the first atom, the source, and similar_targets reads its similar_to edges back
// through mem_edges. Tests can so compare the reported count with the edges that are really
// stored.
class MemEvolveTest : public MemoryFixture {
 protected:
  // The source at (1, 0) and atoms at cosine distances 0.2, 0.4 and 1.0 from it, all
  // created tomorrow so that a never-accessed atom scores exactly 1.
  std::vector<std::int64_t> ids;

  void SetUp() override {
    MemoryFixture::SetUp();
    if (HasFatalFailure()) return;
    std::vector<mem::AtomInput> atoms;
    // Each pair is a unit vector (0.8 * 0.8 + 0.6 * 0.6 = 1), so its cosine with (1, 0) is x and
    // its distance is 1 - x.
    for (auto [x, y] : {std::pair(1.0f, 0.0f), std::pair(0.8f, 0.6f), std::pair(0.6f, 0.8f),
                        std::pair(0.0f, 1.0f)}) {
      mem::AtomInput input = atom("at " + std::to_string(x));
      // The other six components stay zero, so the first two alone decide the distances.
      input.embedding = std::vector<float>(8, 0.0f);
      (*input.embedding)[0] = x;
      (*input.embedding)[1] = y;
      input.created_at = mem::now_micros() + kDay;
      atoms.push_back(std::move(input));
    }
    ids = remember(std::move(atoms));
    ASSERT_EQ(ids.size(), 4u);
  }
  // rest is spliced in before the closing brace, so it must begin with a comma.
  std::expected<JsonTree, ToolError> evolve(std::string_view rest) {
    return call("mem_evolve", R"({"atom_id":)" + std::to_string(ids[0]) + std::string(rest) + "}");
  }
  std::string similar_targets() {
    // With src and kind fixed the listing is ordered by destination, so the joined ids come out
    // ascending.
    auto got = call("mem_edges", R"({"kind":"similar_to","src":)" + std::to_string(ids[0]) + "}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    std::string out;
    if (!got) return out;
    for (const JsonTree& edge : got->find("edges")->as_array()) {
      out += (out.empty() ? "" : ",") + compact(*edge.find("dst"));
    }
    return out;
  }
};

TEST_P(MemEvolveTest, AnswersLinksAddedAndImportance) {
  // 0.5 takes in the atoms at 0.2 and 0.4 and leaves out the one at 1.0.
  auto evolved = evolve(R"(,"max_distance":0.5)");
  ASSERT_TRUE(evolved.has_value()) << evolved.error().message;
  EXPECT_EQ(compact(*evolved), R"({"importance":1.0,"links_added":2})");
  EXPECT_EQ(similar_targets(), std::to_string(ids[1]) + "," + std::to_string(ids[2]));

  // A cosine distance is at most 2, so a bound of 3 excludes nothing and all three other atoms are
  // linked. The count is 3 although the first call had already linked two of them: links from an
  // earlier evolve are made anew, not kept.
  auto integral = evolve(R"(,"max_distance":3,"neighbors":3.0)");
  ASSERT_TRUE(integral.has_value()) << integral.error().message;
  EXPECT_EQ(compact(*integral), R"({"importance":1.0,"links_added":3})");

  // Negative zero is accepted as a bound of zero. No other atom lies at distance 0, so nothing is
  // linked, and the links of the calls before are gone.
  auto negative_zero = evolve(R"(,"max_distance":-0.0)");
  ASSERT_TRUE(negative_zero.has_value()) << negative_zero.error().message;
  EXPECT_EQ(compact(*negative_zero), R"({"importance":1.0,"links_added":0})");
  EXPECT_EQ(similar_targets(), "");
}

TEST_P(MemEvolveTest, KeepsALinkedNeighbourWithoutCountingIt) {
  // A link made by hand to the nearest neighbour. Its weight is exact in binary, so it can be
  // searched for as text below.
  auto linked =
      call("mem_link", R"({"dst":)" + std::to_string(ids[1]) + R"(,"kind":"similar_to","src":)" +
                           std::to_string(ids[0]) + R"(,"weight":0.125})");
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  // Zero neighbours is a valid request that links nothing.
  auto evolved = evolve(R"(,"max_distance":0.5,"neighbors":0)");
  ASSERT_TRUE(evolved.has_value()) << evolved.error().message;
  EXPECT_EQ(compact(*evolved), R"({"importance":1.0,"links_added":0})");
  // Two atoms are in range, but the nearest is already linked by hand, so only the second is
  // counted.
  auto again = evolve(R"(,"max_distance":0.5)");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(compact(*again), R"({"importance":1.0,"links_added":1})");
  auto edges = call("mem_edges", R"({"dst":)" + std::to_string(ids[1]) + R"(,"src":)" +
                                     std::to_string(ids[0]) + "}");
  ASSERT_TRUE(edges.has_value()) << edges.error().message;
  // The weight set by hand is still there, so evolve did not overwrite the edge.
  EXPECT_NE(compact(*edges).find(R"("weight":0.125)"), std::string::npos) << compact(*edges);
}

TEST_P(MemEvolveTest, EngineRefusalsAreToolResults) {
  auto missing = call("mem_evolve", R"({"atom_id":999,"max_distance":1})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ToolError::Kind::Rejected);
  // The message gives the region's folded name, while the context was built with "Notes".
  EXPECT_EQ(missing.error().message, "atom 999 is not live in region 'notes'");

  // A flag that starts at 1 is already cancelled when the call begins; the other calls run with 0.
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  auto cancelled =
      call("mem_evolve", R"({"atom_id":1,"max_distance":1})", 10485760, std::move(flag));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(cancelled.error().message, "the operation was cancelled");
  // This call runs under a fresh flag of its own and shows that the refused ones left no edge on
  // the source.
  EXPECT_EQ(similar_targets(), "");
}

INSTANTIATE_TEST_SUITE_P(Regions, MemEvolveTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

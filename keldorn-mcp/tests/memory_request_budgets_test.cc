// The reading tools' read limits are a request's own: on a region whose rows outgrow a
// request's engine budget, each tool answers whatever tool ran before it, including
// itself and a write, so nothing one request read (nor a cache another request left to
// build) is charged to the next.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::MemoryFixture;

// A frame limit of 512 KiB gives each request an engine budget of 8 MiB: room for a
// plaintext recall's whole candidate pool (4096 rows of about 1.6 KiB), which the
// region's rows (6,000 atoms of 384 dimensions) outgrow.
constexpr std::uint64_t kFrameLimit = 524288;
constexpr int kAtoms = 6000;

struct ToolCall {
  const char* label;
  const char* tool;
  std::string arguments;
};

std::string ids_argument(int first, int count) {
  std::string out = R"({"ids":[)";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(first + i * 7);
  return out + "]}";
}

class MemRequestBudgetTest : public MemoryFixture {
 protected:
  void SetUp() override {
    region_embedder = mock(384);
    MemoryFixture::SetUp();
    if (HasFatalFailure()) return;
    std::vector<mem::AtomInput> atoms;
    for (int i = 0; i < kAtoms; ++i) {
      atoms.push_back(atom("note " + std::to_string(i) + " on topic " + std::to_string(i % 13)));
    }
    ids = remember(std::move(atoms));
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kAtoms));
    for (int i = 0; i + 1 < 120; ++i) link(ids[i + 1], ids[i], mem::EdgeKind::Causes);
    link(ids[200], ids[201], mem::EdgeKind::Supersedes);
  }

  std::vector<ToolCall> calls() const {
    const std::string src = std::to_string(ids[2]);
    const std::string dst = std::to_string(ids[1]);
    return {
        {"recall_k5", "mem_recall", R"({"query":"topic 7","k":5})"},
        {"recall_k100", "mem_recall", R"({"query":"topic 7","k":100})"},
        {"edges_all", "mem_edges", R"({"limit":500})"},
        {"edges_one", "mem_edges",
         R"({"src":)" + src + R"(,"dst":)" + dst + R"(,"kind":"causes"})"},
        {"get_100", "mem_get", ids_argument(static_cast<int>(ids[0]), 100)},
        {"fetch_50", "mem_fetch", R"({"limit":50})"},
        {"verify_100", "mem_verify", ids_argument(static_cast<int>(ids[0]), 100)},
        {"profile", "mem_profile", R"({"query":"topic 3","depth":1})"},
    };
  }

  std::vector<std::int64_t> ids;
};

TEST_P(MemRequestBudgetTest, EveryReadingToolAnswersAfterEveryOtherTool) {
  std::vector<ToolCall> before = calls();
  before.push_back({"remember", "mem_remember", R"({"text":"one more note","kind":"fact"})"});
  for (const ToolCall& first : before) {
    for (const ToolCall& then : calls()) {
      auto earlier = call(first.tool, first.arguments, kFrameLimit);
      auto later = call(then.tool, then.arguments, kFrameLimit);
      EXPECT_TRUE(earlier.has_value()) << first.label << ": " << earlier.error().message;
      EXPECT_TRUE(later.has_value())
          << then.label << " after " << first.label << ": " << later.error().message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, MemRequestBudgetTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

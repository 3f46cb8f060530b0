// mem_remember and mem_remember_batch on both region kinds: new atoms, replays under an
// idempotency key, refused reuse of a key, provenance edges, and all-or-nothing batches.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/memory_fixture.h"
#include "keldorn-mem/engine/edge_listing.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

class MemRememberTest : public MemoryFixture {
 protected:
  std::int64_t live_count() {
    auto got = call("mem_summarize", "{}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return got ? std::stoll(compact(*got->find("total"))) : -1;
  }
};

TEST_P(MemRememberTest, StoresAFactAndRepeatsWithoutAKey) {
  auto first = call("mem_remember", R"({"text":"hello","idempotency_key":null})");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::int64_t id = std::stoll(compact(*first->find("id")));
  EXPECT_GE(id, 1);
  EXPECT_EQ(compact(*first),
            R"({"id":)" + std::to_string(id) + R"(,"inserted":true,"status":"stored"})");
  auto second = call("mem_remember", R"({"text":"hello"})");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(compact(*second->find("id")), compact(*first->find("id")));
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(id) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->find("results")->as_array()[0].find("atom")->find("kind")->as_string(), "fact");
}

TEST_P(MemRememberTest, ReplaysAKeyAndRefusesItsReuse) {
  auto first = call("mem_remember", R"({"text":"hello","idempotency_key":"k1"})");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(first->find("inserted")->as_bool());
  auto replay = call("mem_remember", R"({"text":"hello","idempotency_key":"k1"})");
  ASSERT_TRUE(replay.has_value()) << replay.error().message;
  EXPECT_FALSE(replay->find("inserted")->as_bool());
  EXPECT_EQ(replay->find("status")->as_string(), "stored");
  EXPECT_EQ(compact(*replay->find("id")), compact(*first->find("id")));
  auto changed = call("mem_remember", R"({"text":"other","idempotency_key":"k1"})");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(changed.error().message, "idempotency key is already bound to atom " +
                                         compact(*first->find("id")) + " with a different request");
  EXPECT_EQ(live_count(), 1);
}

TEST_P(MemRememberTest, RecordsProvenanceWithEvidence) {
  std::vector<std::int64_t> sources = remember({atom("a"), atom("b")});
  auto stored = call("mem_remember", R"({"text":"c","evidence":{"note":"x"},"sources":[)" +
                                         std::to_string(sources[1]) + "," +
                                         std::to_string(sources[0]) + "]}");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  std::string id = compact(*stored->find("id"));
  auto edges = call("mem_edges", R"({"src":)" + id + "}");
  ASSERT_TRUE(edges.has_value()) << edges.error().message;
  const JsonTree::Array& listed = edges->find("edges")->as_array();
  ASSERT_EQ(listed.size(), 2u);
  for (const JsonTree& edge : listed) {
    EXPECT_EQ(edge.find("kind")->as_string(), "derived_from");
    EXPECT_EQ(compact(*edge.find("evidence")), R"({"note":"x"})");
  }
}

TEST_P(MemRememberTest, RefusesASourceThatIsNotLive) {
  auto stored = call("mem_remember", R"({"text":"c","sources":[999]})");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(live_count(), 0);
}

std::string entry(std::string_view text, std::string_view key, std::string_view kind = "fact") {
  return R"({"text":")" + std::string(text) + R"(","kind":")" + std::string(kind) +
         R"(","idempotency_key":")" + std::string(key) + R"("})";
}

std::string batch_of(std::initializer_list<std::string> entries) {
  std::string out = R"({"atoms":[)";
  bool first = true;
  for (const std::string& e : entries) out += (std::exchange(first, false) ? "" : ",") + e;
  return out + "]}";
}

TEST_P(MemRememberTest, BatchReplaysKnownKeysInOrder) {
  auto first = call("mem_remember_batch", batch_of({entry("a", "A"), entry("b", "B")}));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const JsonTree::Array& made = first->find("results")->as_array();
  ASSERT_EQ(made.size(), 2u);
  std::string a = compact(*made[0].find("id")), b = compact(*made[1].find("id"));
  EXPECT_EQ(std::stoll(b), std::stoll(a) + 1);
  EXPECT_TRUE(made[0].find("inserted")->as_bool());
  auto again = call("mem_remember_batch", batch_of({entry("a", "A"), entry("b", "B")}));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(compact(*again), R"({"results":[{"id":)" + a + R"(,"inserted":false},{"id":)" + b +
                                 R"(,"inserted":false}]})");
  auto mixed =
      call("mem_remember_batch", batch_of({entry("a", "A"), entry("c", "C"), entry("b", "B")}));
  ASSERT_TRUE(mixed.has_value()) << mixed.error().message;
  const JsonTree::Array& results = mixed->find("results")->as_array();
  EXPECT_EQ(compact(*results[0].find("id")), a);
  EXPECT_TRUE(results[1].find("inserted")->as_bool());
  EXPECT_EQ(compact(*results[2].find("id")), b);
  EXPECT_FALSE(results[2].find("inserted")->as_bool());
  // The binding is per kind: the same key under another kind stores a new atom.
  auto other_kind = call("mem_remember_batch", batch_of({entry("a", "A", "note")}));
  ASSERT_TRUE(other_kind.has_value()) << other_kind.error().message;
  EXPECT_TRUE(other_kind->find("results")->as_array()[0].find("inserted")->as_bool());
  EXPECT_EQ(live_count(), 4);
}

TEST_P(MemRememberTest, BatchWithAChangedKeyStoresNothing) {
  auto first = call("mem_remember_batch", batch_of({entry("a", "A")}));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::string a = compact(*first->find("results")->as_array()[0].find("id"));
  auto changed = call("mem_remember_batch", batch_of({entry("new", "N"), entry("changed", "A")}));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(changed.error().message,
            "idempotency key is already bound to atom " + a + " with a different request");
  EXPECT_EQ(live_count(), 1);
}

TEST_P(MemRememberTest, BatchOfTheLimitStoresConsecutiveIds) {
  std::string arguments = R"({"atoms":[)";
  for (int i = 0; i < 1000; ++i) {
    arguments += (i ? "," : "") + entry("atom " + std::to_string(i), "key " + std::to_string(i));
  }
  auto stored = call("mem_remember_batch", arguments + "]}");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  const JsonTree::Array& results = stored->find("results")->as_array();
  ASSERT_EQ(results.size(), 1000u);
  std::int64_t first = std::stoll(compact(*results[0].find("id")));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(std::stoll(compact(*results[i].find("id"))), first + static_cast<std::int64_t>(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, MemRememberTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

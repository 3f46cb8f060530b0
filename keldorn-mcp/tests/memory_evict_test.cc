// mem_evict on both region kinds: what each policy removes, immutable atoms kept except
// by purge_region, and the purge gate's exact-name confirmation.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// evict builds its own ToolContext because the fixture's call runs with the gate flag fixed at
// false. live_count goes through mem_summarize, so removals are checked by a second tool and not
// just by evict's own answer.
class MemEvictTest : public MemoryFixture {
 protected:
  std::expected<JsonTree, ToolError> evict(const std::string& arguments, bool allow = false) {
    DatabaseScopeHooks hooks(db);
    // Declared after hooks, so the guard is destroyed before the object it was given.
    RequestScopeGuard scopes(hooks, std::make_shared<buffer::CancelFlag>(0), 10485760);
    ToolContext with_gate{engine, kRegion, allow};
    return build_tool_registry()
        ->find("mem_evict")
        ->call(with_gate, testing::frame_json(arguments));
  }
  std::int64_t live_count() {
    auto got = call("mem_summarize", "{}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    // -1 equals no real count, so a failed call also fails the caller's comparison.
    return got ? std::stoll(compact(*got->find("total"))) : -1;
  }
};

TEST_P(MemEvictTest, PoliciesRemoveTheirAtoms) {
  mem::AtomInput expired = atom("expired");
  // 1 lies far in the past, so the atom counts as expired from the moment it is written.
  expired.expires_at = 1;
  mem::AtomInput unimportant = atom("unimportant");
  // Both values lie under the thresholds used below: -1 under 0 and 0.1 under 0.5.
  unimportant.importance = -1.0f;
  unimportant.confidence = 0.1f;
  mem::AtomInput tagged = atom("tagged");
  tagged.payload = testing::frame_json(R"({"tag":"drop","n":1})");
  mem::AtomInput locked = atom("locked");
  locked.immutable = true;
  // Has the same tag as the atom above, so the predicate fits both and only immutability keeps
  // this one.
  locked.payload = testing::frame_json(R"({"tag":"drop"})");
  remember({std::move(expired), std::move(unimportant), std::move(tagged), std::move(locked),
            atom("plain")});
  // The policies run in turn on the same five atoms, so their order matters: three removals of one
  // atom each leave locked and plain, the 2 that live_count expects.
  auto removed = evict(R"({"policy":"expired"})");
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(compact(*removed), R"({"removed":1})");
  removed =
      evict(R"({"confidence_threshold":0.5,"importance_threshold":0,"policy":"low_importance"})");
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(compact(*removed), R"({"removed":1})");
  // The tagged payload also holds n, so a predicate needs to match only the fields it names.
  removed = evict(R"({"policy":"predicate_match","predicate":{"tag":"drop"}})");
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(compact(*removed), R"({"removed":1})");
  EXPECT_EQ(live_count(), 2);
  // Two atoms are left, one of them immutable, and keeping half removes neither.
  removed = evict(R"({"keep_fraction":0.5,"policy":"lru"})");
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(compact(*removed), R"({"removed":0})");
  // This is 2^53 - 1, the top of the range in which a double holds every integer exactly. As an
  // age in microseconds it is about 285 years, so no atom is stale.
  removed = evict(R"({"older_than_micros":9007199254740991,"policy":"stale"})");
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(compact(*removed), R"({"removed":0})");
}

TEST_P(MemEvictTest, PurgeNeedsTheOptInAndTheExactName) {
  mem::AtomInput locked = atom("locked");
  locked.immutable = true;
  remember({std::move(locked), atom("plain")});
  // One name differs in case and the other by a trailing space. The gate is open for both, so the
  // refusal comes from the name alone.
  for (const char* confirm : {"notes", "Notes "}) {
    auto refused =
        evict(std::string(R"({"confirm_region":")") + confirm + R"(","policy":"purge_region"})",
              /*allow=*/true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "confirm_region must exactly equal the name of the protected region");
  }
  auto purged = evict(R"({"confirm_region":"Notes","policy":"purge_region"})", /*allow=*/true);
  ASSERT_TRUE(purged.has_value()) << purged.error().message;
  // The count includes the immutable atom, which the other policies leave in place.
  EXPECT_EQ(compact(*purged), R"({"removed":2})");
  EXPECT_EQ(live_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Regions, MemEvictTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

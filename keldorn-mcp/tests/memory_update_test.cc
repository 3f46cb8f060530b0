// mem_update on both region kinds: a payload replaced in place, `changed` false for an
// equal JSON value whatever its key order, and immutable or expired atoms refused.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

class MemUpdateTest : public MemoryFixture {
 protected:
  // Reads the payload back through mem_get, so the tests see what was stored and not what
  // mem_update reported. A failed call gives "", which equals no JSON text.
  std::string payload_of(std::int64_t id) {
    auto got = call("mem_get", R"({"ids":[)" + std::to_string(id) + "]}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return got ? compact(*got->find("results")->as_array()[0].find("atom")->find("payload")) : "";
  }
};

TEST_P(MemUpdateTest, ReplacesAndComparesAsJsonValues) {
  std::vector<std::int64_t> ids = remember({atom("a")});
  const std::string id = std::to_string(ids[0]);
  // Sent with b before a; the read below gives a before b, so the order in which keys were sent is
  // not kept.
  auto changed = call("mem_update", R"({"id":)" + id + R"(,"payload":{"b":[1,2],"a":"x"}})");
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_EQ(compact(*changed), R"({"changed":true,"id":)" + id + "}");
  EXPECT_EQ(payload_of(ids[0]), R"({"a":"x","b":[1,2]})");
  auto same = call("mem_update", R"({"id":)" + id + R"(,"payload":{"a":"x","b":[1,2]}})");
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_FALSE(same->find("changed")->as_bool());
  // Unlike keys, array elements are compared in order: [2,1] differs from [1,2] and counts as a
  // change.
  auto reordered = call("mem_update", R"({"id":)" + id + R"(,"payload":{"a":"x","b":[2,1]}})");
  ASSERT_TRUE(reordered.has_value()) << reordered.error().message;
  EXPECT_TRUE(reordered->find("changed")->as_bool());
}

TEST_P(MemUpdateTest, RefusesImmutableExpiredAndMissingAtoms) {
  mem::AtomInput locked = atom("locked");
  locked.immutable = true;
  mem::AtomInput expired = atom("expired");
  // A time of 1 is long past, so the atom is expired as soon as it is stored and the test need not
  // wait. Storing it still yields an id.
  expired.expires_at = 1;
  std::vector<std::int64_t> ids = remember({std::move(locked), std::move(expired)});
  // Immutable, expired and absent atoms get the same message, so a caller cannot tell from it
  // which of the three applied.
  for (std::int64_t id : {ids[0], ids[1], std::int64_t{999}}) {
    auto refused = call("mem_update", R"({"id":)" + std::to_string(id) + R"(,"payload":1})");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ToolError::Kind::Rejected);
    EXPECT_EQ(refused.error().message,
              "atom " + std::to_string(id) + " is not live and mutable in region 'notes'");
  }
  // The atom was stored without a payload, so null shows that the refused update wrote nothing.
  EXPECT_EQ(payload_of(ids[0]), "null");
}

INSTANTIATE_TEST_SUITE_P(Regions, MemUpdateTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

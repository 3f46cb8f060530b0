// mem_get and the atom resource on both region kinds: atoms by id in request order,
// found or not, the same atom object through either road, and the request's flag and
// result budget obeyed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-mcp/server/memory/atom_resource.h"
#include "keldorn-mcp/tests/memory_fixture.h"
#include "keldorn/key_erasure_types.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// Each test stores atoms through the fixture and gets them back by id, with the mem_get tool
// through call() or with the atom resource through read(), then compares the JSON. Limits arrive
// in two ways: call() takes the frame limit and cancel flag as arguments, while read() installs
// them in a request scope that stays open around the resource's read. The tests rely on remember()
// giving ids in the order of its input, and use 999 as an id that was not stored. A second fixture
// erases one atom's key between storing and reading.
class MemGetTest : public MemoryFixture {
 protected:
  // The guard is built on the hooks, so the hooks are declared first and destroyed last; both stay
  // alive until the outcome has been built. A flag of 0 means not cancelled, where
  // ACancelledRequestReadsNothing uses 1. The default limit is 10 x 1024 x 1024 = 10485760.
  ResourceReadOutcome read(const std::string& uri, std::uint64_t frame_limit = 10485760) {
    DatabaseScopeHooks hooks(db);
    RequestScopeGuard scopes(hooks, std::make_shared<buffer::CancelFlag>(0), frame_limit);
    return make_atom_resource()->read(context(), uri);
  }
};

TEST_P(MemGetTest, AnswersInRequestOrderWithFoundAndMissing) {
  mem::AtomInput second = atom("Ada met Grace", "evidence");
  second.payload = testing::frame_json(R"({"where":"lab","n":1.5})");
  second.importance = 0.5f;
  second.immutable = true;
  std::vector<std::int64_t> ids = remember({atom("first"), std::move(second)});
  ASSERT_EQ(ids.size(), 2u);
  // Asks for the second atom, an unknown id, then the first, so neither storage order nor
  // ascending ids would give the expected places.
  auto got = call("mem_get",
                  R"({"ids":[)" + std::to_string(ids[1]) + ",999," + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const JsonTree::Array& results = got->find("results")->as_array();
  ASSERT_EQ(results.size(), 3u);
  // An unknown id does not fail the call. It keeps its place in the array, with a null atom and
  // the id it was asked under.
  EXPECT_EQ(compact(*results[1].find("atom")), "null");
  EXPECT_FALSE(results[1].find("found")->as_bool());
  EXPECT_EQ(compact(*results[1].find("requested_id")), "999");
  const JsonTree& found = *results[0].find("atom");
  EXPECT_EQ(found.find("text")->as_string(), "Ada met Grace");
  EXPECT_EQ(found.find("kind")->as_string(), "evidence");
  // The payload was written with "where" before "n" and comes back with its keys in sorted order,
  // so the expected text must be sorted too.
  EXPECT_EQ(compact(*found.find("payload")), R"({"n":1.5,"where":"lab"})");
  EXPECT_EQ(compact(*found.find("importance")), "0.5");
  EXPECT_EQ(compact(*found.find("confidence")), "1.0");
  EXPECT_TRUE(found.find("immutable")->as_bool());
  // A lookup by id has no query to score against, so relevance is present but null.
  EXPECT_TRUE(found.find("relevance")->is_null());
  EXPECT_EQ(results[2].find("atom")->find("text")->as_string(), "first");
  // Three results give two links: the missing id gets none, and the links keep request order.
  auto links = build_tool_registry()->find("mem_get")->resource_links(context(), *got);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].uri, "memory://atom/" + std::to_string(ids[1]));
}

TEST_P(MemGetTest, ExpiredAtomsAreNotFound) {
  mem::AtomInput expired = atom("gone");
  // An expiry of 1 is already past when the atom is stored. remember() still returns an id for it,
  // which lets the test ask for a row that exists but has expired.
  expired.expires_at = 1;
  std::vector<std::int64_t> ids = remember({std::move(expired)});
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_FALSE(got->find("results")->as_array()[0].find("found")->as_bool());
}

TEST_P(MemGetTest, ACancelledRequestReadsNothing) {
  std::vector<std::int64_t> ids = remember({atom("x")});
  // The flag is raised before the call starts, so the refusal does not depend on timing.
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(ids[0]) + "]}", 10485760, flag);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(got.error().message, "the operation was cancelled");
}

TEST_P(MemGetTest, AnAtomBeyondTheResultBudgetIsRefused) {
  // The text alone is 600 characters against a limit of 512, so the atom cannot fit whatever the
  // JSON around it adds. Only the start of the message is compared, which leaves the reported size
  // free to change.
  std::vector<std::int64_t> ids = remember({atom(std::string(600, 'x'))});
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(ids[0]) + "]}", 512);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ToolError::Kind::Rejected);
  EXPECT_TRUE(got.error().message.starts_with("memory read limit exceeded: item is "))
      << got.error().message;
  // The same refusal has a different kind on each road: Rejected from the tool, LimitExceeded from
  // the resource.
  auto read_outcome = read("memory://atom/" + std::to_string(ids[0]), 512);
  ASSERT_TRUE(std::holds_alternative<ResourceError>(read_outcome));
  EXPECT_EQ(std::get<ResourceError>(read_outcome).kind, ResourceError::Kind::LimitExceeded);
}

TEST_P(MemGetTest, TheResourceAnswersTheSameAtomObject) {
  std::vector<std::int64_t> ids = remember({atom("one"), atom("two")});
  std::string id = std::to_string(ids[1]);
  auto got = call("mem_get", R"({"ids":[)" + id + "]}");
  ASSERT_TRUE(got.has_value());
  std::string expected = compact(*got->find("results")->as_array()[0].find("atom"));
  // A plus sign and leading zeros still name the same atom. The contents echo the URI as it was
  // asked, not a normalized form, while the text equals the tool's atom object exactly.
  for (std::string uri : {"memory://atom/" + id, "memory://atom/+" + id, "memory://atom/00" + id}) {
    auto outcome = read(uri);
    ASSERT_TRUE(std::holds_alternative<std::vector<ResourceContents>>(outcome)) << uri;
    const auto& contents = std::get<std::vector<ResourceContents>>(outcome);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].uri, uri);
    EXPECT_EQ(contents[0].mime_type, "application/json");
    EXPECT_EQ(contents[0].text, expected);
  }
  for (const char* missing : {"memory://atom/0", "memory://atom/-3", "memory://atom/999"}) {
    auto outcome = read(missing);
    ASSERT_TRUE(std::holds_alternative<ResourceError>(outcome)) << missing;
    EXPECT_EQ(std::get<ResourceError>(outcome).kind, ResourceError::Kind::NotFound);
    EXPECT_EQ(std::get<ResourceError>(outcome).message,
              "no atom with id " + std::string(missing).substr(14));
  }
}

// An encrypted region's atom whose key slot is erased keeps its row but can no longer be
// opened: it is answered as not found, beside the atoms that still open.
class MemGetErasedKeyTest : public MemoryFixture {};

TEST_P(MemGetErasedKeyTest, AnAtomWithAnErasedKeyIsNotFound) {
  std::vector<std::int64_t> ids = remember({atom("kept"), atom("erased")});
  ASSERT_EQ(ids.size(), 2u);
  auto region = mem::lookup_region(*engine, mem::fold_region_name(kRegion));
  ASSERT_TRUE(region.has_value());
  // The slot and generation are read from the atom's own row, because the erase request has to
  // name the key that this atom was stored with.
  auto key = rows(
      fmt::format("SELECT key_slot, key_gen FROM {} WHERE id = {}", region->atoms_table, ids[1]));
  ASSERT_EQ(key.size(), 1u);
  const TombstoneRequest erase{.atom_id = static_cast<std::uint64_t>(ids[1]),
                               .slot = static_cast<std::uint32_t>(key[0][0].as_integer()),
                               .generation = static_cast<std::uint64_t>(key[0][1].as_integer())};
  {
    // The block ends the session handle's life before mem_get runs.
    DatabaseHandle session = engine->lock_session();
    ASSERT_TRUE(db->tombstone_batch(session, {&erase, 1}).has_value());
  }
  auto got =
      call("mem_get", R"({"ids":[)" + std::to_string(ids[1]) + "," + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const JsonTree::Array& results = got->find("results")->as_array();
  ASSERT_EQ(results.size(), 2u);
  // Comparing the whole object shows that an erased atom looks the same as an id that never
  // existed, with no extra member to tell them apart.
  EXPECT_EQ(compact(results[0]),
            R"({"atom":null,"found":false,"requested_id":)" + std::to_string(ids[1]) + "}");
  EXPECT_EQ(results[1].find("atom")->find("text")->as_string(), "kept");
}

// Only the encrypted kind is listed, since the test needs a key to erase. The generator turns the
// region kind into the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Regions, MemGetErasedKeyTest,
                         ::testing::Values(testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

INSTANTIATE_TEST_SUITE_P(Regions, MemGetTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

// mem_get and the atom resource on both region kinds: atoms by id in request order,
// found or not, the same atom object through either road, and the request's flag and
// result budget obeyed.

#include <gtest/gtest.h>

#include "keldorn-mcp/server/memory/atom_resource.h"
#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

class MemGetTest : public MemoryFixture {
 protected:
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
  auto got = call("mem_get",
                  R"({"ids":[)" + std::to_string(ids[1]) + ",999," + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const JsonTree::Array& results = got->find("results")->as_array();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(compact(*results[1].find("atom")), "null");
  EXPECT_FALSE(results[1].find("found")->as_bool());
  EXPECT_EQ(compact(*results[1].find("requested_id")), "999");
  const JsonTree& found = *results[0].find("atom");
  EXPECT_EQ(found.find("text")->as_string(), "Ada met Grace");
  EXPECT_EQ(found.find("kind")->as_string(), "evidence");
  EXPECT_EQ(compact(*found.find("payload")), R"({"n":1.5,"where":"lab"})");
  EXPECT_EQ(compact(*found.find("importance")), "0.5");
  EXPECT_EQ(compact(*found.find("confidence")), "1.0");
  EXPECT_TRUE(found.find("immutable")->as_bool());
  EXPECT_TRUE(found.find("relevance")->is_null());
  EXPECT_EQ(results[2].find("atom")->find("text")->as_string(), "first");
  auto links = build_tool_registry()->find("mem_get")->resource_links(context(), *got);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].uri, "memory://atom/" + std::to_string(ids[1]));
}

TEST_P(MemGetTest, ExpiredAtomsAreNotFound) {
  mem::AtomInput expired = atom("gone");
  expired.expires_at = 1;
  std::vector<std::int64_t> ids = remember({std::move(expired)});
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_FALSE(got->find("results")->as_array()[0].find("found")->as_bool());
}

TEST_P(MemGetTest, ACancelledRequestReadsNothing) {
  std::vector<std::int64_t> ids = remember({atom("x")});
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(ids[0]) + "]}", 10485760, flag);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(got.error().message, "the operation was cancelled");
}

TEST_P(MemGetTest, AnAtomBeyondTheResultBudgetIsRefused) {
  std::vector<std::int64_t> ids = remember({atom(std::string(600, 'x'))});
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(ids[0]) + "]}", 512);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ToolError::Kind::Rejected);
  EXPECT_TRUE(got.error().message.starts_with("memory read limit exceeded: item is "))
      << got.error().message;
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

INSTANTIATE_TEST_SUITE_P(Regions, MemGetTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp

#include "keldorn-sql/json/json_strip_nulls.h"

#include <gtest/gtest.h>

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace json_strip_nulls_test {

// {"k": {"k": ... {"k": null, "v": 1} ...}, "n": null} nested `depth` times.
JsonTree nested_objects(int depth) {
  // Each level's members are moved in: a braced list would copy the inner tree per level.
  auto level = [](JsonTree inner, const char* second_key, JsonTree second) {
    JsonTree::Object members;
    members.reserve(2);
    members.push_back(JsonMember{"k", std::move(inner)});
    members.push_back(JsonMember{second_key, std::move(second)});
    return JsonTree::object(std::move(members));
  };
  JsonTree node = level(JsonTree::null(), "v", JsonTree::number("1"));
  for (int i = 0; i < depth; ++i) node = level(std::move(node), "n", JsonTree::null());
  return node;
}

// The walk keeps its own stack: a document far deeper than any text allows is stripped
// at every level.
TEST(StripJsonNulls, StripsAHundredThousandLevels) {
  constexpr int kDepth = 100'000;
  JsonTree tree = nested_objects(kDepth);
  CancellationPoll poll(nullptr);
  ASSERT_TRUE(strip_json_nulls(tree, poll).has_value());
  const JsonTree* node = &tree;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(node->members().size(), 1u) << "level " << i;
    node = node->find("k");
    ASSERT_NE(node, nullptr);
  }
  ASSERT_EQ(node->members().size(), 1u);
  EXPECT_NE(node->find("v"), nullptr);
}

TEST(StripJsonNulls, SetFlagStopsTheWalk) {
  buffer::CancelFlag flag{1};
  JsonTree tree = nested_objects(1000);
  CancellationPoll poll(&flag);
  auto result = strip_json_nulls(tree, poll);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), interrupted_error().message());
}

}  // namespace json_strip_nulls_test
}  // namespace
}  // namespace keldorn::sql

#include "keldorn-mem/records/compact_json_text.h"

#include <gtest/gtest.h>

#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {
namespace {

using sql::JsonTree;

// A string member whose whole compact text is `total` bytes: {"s":"..."} is 8 + n.
JsonTree object_of_size(std::size_t total) {
  return JsonTree::object({{"s", JsonTree::string(std::string(total - 8, 'x'))}});
}

// The text kept in place, at the edge of the room in place, just past it, and far past
// it in many writes, against the string the JSON writer gives.
TEST(CompactJsonTextTest, HoldsTheWritersTextInPlaceOrOnTheHeap) {
  JsonTree::Array many;
  for (int i = 0; i < 200; ++i) many.push_back(JsonTree::number(std::to_string(i)));
  const struct {
    const char* name;
    JsonTree value;
  } cases[] = {
      {"null", JsonTree::null()},
      {"small object", JsonTree::object({{"n", JsonTree::number("1")}})},
      {"exactly the room in place", object_of_size(128)},
      {"one byte past it", object_of_size(129)},
      {"many small writes past it", JsonTree::array(std::move(many))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactJsonText text(c.value);
    EXPECT_EQ(text.view(), compact_json(c.value));
  }
  EXPECT_EQ(compact_json(object_of_size(128)).size(), 128u);
}

}  // namespace
}  // namespace keldorn::mem

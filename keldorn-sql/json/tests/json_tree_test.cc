/*
 * Pins the rules of the JSON tree itself: key order and duplicates in objects, insert and erase,
 * equality, and work on very deep trees. Trees are built by hand rather than parsed, and compared
 * either directly or through their compact text, which shows member order.
 */
#include "keldorn-sql/json/json_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/json/json_writer.h"

namespace keldorn::sql {
namespace {

JsonTree obj(std::initializer_list<std::pair<const char*, JsonTree>> members) {
  JsonTree::Object o;
  // Members are pushed in the order given; sorting and dropping duplicates happens in
  // JsonTree::object. The values are copied, since initializer list elements are const.
  for (const auto& [k, v] : members) o.push_back({k, v});
  return JsonTree::object(std::move(o));
}

TEST(JsonTree, ObjectsSortKeysByBytesAndKeepTheLaterDuplicate) {
  JsonTree t = obj({{"b", JsonTree::number("1")},
                    {"a", JsonTree::number("2")},
                    {"b", JsonTree::number("3")},
                    {"B", JsonTree::null()}});
  // Byte order puts "B" (0x42) before "a" (0x61), and of the two "b" members the later one, 3,
  // stays.
  EXPECT_EQ(json_text(t), "{\"B\":null,\"a\":2,\"b\":3}");
  ASSERT_NE(t.find("b"), nullptr);
  EXPECT_EQ(t.find("b")->number_text(), "3");
  EXPECT_EQ(t.find("c"), nullptr);
  // Looking up a key in something that is not an object gives null, not an error.
  EXPECT_EQ(JsonTree::number("1").find("a"), nullptr);
}

TEST(JsonTree, InsertReplacesAndKeepsOrderEraseRemoves) {
  JsonTree t = JsonTree::object();
  t.insert("m", JsonTree::boolean(true));
  t.insert("a", JsonTree::string("x"));
  t.insert("z", JsonTree::null());
  t.insert("m", JsonTree::boolean(false));
  EXPECT_EQ(json_text(t), "{\"a\":\"x\",\"m\":false,\"z\":null}");
  EXPECT_TRUE(t.erase("a"));
  EXPECT_FALSE(t.erase("a"));
  EXPECT_EQ(json_text(t), "{\"m\":false,\"z\":null}");
}

TEST(JsonTree, EqualityComparesNumberTextsAndStructure) {
  EXPECT_EQ(JsonTree::number("1"), JsonTree::number("1"));
  // Numbers keep their spelling, so equal values written differently are different trees.
  EXPECT_NE(JsonTree::number("1"), JsonTree::number("1.0"));
  EXPECT_NE(JsonTree::number("1"), JsonTree::string("1"));
  EXPECT_NE(JsonTree::array({JsonTree::null()}), JsonTree::array({}));
  EXPECT_NE(obj({{"a", JsonTree::null()}}), obj({{"b", JsonTree::null()}}));
  EXPECT_EQ(obj({{"a", JsonTree::array({JsonTree::boolean(true)})}}),
            obj({{"a", JsonTree::array({JsonTree::boolean(true)})}}));
}

// Wraps a leaf in `depth` containers, alternating arrays and objects.
JsonTree deep_tree(int depth) {
  JsonTree t = JsonTree::string("leaf");
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      JsonTree::Array a;
      // Moved, not copied: copying the inner tree at each level would make building quadratic in
      // the depth.
      a.push_back(std::move(t));
      t = JsonTree::array(std::move(a));
    } else {
      JsonTree::Object o;
      o.push_back({"k", std::move(t)});
      t = JsonTree::object(std::move(o));
    }
  }
  return t;
}

TEST(JsonTree, HundredThousandLevelsCopyCompareRenderAndDestroy) {
  constexpr int kDepth = 100'000;
  JsonTree t = deep_tree(kDepth);
  JsonTree copy = t;
  EXPECT_EQ(copy, t);
  // One level less also changes the outermost container: 100000 levels end in an object, 99999 in
  // an array.
  JsonTree other = deep_tree(kDepth - 1);
  EXPECT_NE(other, t);
  std::string text = json_text(t);
  // The quoted leaf takes 6 bytes, each array adds 2 brackets and each object 6 bytes for {"k":},
  // giving 6 + 100000 + 300000 = 400006.
  EXPECT_EQ(text.size(), 6 + (kDepth / 2) * 2 + (kDepth / 2) * 6);
  EXPECT_EQ(text.substr(0, 6), "{\"k\":[");
  copy = JsonTree::null();  // assignment releases the deep copy
  EXPECT_TRUE(copy.is_null());
}

}  // namespace
}  // namespace keldorn::sql

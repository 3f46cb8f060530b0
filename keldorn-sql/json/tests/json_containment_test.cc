/*
 * Tests JSON containment on JSONB bytes and on parsed trees. One table drives the plain byte
 * function, its interruptible form and the tree function, so their answers are compared on the
 * same documents. Separate tests cover malformed bytes, extreme depth and cancellation.
 */
#include "keldorn-sql/json/json_containment.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

// The two expected answers are kept apart because encodings and trees can disagree about number
// spellings.
struct ContainsCase {
  const char* name;
  std::string container;
  std::string candidate;
  bool jsonb;
  bool tree;  // the same texts as JSON trees
};

class Containment : public ::testing::TestWithParam<ContainsCase> {};

// Each row runs three times; the interruptible form gets a flag that is never set, so polling must
// not change the answer.
TEST_P(Containment, OnEncodingsAndOnTrees) {
  const auto& c = GetParam();
  auto a = parse_jsonb_text(c.container);
  auto b = parse_jsonb_text(c.candidate);
  ASSERT_TRUE(a.has_value() && b.has_value());
  auto plain = jsonb_contains(a->bytes(), b->bytes());
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(*plain, c.jsonb);
  buffer::CancelFlag clear{0};
  CancellationPoll poll(&clear);
  auto watched = jsonb_contains_interruptible(a->bytes(), b->bytes(), poll);
  ASSERT_TRUE(watched.has_value());
  EXPECT_EQ(*watched, c.jsonb);
  EXPECT_EQ(json_tree_contains(*read_json_tree(c.container), *read_json_tree(c.candidate)), c.tree);
}

// In RealSpellingsAsNumbersOrTexts the encodings of 1.0 and 1.00 match as reals, but the trees do
// not match because the spellings differ. An integer never matches a real in either form. An array
// holds a bare scalar that is one of its elements, yet it does not hold a bare object, and a match
// inside a nested array does not count for the outer one.
INSTANTIATE_TEST_SUITE_P(
    Documents, Containment,
    ::testing::Values(
        ContainsCase{"ObjectSubset", "{\"a\":1,\"b\":2}", "{\"a\":1}", true, true},
        ContainsCase{"ObjectSuperset", "{\"a\":1}", "{\"a\":1,\"b\":2}", false, false},
        ContainsCase{"IntegerAgainstReal", "{\"a\":1}", "{\"a\":1.0}", false, false},
        ContainsCase{"EmptyObjects", "{}", "{}", true, true},
        ContainsCase{"EmptyHoldsNoMember", "{}", "{\"a\":null}", false, false},
        ContainsCase{"ArrayAnyOrder", "[1,2,3]", "[3,1]", true, true},
        ContainsCase{"ArrayDuplicatesNeedOneCopy", "[1,2,3]", "[1,1,1]", true, true},
        ContainsCase{"NestedArray", "[1,[2,3]]", "[[3]]", true, true},
        ContainsCase{"NestedElementNotTopLevel", "[1,[2,3]]", "[3]", false, false},
        ContainsCase{"ArrayHoldsScalar", "[1,2]", "2", true, true},
        ContainsCase{"ScalarHoldsNoArray", "2", "[2]", false, false},
        ContainsCase{"EmptyArrays", "[]", "[]", true, true},
        ContainsCase{"AnyArrayHoldsEmpty", "[1]", "[]", true, true},
        ContainsCase{"EmptyArrayHoldsNothing", "[]", "[1]", false, false},
        ContainsCase{"TrueIsNotFalse", "[true]", "[false]", false, false},
        ContainsCase{"DeepMember", "{\"a\":[1,2,{\"b\":3}]}", "{\"a\":[{\"b\":3}]}", true, true},
        ContainsCase{"EmptyInnerObject", "{\"a\":{\"b\":1}}", "{\"a\":{}}", true, true},
        ContainsCase{"ObjectHoldsNoArray", "{\"a\":1}", "[1]", false, false},
        ContainsCase{"ArrayHoldsNoObject", "[{\"a\":1}]", "{\"a\":1}", false, false},
        ContainsCase{"RealSpellingsAsNumbersOrTexts", "[1.0]", "[1.00]", true, false},
        ContainsCase{"RealNotInteger", "[1.0]", "[1]", false, false},
        ContainsCase{"EqualScalars", "\"x\"", "\"x\"", true, true},
        ContainsCase{"LaterArrayElementMatches", "[[1],[2,5]]", "[[5],[1]]", true, true}),
    [](const ::testing::TestParamInfo<ContainsCase>& info) {
      // GoogleTest takes only letters, digits and underscores in these names, and they must be
      // unique within the suite.
      return std::string(info.param.name);
    });

// The container's outer header is sound: 62 is an array with two payload bytes. Inside it, 52
// announces a two-byte string but only 61 follows, so the fault shows only when the element is
// read. The candidate is [null], which gives the search something to look for.
TEST(Containment, MalformedBytesGiveTheReaderError) {
  const std::uint8_t bad[] = {0x62, 0x52, 0x61};
  const std::uint8_t null_element[] = {0x61, 0x00};
  auto r = jsonb_contains(bad, null_element);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "JSONB payload truncated");
}

// Both forms must get through 100,000 nested objects, where a stack frame per level could exhaust
// the stack. Comparing the document with itself forces the walk down to the innermost 1 before the
// answer can be true.
TEST(Containment, HundredThousandLevelsDeep) {
  constexpr int kDepth = 100'000;
  JsonTree t = JsonTree::number("1");
  for (int i = 0; i < kDepth; ++i) {
    JsonTree::Object o;
    // Moving the tree into its new parent avoids copying the whole chain at each level.
    o.push_back({"k", std::move(t)});
    t = JsonTree::object(std::move(o));
  }
  auto bytes = json_to_value(t, DataType::of(ValueTag::Jsonb));
  ASSERT_TRUE(bytes.has_value());
  auto r = jsonb_contains(bytes->bytes(), bytes->bytes());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_TRUE(json_tree_contains(t, t));
}

// Both sides are the same single string, so an uncancelled call would answer true. There are no
// elements to step over, so the error shows that the flag is read for a lone scalar as well.
TEST(Containment, LongComparisonsReadTheFlag) {
  std::string big = "\"" + std::string(10000, 'x') + "\"";
  auto a = parse_jsonb_text(big);
  buffer::CancelFlag set{1};
  CancellationPoll poll(&set);
  auto r = jsonb_contains_interruptible(a->bytes(), a->bytes(), poll);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "storage error: the operation was cancelled");
}

}  // namespace
}  // namespace keldorn::sql

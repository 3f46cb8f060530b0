/*
 * Checks the rules a page must meet at its place in a descent: its level against the recorded tree
 * depth, and its keys against the bounds handed down from the branches above. Table cases set
 * level, depth and bounds by hand and run check_descent_page on one fixed leaf or branch. The
 * remaining tests derive child bounds from a branch, once against written-out values and once by
 * comparing the bounds a search gathers with those read from the cells next to the chosen child.
 */
#include "keldorn-buffer/descent_bounds.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::buffer {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace descent_bounds_test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Two-digit keys, so byte order is numeric order.
std::string fmt_key(std::size_t n) {
  // Keeps the last two decimal digits, so the order holds for 0 to 99: 92 gives "92", but 100
  // would give "00". The largest number used below is 12 + 2 * 40 = 92.
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// A leaf holding keys "c", "e" and "g".
page::PageBody leaf_ceg() {
  page::PageBody body = page::new_page(5, static_cast<std::uint16_t>(page::PageType::Leaf), 1);
  const std::vector<std::string> keys{"c", "e", "g"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(
        page::insert_cell_at(body, i, bytes(keys[i]), page::ValType::Inline, bytes("v")).value());
  }
  return body;
}

// A branch with separators "c" and "g" over children 10, 11 and 12.
page::PageBody branch_cg() {
  // Child 10 takes keys below "c", child 11 keys from "c" up to but not including "g", and child
  // 12 keys from "g" on.
  page::PageBody body = page::new_page(6, static_cast<std::uint16_t>(page::PageType::Branch), 1);
  EXPECT_TRUE(page::append_cell(body, page::encode_branch_cell(10, bytes("c")).value()));
  EXPECT_TRUE(page::append_cell(body, page::encode_branch_cell(11, bytes("g")).value()));
  page::set_right_child(body, 12);
  return body;
}

struct Case {
  std::string name;
  bool branch;  // else the "c e g" leaf
  // Counted from 1 at the root.
  std::uint16_t level;
  // The deepest level a leaf may have; a branch must stay above it. With 0 no depth is recorded,
  // and even a branch at level 9 passes.
  std::uint16_t depth;
  std::string lower;  // empty: unbounded
  std::string upper;  // empty: unbounded
  bool refused;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DescentCheck : public ::testing::TestWithParam<Case> {};

TEST_P(DescentCheck, RefusesPagesThatCannotStandThere) {
  const Case& c = GetParam();
  const page::PageBody body = c.branch ? branch_cg() : leaf_ceg();
  const Bytes lower = bytes(c.lower);
  const Bytes upper = bytes(c.upper);
  DescentBounds at = root_bounds(c.depth);
  at.level = c.level;
  at.has_lower = !c.lower.empty();
  at.has_upper = !c.upper.empty();
  at.lower = lower;
  at.upper = upper;
  auto checked = check_descent_page(body, at);
  if (c.refused) {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), StorageErrorKind::DatabaseCorrupted);
  } else {
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
  }
}

// The lower bound is inclusive and the upper one exclusive: a leaf starting at "c" passes with
// lower "c", while one ending at "g" fails with upper "g". A separator equal to the upper bound
// fails too, since the right child would be left with the empty range from "g" to "g". A leaf may
// stand higher than the recorded depth but not deeper, and a branch needs at least one level
// beneath it.
INSTANTIATE_TEST_SUITE_P(
    Pages, DescentCheck,
    ::testing::Values(Case{"RootLeafOfOneLevelTree", false, 1, 1, "", "", false},
                      Case{"LeafAboveTheRecordedDepth", false, 1, 3, "", "", false},
                      Case{"LeafBelowTheRecordedDepth", false, 3, 2, "", "", true},
                      Case{"BranchAboveTheLeafLevel", true, 1, 2, "", "", false},
                      Case{"BranchAtTheLeafLevel", true, 2, 2, "", "", true},
                      Case{"BranchOfUnrecordedDepth", true, 9, 0, "", "", false},
                      Case{"KeysWithinBothBounds", false, 2, 2, "c", "h", false},
                      Case{"FirstKeyEqualToTheLowerBound", false, 2, 2, "c", "", false},
                      Case{"FirstKeyBelowTheLowerBound", false, 2, 2, "d", "", true},
                      Case{"LastKeyEqualToTheUpperBound", false, 2, 2, "", "g", true},
                      Case{"LastKeyAboveTheUpperBound", false, 2, 2, "a", "f", true},
                      Case{"SeparatorsWithinTheBounds", true, 1, 3, "b", "h", false},
                      Case{"SeparatorAtTheUpperBound", true, 1, 3, "b", "g", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(DescentBoundsTest, ChildBoundsComeFromTheNeighbouringSeparators) {
  const page::PageBody branch = branch_cg();
  DescentBounds root = root_bounds(2);
  // The leftmost child has no separator before it, so it takes over the root's missing lower
  // bound.
  auto first = child_bounds(branch, 0, root).value();
  EXPECT_FALSE(first.has_lower);
  ASSERT_TRUE(first.has_upper);
  EXPECT_EQ(Bytes(first.upper.begin(), first.upper.end()), bytes("c"));
  EXPECT_EQ(first.level, 2);

  auto middle = child_bounds(branch, 1, root).value();
  EXPECT_EQ(Bytes(middle.lower.begin(), middle.lower.end()), bytes("c"));
  EXPECT_EQ(Bytes(middle.upper.begin(), middle.upper.end()), bytes("g"));

  // The right child keeps the upper bound of the branch's own place.
  const Bytes outer = bytes("k");
  DescentBounds inner = root;
  inner.has_upper = true;
  inner.upper = outer;
  // Index 2 equals the cell count and so names the right child: "g" comes from the last cell and
  // "k" from the bounds passed in.
  auto right = child_bounds(branch, 2, inner).value();
  EXPECT_EQ(Bytes(right.lower.begin(), right.lower.end()), bytes("g"));
  EXPECT_EQ(Bytes(right.upper.begin(), right.upper.end()), bytes("k"));

  // Held bounds survive the page they were taken from.
  HeldBounds held(middle);
  EXPECT_EQ(Bytes(held.view().lower.begin(), held.view().lower.end()), bytes("c"));
  EXPECT_EQ(held.view().level, 2);
}

// The search's own separators must be the ones a separate read of the neighbouring
// cells gives, for keys below, on, between and above every separator, and for branch
// sizes that send the binary search down every shape of path.
TEST(DescentBoundsTest, SearchStepBoundsEqualTheNeighbouringSeparators) {
  for (std::size_t cells = 1; cells <= 40; ++cells) {
    page::PageBody branch =
        page::new_page(6, static_cast<std::uint16_t>(page::PageType::Branch), 1);
    for (std::size_t i = 0; i < cells; ++i) {
      // Separators are even numbers from 10, so odd probes fall between them. With three cells
      // they are 10, 12 and 14, and probe 11 must get the bounds "10" and "12".
      const std::string key = fmt_key(10 + 2 * i);
      ASSERT_TRUE(page::append_cell(
          branch,
          page::encode_branch_cell(static_cast<std::uint32_t>(100 + i), bytes(key)).value()));
    }
    page::set_right_child(branch, 99);
    // Outer bounds on both sides give the first and last child something to inherit, so the
    // comparison covers the ends as well.
    const Bytes outer_low = bytes("00");
    const Bytes outer_high = bytes("zz");
    DescentBounds at = root_bounds(3);
    at.lower = outer_low;
    at.upper = outer_high;
    at.has_lower = at.has_upper = true;
    for (std::size_t probe = 8; probe <= 12 + 2 * cells; ++probe) {
      const Bytes key = bytes(fmt_key(probe));
      auto step = page::branch_search_step(branch, key).value();
      // The separate read below uses step.index, so the index is first held against the plain
      // search; otherwise both sides could agree on the wrong child.
      ASSERT_EQ(step.index, page::branch_search(branch, key).value()) << cells << " " << probe;
      const DescentBounds folded = child_bounds(step, at);
      const DescentBounds read = child_bounds(branch, step.index, at).value();
      EXPECT_EQ(folded.level, read.level);
      EXPECT_EQ(Bytes(folded.lower.begin(), folded.lower.end()),
                Bytes(read.lower.begin(), read.lower.end()))
          << cells << " " << probe;
      EXPECT_EQ(Bytes(folded.upper.begin(), folded.upper.end()),
                Bytes(read.upper.begin(), read.upper.end()))
          << cells << " " << probe;
    }
  }
}

}  // namespace descent_bounds_test
}  // namespace
}  // namespace keldorn::buffer

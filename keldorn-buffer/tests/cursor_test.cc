// Cursors and point descents: seeks across leaf boundaries, advancing, empty trees, and
// crafted trees with cycles, missing children and pages of the wrong kind.

#include "keldorn-buffer/cursor.h"

#include <gtest/gtest.h>

#include "keldorn-buffer/tests/memory_tree.h"
#include "keldorn-page/branch_node.h"

namespace keldorn::buffer {
namespace {

using testing::be_key;
using testing::MemoryTree;

void put_leaf(PageMap& pages, std::uint32_t id, std::initializer_list<std::uint64_t> keys) {
  auto body = page::new_page(id, static_cast<std::uint16_t>(page::PageType::Leaf), 1);
  std::size_t i = 0;
  for (auto k : keys) {
    const std::uint8_t v[1] = {static_cast<std::uint8_t>(k)};
    ASSERT_TRUE(page::insert_cell_at(body, i++, be_key(k), page::ValType::Inline, v).value());
  }
  pages[id] = new_private_page(body);
}

void put_branch(PageMap& pages, std::uint32_t id,
                std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> cells,
                std::uint32_t right) {
  auto body = page::new_page(id, static_cast<std::uint16_t>(page::PageType::Branch), 1);
  for (auto [child, key] : cells) {
    ASSERT_TRUE(page::append_cell(body, page::encode_branch_cell(child, be_key(key)).value()));
  }
  page::set_right_child(body, right);
  pages[id] = new_private_page(body);
}

std::uint64_t key_at(const PageMap& pages, const TreeCursor& c) {
  auto cell = page::leaf_read_cell(*pages.at(c.leaf), c.index).value();
  std::uint64_t v = 0;
  for (auto b : cell.key) v = v << 8 | b;
  return v;
}

// Root branch 10 with separator 20: leaf 1 holds 10..12, leaf 2 holds 20..22.
class TwoLeafTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put_leaf(pages, 1, {10, 11, 12});
    put_leaf(pages, 2, {20, 21, 22});
    put_branch(pages, 10, {{1, 20}}, 2);
  }
  PageMap pages;
};

TEST_F(TwoLeafTest, SeekLandsOnFirstKeyNotBelow) {
  struct Case {
    std::uint64_t key;
    bool valid;
    std::uint64_t found;
  };
  const Case cases[] = {
      {0, true, 10},  {11, true, 11}, {13, true, 20},  // past the left leaf: next leaf
      {20, true, 20},                                  // equal to the separator: right side
      {22, true, 22}, {23, false, 0},
  };
  PageMapSource source(pages);
  for (const auto& c : cases) {
    auto cursor = cursor_seek(source, 10, be_key(c.key));
    ASSERT_TRUE(cursor.has_value()) << c.key;
    EXPECT_EQ(cursor->valid, c.valid) << c.key;
    if (c.valid) {
      EXPECT_EQ(key_at(pages, *cursor), c.found) << c.key;
    }
  }
}

TEST_F(TwoLeafTest, AdvanceCrossesLeavesAndStopsAtEnd) {
  PageMapSource source(pages);
  auto cursor = cursor_seek_first(source, 10).value();
  std::vector<std::uint64_t> seen;
  while (cursor.valid) {
    seen.push_back(key_at(pages, cursor));
    ASSERT_TRUE(cursor_advance(cursor, source).has_value());
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 11, 12, 20, 21, 22}));
  EXPECT_FALSE(cursor_advance(cursor, source).value());
}

TEST_F(TwoLeafTest, FindLeafAndPath) {
  MemoryTree tree;
  tree.map = pages;
  EXPECT_EQ(find_leaf(tree, 10, be_key(19)).value(), 1u);
  EXPECT_EQ(find_leaf(tree, 10, be_key(20)).value(), 2u);
  auto located = find_leaf_path(pages, 10, 2, be_key(5)).value();
  EXPECT_EQ(located.leaf, 1u);
  EXPECT_EQ(located.path, (TreePath{{10, 0}}));
}

TEST(CursorTest, EmptyRootLeaf) {
  MemoryTree tree;
  PageMapSource source(tree.map);
  EXPECT_FALSE(cursor_seek(source, 0, be_key(1)).value().valid);
  EXPECT_FALSE(cursor_seek_first(source, 0).value().valid);
  EXPECT_EQ(find_leaf(tree, 0, be_key(1)).value(), 0u);
}

TEST(CursorTest, CraftedTreesFailInsteadOfLooping) {
  // Branch 10 -> branch 11 -> back to 10.
  PageMap loop;
  put_branch(loop, 10, {{11, 5}}, 11);
  put_branch(loop, 11, {{10, 7}}, 10);
  PageMapSource loop_source(loop);
  EXPECT_EQ(cursor_seek(loop_source, 10, be_key(1)).error().kind(),
            StorageErrorKind::DatabaseCorrupted);
  EXPECT_EQ(cursor_seek_first(loop_source, 10).error().kind(), StorageErrorKind::DatabaseCorrupted);

  // A three-page cycle entered below the root: 10 -> 11 -> 12 -> 13 -> 11.
  MemoryTree tree;
  put_branch(tree.map, 10, {}, 11);
  put_branch(tree.map, 11, {}, 12);
  put_branch(tree.map, 12, {}, 13);
  put_branch(tree.map, 13, {}, 11);
  EXPECT_EQ(find_leaf(tree, 10, be_key(1)).error().kind(), StorageErrorKind::DatabaseCorrupted);

  // A child nobody can provide.
  PageMap missing;
  put_branch(missing, 10, {{1, 5}}, 77);
  put_leaf(missing, 1, {1});
  PageMapSource missing_source(missing);
  auto err = cursor_seek(missing_source, 10, be_key(9)).error();
  EXPECT_EQ(err.kind(), StorageErrorKind::PageOutOfBounds);
  EXPECT_EQ(err.page().value, 77u);
  // The cursor on leaf 1 cannot step into the missing right child either.
  auto cursor = cursor_seek(missing_source, 10, be_key(0)).value();
  EXPECT_EQ(cursor_advance(cursor, missing_source).error().kind(),
            StorageErrorKind::PageOutOfBounds);

  // A page that is neither branch nor leaf.
  PageMap typed;
  auto overflow = page::new_page(3, static_cast<std::uint16_t>(page::PageType::Overflow), 1);
  typed[3] = new_private_page(overflow);
  PageMapSource typed_source(typed);
  auto bad = cursor_seek(typed_source, 3, be_key(0)).error();
  EXPECT_EQ(bad.kind(), StorageErrorKind::InvalidPageType);
  EXPECT_EQ(bad.page_type(), 3);
}

TEST(CursorTest, SharedSubtreesEndTheScan) {
  // Root 20 -> branches 10 and 11, which both lead to leaves 1 and 2: a scan would see
  // the same keys twice, and with more levels exponentially often.
  PageMap pages;
  put_leaf(pages, 1, {1, 2});
  put_leaf(pages, 2, {5, 6});
  put_branch(pages, 10, {{1, 5}}, 2);
  put_branch(pages, 11, {{1, 5}}, 2);
  put_branch(pages, 20, {{10, 9}}, 11);
  PageMapSource source(pages);
  auto cursor = cursor_seek_first(source, 20).value();
  StorageResult<bool> more = true;
  int steps = 0;
  while (more && *more && steps < 100) {
    more = cursor_advance(cursor, source);
    ++steps;
  }
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().kind(), StorageErrorKind::DatabaseCorrupted);
  EXPECT_EQ(steps, 4);  // 1, 2, 5, 6, then back to 1
}

}  // namespace
}  // namespace keldorn::buffer

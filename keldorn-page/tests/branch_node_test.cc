/*
 * Tests searching, child access, separator insertion and cell encoding on branch pages. Small
 * pages with known keys and children come from branch_with, and results are read back through the
 * separators and children helpers. The searches are compared with a linear scan and with each
 * other, and also run on pages with impossible counts or slots. Insertion is tested with room to
 * spare, on a full page, and where space exists only as a hole.
 */
#include "keldorn-page/branch_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-page/tests/test_pages.h"

namespace keldorn::page {
namespace {

using testing::branch_with;
using testing::bytes;
using testing::numbered_key;
using testing::str;

// Dereferences each cell unchecked, so it is only for pages whose cells are known to decode.
std::vector<std::string> separators(const PageBody& page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < cell_count(page); ++i)
    out.push_back(str(branch_cell_at(page, i)->key));
  return out;
}

std::vector<std::uint32_t> children(const PageBody& page) {
  std::vector<std::uint32_t> out;
  // The loop includes index cell_count, where child_at yields right_child, so n separators give n
  // + 1 children.
  for (std::size_t i = 0; i <= cell_count(page); ++i) out.push_back(*child_at(page, i));
  return out;
}

TEST(BranchSearchTest, Table) {
  const PageBody page = branch_with({"b", "d"});
  // The expected index is the number of separators not above the key, so an equal key such as "b"
  // goes right, to 1. The "\xff" case fails if bytes are compared as signed, since it would then
  // sort before "b".
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0}, {"a", 0}, {"b", 1}, {"ba", 1}, {"c", 1}, {"d", 2}, {"e", 2}, {"\xff", 2}};
  for (const auto& [key, index] : cases) {
    SCOPED_TRACE(key);
    const auto result = branch_search(page, bytes(key));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, index);
  }
  // Without separators the only child is right_child, at index 0.
  EXPECT_EQ(*branch_search(branch_with({}), bytes("x")), 0u);
}

TEST(BranchSearchTest, BothSearchesAgreeWithALinearScanAtEverySize) {
  for (std::size_t count = 1; count <= 200; ++count) {
    std::vector<std::string> keys;
    // Separators take the even numbers from 2 up, so the keys tried below hit each separator, each
    // gap between two, and both outer sides. With three separators 2, 4 and 6, key 4 and key 5
    // both expect index 2.
    for (std::size_t i = 0; i < count; ++i) keys.push_back(numbered_key(2 * i + 2));
    const PageBody page = branch_with(keys);
    ASSERT_EQ(cell_count(page), count);
    for (std::uint64_t n = 0; n <= 2 * count + 3; ++n) {
      SCOPED_TRACE(::testing::Message() << count << " separators, key " << n);
      // The first separator above the key: keys equal to a separator go right of it.
      std::size_t expected = 0;
      while (expected < count && 2 * expected + 2 <= n) ++expected;
      const auto index = branch_search(page, bytes(numbered_key(n)));
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ(*index, expected);
      const auto step = branch_search_step(page, bytes(numbered_key(n)));
      ASSERT_TRUE(step.has_value());
      EXPECT_EQ(step->index, expected);
      // The step also reports the separators around the chosen child; the first child has no lower
      // bound and the last has no upper one.
      EXPECT_EQ(step->has_lower, expected > 0);
      EXPECT_EQ(step->has_upper, expected < count);
      if (step->has_lower) {
        EXPECT_EQ(str(step->lower), keys[expected - 1]);
      }
      if (step->has_upper) {
        EXPECT_EQ(str(step->upper), keys[expected]);
      }
      // The search from a hint gives the same step wherever the hint lies.
      for (const std::size_t hint : {std::size_t{0}, expected, expected + 1, expected + 3,
                                     expected > 5 ? expected - 5 : 0, count, count + 7}) {
        SCOPED_TRACE(::testing::Message() << "hint " << hint);
        const auto near = branch_search_step_near(page, bytes(numbered_key(n)), hint);
        ASSERT_TRUE(near.has_value());
        ASSERT_EQ(near->index, expected);
        ASSERT_EQ(near->has_lower, step->has_lower);
        ASSERT_EQ(near->has_upper, step->has_upper);
        if (near->has_lower) {
          // Compares addresses, not text: both searches must return views of the same key bytes in
          // the page.
          ASSERT_EQ(near->lower.data(), step->lower.data());
        }
        if (near->has_upper) {
          ASSERT_EQ(near->upper.data(), step->upper.data());
        }
      }
    }
  }
}

TEST(BranchSearchTest, SlotsPastThePageAreNeverFollowed) {
  struct Case {
    const char* name;
    std::uint16_t count;
    std::uint16_t slot_value;
  };
  const std::vector<Case> cases = {
      {"count past the slot area, slots past the body", 0xFFFF, 0xFFFF},
      {"count past the slot area, zero slots", 0xFFFF, 0},
      {"slots just past the body", 600, PAGE_BODY_SIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageBody page = new_page(1, static_cast<std::uint16_t>(PageType::Branch), 1);
    // Fills the whole slot area, so whichever slot a search probes holds the bad value.
    for (std::size_t i = 0; i < MAX_CELLS; ++i) {
      base::store_le<std::uint16_t>(page.data() + PAGE_HEADER_SIZE + 2 * i, c.slot_value);
    }
    set_cell_count(page, c.count);
    // A count past the slot area fails where its first probe's slot cannot exist.
    const StorageErrorKind expected = c.count > MAX_CELLS
                                          ? slot_offset(page, MAX_CELLS).error().kind()
                                          : StorageErrorKind::DatabaseCorrupted;
    for (const char* key : {"", "a", "\xff\xff\xff\xff"}) {
      const auto index = branch_search(page, bytes(key));
      ASSERT_FALSE(index.has_value());
      EXPECT_EQ(index.error().kind(), expected);
      const auto step = branch_search_step(page, bytes(key));
      ASSERT_FALSE(step.has_value());
      EXPECT_EQ(step.error().kind(), expected);
      // The hints cover the start, the inside of the 600-cell page, and a value above anything a
      // 16-bit count can hold.
      for (const std::size_t hint : {std::size_t{0}, std::size_t{300}, std::size_t{70000}}) {
        const auto near = branch_search_step_near(page, bytes(key), hint);
        ASSERT_FALSE(near.has_value());
        EXPECT_EQ(near.error().kind(), expected);
      }
    }
  }
}

TEST(BranchChildTest, ChildAtAndSetChildAt) {
  PageBody page = branch_with({"b", "d"});
  EXPECT_EQ(children(page), (std::vector<std::uint32_t>{100, 101, 999}));
  // An index past the last cell also reads right_child.
  EXPECT_EQ(*child_at(page, 17), 999u);
  // Index 2 equals the cell count, so this writes right_child and no cell.
  ASSERT_TRUE(set_child_at(page, 2, 555).has_value());
  EXPECT_EQ(right_child(page), 555u);
  ASSERT_TRUE(set_child_at(page, 0, 7).has_value());
  EXPECT_EQ(children(page), (std::vector<std::uint32_t>{7, 101, 555}));
  // Replacing children must leave the keys as they were.
  EXPECT_EQ(separators(page), (std::vector<std::string>{"b", "d"}));
}

TEST(InsertSeparatorTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::size_t index;
    std::string key;
    std::vector<std::string> want_keys;
    std::vector<std::uint32_t> want_children;
  };
  // Children start as 100, 101, ... with right_child 999; the split child becomes
  // left 1 and right 2.
  const std::vector<Case> cases = {
      {"at the end", {"b"}, 1, "d", {"b", "d"}, {100, 1, 2}},
      {"past the end", {"b"}, 5, "d", {"b", "d"}, {100, 1, 2}},
      {"at index 0 of one cell", {"d"}, 0, "b", {"b", "d"}, {1, 2, 999}},
      {"in the middle", {"b", "f"}, 1, "d", {"b", "d", "f"}, {100, 1, 2, 999}},
      {"into an empty branch", {}, 0, "m", {"m"}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageBody page = branch_with(c.keys);
    // The child at the index is replaced by the two halves with the new key between them. In the
    // middle case the children 100, 101, 999 become 100, 1, 2, 999.
    const auto ok = insert_separator(page, c.index, 1, bytes(c.key), 2);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(*ok);
    EXPECT_EQ(separators(page), c.want_keys);
    EXPECT_EQ(children(page), c.want_children);
    // Confirms that the slots, cell bounds and free byte count still agree after the insertion.
    EXPECT_TRUE(validate_page(page).has_value());
  }
}

TEST(InsertSeparatorTest, FullPageAndCompaction) {
  // Fill with 1000-byte separators, then free one by deleting it.
  PageBody page = branch_with({});
  std::vector<std::string> keys;
  for (char c = 'a';; ++c) {
    const std::string key = std::string(1, c) + std::string(999, '.');
    // Each separator costs 6 + 1000 bytes plus a 2-byte slot, 1008 in all, so eight fit in 8096
    // with 32 bytes left and the ninth is refused.
    if (!*insert_separator(page, cell_count(page), 100 + c, bytes(key), 999)) break;
    keys.push_back(key);
  }
  const PageBody full = page;
  const std::string key = "zz" + std::string(998, '.');
  PageBody copy = full;
  EXPECT_FALSE(*insert_separator(copy, cell_count(copy), 1, bytes(key), 2));
  // A refused insertion must leave each byte unchanged, header included.
  EXPECT_EQ(copy, full);

  ASSERT_TRUE(delete_cell_at(page, 2).has_value());
  keys.erase(keys.begin() + 2);
  // Shows that the insertion below cannot use the gap: seven slots and a cell area starting at 112
  // leave 32 bytes after the new slot, while the cell needs 1006. The room lies in the hole left
  // by the deletion, so the cells have to be repacked first.
  ASSERT_LT(cell_area_start(page) - 64 - 2 * cell_count(page) - 2, key.size() + 6);
  ASSERT_TRUE(*insert_separator(page, cell_count(page), 1, bytes(key), 2));
  keys.push_back(key);
  EXPECT_EQ(separators(page), keys);
  EXPECT_EQ(right_child(page), 2u);
  EXPECT_TRUE(validate_page(page).has_value());
}

TEST(InsertSeparatorTest, KeyViewedFromThePageSurvivesCompaction) {
  PageBody page = branch_with({});
  for (char c = 'a'; c < 'i'; ++c) {
    ASSERT_TRUE(*insert_separator(page, cell_count(page), 100 + c,
                                  bytes(std::string(1, c) + std::string(899, '.')), 999));
  }
  // Eight cells of 906 bytes leave a gap of 832 once the new slot is counted, too small for
  // another, so only the hole makes room.
  ASSERT_TRUE(delete_cell_at(page, 0).has_value());
  const auto key = branch_cell_at(page, 0)->key;
  // Copied out before the insertion because key is a view into the page. Repacking in slot order
  // moves the "b" cell from 6348 to 7254 and puts the "c" cell where the view points, so a key
  // read after the move would be wrong.
  const std::string expected = str(key);
  // Reinserting a copy of cell 0's key in front of it must compact first.
  ASSERT_TRUE(*insert_separator(page, 0, 1, key, 2));
  EXPECT_EQ(str(branch_cell_at(page, 0)->key), expected);
}

TEST(EncodeBranchCellTest, LayoutAndLimit) {
  const auto cell = encode_branch_cell(0x01020304, bytes("ab"));
  ASSERT_TRUE(cell.has_value());
  // The child id comes first as four little-endian bytes, then the key length as two, then the
  // key.
  EXPECT_EQ(*cell, (std::vector<std::uint8_t>{4, 3, 2, 1, 2, 0, 'a', 'b'}));
  // The longest key is 8088 bytes: with the 6-byte cell header and the 2-byte slot it fills the
  // 8096 usable bytes exactly. One byte more is refused.
  EXPECT_TRUE(encode_branch_cell(1, std::vector<std::uint8_t>(USABLE_SPACE - 8, 0)).has_value());
  EXPECT_EQ(encode_branch_cell(1, std::vector<std::uint8_t>(USABLE_SPACE - 7, 0)).error().kind(),
            StorageErrorKind::KeyTooLarge);
}

TEST(BranchCellTest, CorruptCellsAreRefused) {
  PageBody page = branch_with({"b"});
  // Offset 8157 leaves three bytes before the end of the body, fewer than the 6-byte cell header.
  // As this is the only cell, the search has to read it too.
  ASSERT_TRUE(set_slot_offset(page, 0, PAGE_BODY_SIZE - 3).has_value());
  EXPECT_FALSE(branch_cell_at(page, 0).has_value());
  EXPECT_FALSE(branch_search(page, bytes("a")).has_value());
  EXPECT_FALSE(child_at(page, 0).has_value());
  EXPECT_FALSE(set_child_at(page, 0, 1).has_value());
  PageBody copy = page;
  EXPECT_FALSE(insert_separator(copy, 0, 1, bytes("a"), 2).has_value());
  // The insertion that failed on the bad cell must not have changed the page.
  EXPECT_EQ(copy, page);
}

}  // namespace
}  // namespace keldorn::page

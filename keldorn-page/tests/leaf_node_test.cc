/*
 * Exercises lookup, cell reads, insertion, replacement and deletion on leaf pages held in memory.
 * A test builds a page, calls one function, then reads the page back through leaf_keys,
 * leaf_search or leaf_read_cell, often adding validate_page to check that slots, cell extents and
 * free bytes still agree. The sizes used throughout are a body of 8160 bytes, a 64-byte header, a
 * 2-byte slot per cell and a leaf cell of 7 bytes plus key and value. The inserting and updating
 * calls return a result that holds a bool, so a full page is a success carrying false, while a bad
 * index or a corrupt cell is an error.
 */
#include "keldorn-page/leaf_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-page/tests/test_pages.h"

namespace keldorn::page {
namespace {

using testing::bytes;
using testing::leaf_keys;
using testing::leaf_with;
using testing::numbered_key;
using testing::str;

// On a miss the index is the insertion position, the number of stored keys below the probe: with
// "a" and "c" stored, "b" gives 1, "d" gives 2 (the cell count) and the empty key gives 0.
TEST(LeafSearchTest, Table) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> cells;
    std::string key;
    bool found;
    std::uint16_t index;
  };
  const std::vector<Case> cases = {
      {{}, "a", false, 0},
      {{{"a", "1"}, {"c", "3"}}, "b", false, 1},
      {{{"a", "1"}, {"c", "3"}}, "c", true, 1},
      {{{"a", "1"}, {"c", "3"}}, "d", false, 2},
      {{{"a", "1"}, {"c", "3"}}, "a", true, 0},
      {{{"a", "1"}, {"c", "3"}}, "", false, 0},
      {{{"a", "1"}, {"b", "2"}}, "ab", false, 1},  // a prefix sorts first
      {{{"a", "1"}, {"ab", "2"}, {"b", "3"}}, "ab", true, 1},
      {{{"\x01", "1"}, {"\xff", "2"}}, "\x80", false, 1},  // unsigned bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const PageBody page = leaf_with(c.cells);
    const auto result = leaf_search(page, bytes(c.key));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->found, c.found);
    EXPECT_EQ(result->index, c.index);
  }
}

// The stored keys are 2, 4, ... 2 * count, so odd probes fall in the gaps, and 0, 1 and the
// numbers above 2 * count fall outside both ends. Running over consecutive sizes covers odd and
// even splits of the search range.
TEST(LeafSearchTest, AgreesWithALinearScanAtEverySize) {
  for (std::size_t count = 1; count <= 160; ++count) {
    std::vector<std::pair<std::string, std::string>> cells;
    for (std::size_t i = 0; i < count; ++i) {
      cells.emplace_back(numbered_key(2 * i + 2), std::string(30, 'v'));
    }
    const PageBody page = leaf_with(cells);
    // Shows that all cells went in; otherwise the expected positions below would be computed for a
    // page that does not exist.
    ASSERT_EQ(cell_count(page), count);
    for (std::uint64_t n = 0; n <= 2 * count + 3; ++n) {
      const auto result = leaf_search(page, bytes(numbered_key(n)));
      ASSERT_TRUE(result.has_value()) << count << " cells, key " << n;
      // Counts the stored keys below n. With three cells (2, 4, 6), n = 5 gives 2 and is absent,
      // while n = 4 gives 1 and is present.
      std::size_t expected = 0;
      while (expected < count && 2 * expected + 2 < n) ++expected;
      const bool present = n >= 2 && n % 2 == 0 && n <= 2 * count;
      EXPECT_EQ(result->found, present) << count << " cells, key " << n;
      EXPECT_EQ(result->index, expected) << count << " cells, key " << n;
    }
  }
}

// The header count and the slots come from the page and may hold anything, so the search has to
// check both before it reads a key through them.
TEST(LeafSearchTest, SlotsPastThePageAreNeverFollowed) {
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
    PageBody page = new_page(1, static_cast<std::uint16_t>(PageType::Leaf), 1);
    // Fills the slot area to its end, so whichever slot the search probes first holds the crafted
    // offset.
    for (std::size_t i = 0; i < MAX_CELLS; ++i) {
      base::store_le<std::uint16_t>(page.data() + PAGE_HEADER_SIZE + 2 * i, c.slot_value);
    }
    set_cell_count(page, c.count);
    for (const char* key : {"", "a", "\xff\xff\xff\xff"}) {
      const auto result = leaf_search(page, bytes(key));
      ASSERT_FALSE(result.has_value());
      // A count past the slot area fails where its first probe's slot cannot exist.
      const StorageErrorKind expected = c.count > MAX_CELLS
                                            ? slot_offset(page, MAX_CELLS).error().kind()
                                            : StorageErrorKind::DatabaseCorrupted;
      // With too large a count the expected kind is taken from slot_offset itself, because the
      // search passes that error on unchanged.
      EXPECT_EQ(result.error().kind(), expected);
    }
  }
}

TEST(LeafReadCellTest, ViewsAndForgivingValType) {
  PageBody page = leaf_with({{"key", "value"}});
  auto cell = leaf_read_cell(page, 0);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(str(cell->key), "key");
  EXPECT_EQ(cell->val_type, ValType::Inline);
  EXPECT_EQ(str(cell->value), "value");
  // The key and value are views into the page buffer, not copies, so they follow later writes to
  // the page and must not outlive it.
  EXPECT_GE(cell->key.data(), page.data());
  EXPECT_LT(cell->value.data(), page.data() + PAGE_BODY_SIZE);

  // The val_type byte follows the 6-byte header and the 3-byte key. An unknown value such as 5
  // reads as Inline here; refusing it is left to validate_node.
  page.bytes[*slot_offset(page, 0) + 6 + 3] = 5;
  cell = leaf_read_cell(page, 0);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(cell->val_type, ValType::Inline);

  EXPECT_FALSE(leaf_read_cell(page, 1).has_value());
}

// A cell needs offset + 7 + key_len + value_len to be at most 8160. The rows break this at
// successive fields: at 8155 only 5 of the 6 header bytes remain, and at 8152 a 2-byte key ends
// exactly at 8160, leaving no byte for val_type. For the huge length, a sum kept in 32 bits would
// wrap to 8066 and look valid.
TEST(LeafReadCellTest, CellsLeavingTheBodyAreRefused) {
  struct Case {
    const char* name;
    std::uint16_t offset;
    std::uint16_t key_len;
    std::uint32_t value_len;
  };
  const std::vector<Case> cases = {
      {"header past the body", PAGE_BODY_SIZE - 5, 0, 0},
      {"no room for val_type", PAGE_BODY_SIZE - 8, 2, 0},
      {"value past the body", PAGE_BODY_SIZE - 8, 1, 1},
      {"huge value length", PAGE_BODY_SIZE - 100, 0, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageBody page = new_page(1, static_cast<std::uint16_t>(PageType::Leaf), 1);
    set_cell_count(page, 1);
    ASSERT_TRUE(set_slot_offset(page, 0, c.offset).has_value());
    // The lengths are written only where the 6-byte header fits; for offset 8155 the test itself
    // would write past the body.
    if (c.offset <= PAGE_BODY_SIZE - 6) {
      // The argument type sets the width stored: two bytes for key_len, then four for value_len.
      base::store_le(page.data() + c.offset, c.key_len);
      base::store_le(page.data() + c.offset + 2, c.value_len);
    }
    const auto cell = leaf_read_cell(page, 0);
    ASSERT_FALSE(cell.has_value());
    EXPECT_EQ(cell.error().kind(), StorageErrorKind::DatabaseCorrupted);
    // The search reads cells too, so it must report the bad extent rather than compare against
    // bytes outside the body.
    EXPECT_FALSE(leaf_search(page, bytes("x")).has_value());
  }
  // The last cell that still fits exactly.
  PageBody page = new_page(1, static_cast<std::uint16_t>(PageType::Leaf), 1);
  set_cell_count(page, 1);
  // 8151 + 7 + 1 + 1 is 8160, so the end of the body itself is an allowed end for a cell.
  ASSERT_TRUE(set_slot_offset(page, 0, PAGE_BODY_SIZE - 9).has_value());
  base::store_le<std::uint16_t>(page.data() + PAGE_BODY_SIZE - 9, 1);
  base::store_le<std::uint32_t>(page.data() + PAGE_BODY_SIZE - 7, 1);
  EXPECT_TRUE(leaf_read_cell(page, 0).has_value());
}

// A leaf whose free bytes are exactly `free` and all in the contiguous gap.
PageBody leaf_with_free(std::size_t free) {
  PageBody page = new_page(7, static_cast<std::uint16_t>(PageType::Leaf), 1);
  // Takes off the slot (2), the fixed cell bytes (7) and the key "m" (1). For free = 30 the filler
  // is 8056 bytes, the cell 8064, and 8096 - 8064 - 2 leaves 30.
  const std::size_t filler = USABLE_SPACE - free - 2 - 7 - 1;
  auto cell = encode_leaf_cell(bytes("m"), ValType::Inline, std::vector<std::uint8_t>(filler, 0));
  EXPECT_TRUE(cell.has_value() && append_cell(page, *cell));
  EXPECT_EQ(free_bytes(page), free);
  return page;
}

// An insertion costs the cell and its slot: 7 + 1 + 20 = 28 bytes plus 2. With 30 free it fits and
// leaves 0; with 29 it returns false and the page stays byte for byte the same.
TEST(InsertCellAtTest, ExactFitAndOneByteShort) {
  const std::string key = "k";
  const std::size_t value_len = 20;
  const std::size_t s = 7 + key.size() + value_len;
  const std::vector<std::uint8_t> value(value_len, 9);

  PageBody exact = leaf_with_free(s + 2);
  auto ok = insert_cell_at(exact, 0, bytes(key), ValType::Inline, value);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);
  EXPECT_EQ(free_bytes(exact), 0);
  EXPECT_EQ(leaf_keys(exact), (std::vector<std::string>{"k", "m"}));
  EXPECT_TRUE(validate_page(exact).has_value());

  PageBody short_page = leaf_with_free(s + 1);
  const PageBody before = short_page;
  auto full = insert_cell_at(short_page, 0, bytes(key), ValType::Inline, value);
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(*full);
  EXPECT_EQ(short_page, before);
}

// Each cell takes 1998 bytes and a slot, so four leave 96 bytes free. Deleting "b" raises the free
// bytes to 2096, but the gap between slots and cells is still 96.
TEST(InsertCellAtTest, CompactsWhenOnlyHolesHoldTheRoom) {
  PageBody page = new_page(7, static_cast<std::uint16_t>(PageType::Leaf), 1);
  const std::vector<std::uint8_t> big(1990, 1);
  for (const char* k : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(*leaf_put(page, bytes(k), ValType::Inline, big));
  }
  ASSERT_TRUE(delete_at(page, 1).has_value());  // a hole of 1998 bytes
  // The gap is measured with one more slot counted, since the new slot comes out of the same
  // space: 168 - (64 + 2 * 4) = 96. The new cell needs 7 + 2 + 106 = 115 bytes and fits only after
  // compaction.
  const std::size_t gap = cell_area_start(page) - (64 + 2 * (cell_count(page) + 1));
  const std::vector<std::uint8_t> value(gap + 10, 2);
  ASSERT_LT(gap, 7 + 2 + value.size());
  ASSERT_GE(free_bytes(page), 7 + 2 + value.size() + 2);

  auto ok = insert_cell_at(page, 1, bytes("bb"), ValType::Inline, value);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);
  EXPECT_EQ(leaf_keys(page), (std::vector<std::string>{"a", "bb", "c", "d"}));
  EXPECT_TRUE(validate_page(page).has_value());
  // Compaction moves cells, so the neighbours are read back to show that their slots were moved
  // along with them.
  EXPECT_EQ(str(leaf_read_cell(page, 2)->key), "c");
  EXPECT_EQ(leaf_read_cell(page, 3)->value.size(), big.size());
}

TEST(InsertCellAtTest, IndexPastTheEndIsRefused) {
  PageBody page = leaf_with({{"a", "1"}});
  // Index 1, the cell count, would still be a legal position at the end; 2 would leave a slot
  // without a cell.
  const auto result = insert_cell_at(page, 2, bytes("b"), ValType::Inline, bytes("2"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StorageErrorKind::DatabaseCorrupted);
}

// The hint only saves a search and can't be relied on for order. It holds when the key lies
// strictly between the cells at hint - 1 and hint; for "d" with hint 0 the right neighbour "a" is
// smaller, so the position has to be found again, at 2. A key equal to a neighbour replaces that
// cell instead of adding a duplicate.
TEST(InsertOrderedAtTest, HintsTable) {
  struct Case {
    const char* name;
    std::size_t hint;
    std::string key;
    std::vector<std::string> keys;
    std::string value_of_key;
  };
  // The page holds a=1, c=3, e=5.
  const std::vector<Case> cases = {
      {"good hint in the middle", 1, "b", {"a", "b", "c", "e"}, "new"},
      {"good hint at the end", 3, "f", {"a", "c", "e", "f"}, "new"},
      {"good hint at the start", 0, "0", {"0", "a", "c", "e"}, "new"},
      {"left neighbour equals the key", 2, "c", {"a", "c", "e"}, "new"},
      {"right neighbour equals the key", 1, "c", {"a", "c", "e"}, "new"},
      {"stale hint", 0, "d", {"a", "c", "d", "e"}, "new"},
      {"hint past the end", 9, "b", {"a", "b", "c", "e"}, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageBody page = leaf_with({{"a", "1"}, {"c", "3"}, {"e", "5"}});
    auto ok = insert_ordered_at(page, c.hint, bytes(c.key), ValType::Inline, bytes("new"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(*ok);
    EXPECT_EQ(leaf_keys(page), c.keys);
    const auto pos = leaf_search(page, bytes(c.key));
    ASSERT_TRUE(pos->found);
    EXPECT_EQ(str(leaf_read_cell(page, pos->index)->value), c.value_of_key);
    EXPECT_TRUE(validate_page(page).has_value());
  }
}

TEST(LeafPutTest, InsertsReplacesAndDropsOnFull) {
  PageBody page = leaf_with({{"a", "1"}});
  ASSERT_TRUE(*leaf_put(page, bytes("a"), ValType::Overflow, bytes("12345678")));
  ASSERT_EQ(cell_count(page), 1);
  EXPECT_EQ(leaf_read_cell(page, 0)->val_type, ValType::Overflow);

  // Replacing with a value too large for the page leaves the key gone.
  PageBody small = leaf_with_free(40);
  // This cell takes 11 of the 40 free bytes. Replacing it gives those back, but the new cell needs
  // 68 + 2 bytes, more than 40, so the put returns false after the old cell has gone. A caller
  // that gets false must therefore still store the key elsewhere.
  ASSERT_TRUE(*leaf_put(small, bytes("a"), ValType::Inline, bytes("x")));
  const auto full = leaf_put(small, bytes("a"), ValType::Inline, std::vector<std::uint8_t>(60, 0));
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(*full);
  EXPECT_FALSE(leaf_search(small, bytes("a"))->found);
  EXPECT_TRUE(validate_page(small).has_value());
}

TEST(UpdateCellTest, SameLengthInPlaceLongerOnFullPageDropsTheCell) {
  PageBody page = leaf_with({{"a", "111"}, {"b", "222"}});
  // Offset and free bytes are kept for comparison: a value of the same length is overwritten where
  // it stands, with only val_type and value changing.
  const std::uint16_t offset = *slot_offset(page, 1);
  const std::uint16_t free = free_bytes(page);
  ASSERT_TRUE(*update_cell(page, 1, bytes("b"), ValType::Absent, bytes("999")));
  EXPECT_EQ(*slot_offset(page, 1), offset);
  EXPECT_EQ(free_bytes(page), free);
  EXPECT_EQ(str(leaf_read_cell(page, 1)->value), "999");
  EXPECT_EQ(leaf_read_cell(page, 1)->val_type, ValType::Absent);

  ASSERT_TRUE(*update_cell(page, 1, bytes("b"), ValType::Inline, bytes("longer")));
  EXPECT_EQ(str(leaf_read_cell(page, 1)->value), "longer");
  EXPECT_TRUE(validate_page(page).has_value());

  PageBody full = leaf_with_free(0);
  const auto key = leaf_read_cell(full, 0)->key;  // a view into the page itself
  // The old cell is removed before the new one is found not to fit, so false here means that the
  // page has lost the key and is now empty.
  const auto grown = update_cell(full, 0, key, ValType::Inline, std::vector<std::uint8_t>(9000, 1));
  ASSERT_TRUE(grown.has_value());
  EXPECT_FALSE(*grown);
  EXPECT_EQ(cell_count(full), 0);
}

// The key argument may point into the page being changed. Cells sit at 6162, 4164, 2166 and 168;
// once "c" is dropped and the rest packed, "d" lands at 2166, the old place of "c". A view read
// after that would show the wrong key, so the key bytes have to be secured before compaction.
TEST(UpdateCellTest, KeyViewedFromThePageSurvivesCompaction) {
  PageBody page = new_page(7, static_cast<std::uint16_t>(PageType::Leaf), 1);
  for (const char* k : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(*leaf_put(page, bytes(k), ValType::Inline, std::vector<std::uint8_t>(1990, 1)));
  }
  // Growing "c" needs its own old bytes compacted away.
  const auto key = leaf_read_cell(page, 2)->key;
  // Gives 96 + 1990 - 40 = 2046. The new cell and slot take 2056 bytes of the 2096 free without
  // the old cell, so it fits, but far exceeds the 96-byte gap.
  const std::size_t grow = free_bytes(page) + 1990 - 40;
  ASSERT_TRUE(*update_cell(page, 2, key, ValType::Inline, std::vector<std::uint8_t>(grow, 3)));
  EXPECT_EQ(leaf_keys(page), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(validate_page(page).has_value());
}

TEST(ReplaceValueInPlaceTest, OnlyForTheStoredLength) {
  PageBody page = leaf_with({{"a", "12345678"}});
  EXPECT_TRUE(*replace_value_in_place(page, 0, ValType::Overflow, bytes("ABCDEFGH")));
  EXPECT_EQ(str(leaf_read_cell(page, 0)->value), "ABCDEFGH");
  // A refused replacement must not touch val_type either, which the comparison of whole pages
  // would show.
  const PageBody before = page;
  EXPECT_FALSE(*replace_value_in_place(page, 0, ValType::Inline, bytes("short")));
  EXPECT_EQ(page, before);
}

TEST(DeleteAtTest, RemovesAndRefusesOutOfRange) {
  PageBody page = leaf_with({{"a", "1"}, {"b", "2"}});
  ASSERT_TRUE(delete_at(page, 0).has_value());
  EXPECT_EQ(leaf_keys(page), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(delete_at(page, 1).has_value());
}

TEST(LeafCellBytesTest, EncodeAndCopyAgree) {
  const auto cell = encode_leaf_cell(bytes("key"), ValType::Overflow, bytes("\x01\x02"));
  ASSERT_TRUE(cell.has_value());
  // Little-endian key length in two bytes, value length in four, then the key, the val_type byte
  // (1 for Overflow) and the value.
  const std::vector<std::uint8_t> expected = {3, 0, 2, 0, 0, 0, 'k', 'e', 'y', 1, 1, 2};
  EXPECT_EQ(*cell, expected);

  PageBody page = new_page(1, static_cast<std::uint16_t>(PageType::Leaf), 1);
  ASSERT_TRUE(append_cell(page, *cell));
  EXPECT_EQ(*copy_leaf_cell(page, 0), expected);

  // The largest value for a 1-byte key is 8086: its cell of 8094 bytes and one slot fill the 8096
  // usable bytes, so one byte more can't fit even an empty page.
  const std::vector<std::uint8_t> largest(USABLE_SPACE - 2 - 7 - 1, 0);
  EXPECT_TRUE(encode_leaf_cell(bytes("k"), ValType::Inline, largest).has_value());
  const std::vector<std::uint8_t> too_large(largest.size() + 1, 0);
  const auto refused = encode_leaf_cell(bytes("k"), ValType::Inline, too_large);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageErrorKind::ValueTooLarge);
  // 70000 exceeds what the 16-bit key length can hold. The key is blamed although the cell is also
  // too large for a page.
  const std::vector<std::uint8_t> huge_key(70000, 'k');
  EXPECT_EQ(encode_leaf_cell(huge_key, ValType::Inline, {}).error().kind(),
            StorageErrorKind::KeyTooLarge);
}

}  // namespace
}  // namespace keldorn::page

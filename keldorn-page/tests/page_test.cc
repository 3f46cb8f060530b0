/*
 * Checks the layout shared by leaf and branch pages: header fields, checksum, slot array and cell
 * area, and the functions that append, delete, compact and rebuild cells. Pages are made valid
 * first and then given one fault or one change. The accounting rule behind most expectations is
 * that free bytes equal 8096 less the cells and 2 bytes per slot, whether the free room lies in
 * the gap or in holes. Functions that refuse are checked against a copy taken before the call,
 * since a refusal must leave the page as it was.
 */
#include "keldorn-page/page.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/tests/test_pages.h"

namespace keldorn::page {
namespace {

using testing::bytes;
using testing::leaf_keys;
using testing::leaf_with;

// new_page takes the raw 16-bit type and not the enum, which lets the tests also create pages of
// unknown types.
constexpr std::uint16_t kLeaf = static_cast<std::uint16_t>(PageType::Leaf);
constexpr std::uint16_t kBranch = static_cast<std::uint16_t>(PageType::Branch);

// A failed ASSERT returns from this helper only; the caller runs on, though the test is still
// marked as failed.
void set_slot(PageBody& page, std::size_t i, std::uint16_t offset) {
  ASSERT_TRUE(set_slot_offset(page, i, offset).has_value());
}

TEST(NewPageTest, HeaderBytesAndChecksum) {
  const PageBody page = new_page(7, 2, 1);
  // Starts at byte 8, after the checksum, and ends at 30, after the free byte count; the zero
  // check below takes over from there.
  const std::vector<std::uint8_t> head(page.data() + 8, page.data() + 30);
  const std::vector<std::uint8_t> expected = {
      0x07, 0x00, 0x00, 0x00,                          // page id
      0x02, 0x00, 0x00, 0x00,                          // type, reserved
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // txn id
      0x00, 0x00, 0xE0, 0x1F, 0xA0, 0x1F};             // count, start 8160, free 8096
  EXPECT_EQ(head, expected);
  for (std::size_t i = 30; i < PAGE_BODY_SIZE; ++i) ASSERT_EQ(page.bytes[i], 0) << "byte " << i;
  // The hash covers the 8152 bytes from 8 to the end of the body, with seed 0. Calling the hash
  // library directly keeps the expectation independent of page_checksum.
  const std::uint64_t want = XXH64(page.data() + 8, 8152, 0);
  EXPECT_EQ(base::load_le<std::uint64_t>(page.data()), want);
  EXPECT_EQ(checksum(page), want);
  EXPECT_EQ(page_checksum(page), want);
  EXPECT_EQ(right_child(page), 0u);
  EXPECT_EQ(txn_id(page), 1u);
}

TEST(NewPageTest, ChecksumCoversEveryByteFromEight) {
  PageBody page = new_page(1, kLeaf, 5);
  const std::uint64_t before = page_checksum(page);
  page.bytes[0] ^= 1;  // the checksum field itself is not covered
  EXPECT_EQ(page_checksum(page), before);
  // The last byte of the body must count too; a length one short would miss this change.
  page.bytes[PAGE_BODY_SIZE - 1] ^= 1;
  EXPECT_NE(page_checksum(page), before);
  // Changes to the page do not refresh the stored checksum; it matches again only after this call.
  update_checksum(page);
  EXPECT_EQ(checksum(page), page_checksum(page));
}

TEST(PageHeaderTest, AccessorsRoundTrip) {
  PageBody page = new_page(0, kBranch, 0);
  set_page_id(page, 0xDEADBEEF);
  set_txn_id(page, 0x0102030405060708);
  set_right_child(page, 42);
  std::array<std::uint8_t, MERKLE_DIGEST_SIZE> digest;
  // Distinct values from 1 to 28 show both order and place: the digest fills bytes 36 to 63, right
  // up to the slot array.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i + 1);
  set_merkle_digest(page, digest);
  EXPECT_EQ(page_id(page), 0xDEADBEEFu);
  EXPECT_EQ(txn_id(page), 0x0102030405060708u);
  EXPECT_EQ(right_child(page), 42u);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), merkle_digest(page).begin()));
  EXPECT_EQ(page.bytes[36], 1);
  EXPECT_EQ(page.bytes[63], 28);
  EXPECT_FALSE(slot_offset(page, MAX_CELLS).has_value());
  EXPECT_FALSE(set_slot_offset(page, MAX_CELLS, 0).has_value());
}

// One row of the validation table. build is called in the test loop, so a failure while building
// carries the row's name.
struct ValidateCase {
  const char* name;
  std::function<PageBody()> build;
  bool valid;
};

// A leaf whose cells are 7 zero bytes each (empty key and value) at the given offsets,
// with the header accounting right.
PageBody empty_cells(const std::vector<std::uint16_t>& offsets) {
  PageBody p = new_page(7, kLeaf, 1);
  set_cell_count(p, static_cast<std::uint16_t>(offsets.size()));
  // Ends as the lowest offset, where the cell area must start; with no cells it stays at the end
  // of the body.
  std::uint16_t low = PAGE_BODY_SIZE;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    set_slot(p, i, offsets[i]);
    low = std::min(low, offsets[i]);
  }
  set_cell_area_start(p, low);
  // Each cell costs 7 bytes and a 2-byte slot, so three leave 8069. With the accounting right even
  // when cells overlap, only the overlap itself can make validation fail.
  set_free_bytes(p, static_cast<std::uint16_t>(USABLE_SPACE - 9 * offsets.size()));
  return p;
}

// Three leaf cells of equal size (7 + 1 + 3 = 11 bytes).
PageBody three_cells() {
  return leaf_with({{"a", "111"}, {"b", "222"}, {"c", "333"}});
}

// Slots follow key order, not offsets, so cells may lie in any order as long as they don't
// overlap. {8153, 8139, 8146} is valid because the 7-byte cells only touch; in {8153, 8139, 8150}
// the last covers 8150 to 8156 and runs into the first. The overlap rows vary the slot order, so a
// check that compares only neighbouring slots, or assumes descending offsets, would let some
// through.
TEST(ValidatePageTest, Table) {
  const std::vector<ValidateCase> cases = {
      {"empty leaf", [] { return new_page(7, kLeaf, 1); }, true},
      {"empty branch", [] { return new_page(7, kBranch, 1); }, true},
      {"three cells", three_cells, true},
      {"slots in no monotone order",
       [] {
         return empty_cells({8153, 8139, 8146});
       },
       true},
      {"two slots on one cell, free bytes adding up",
       [] {
         PageBody p = three_cells();
         // The cells are equally long, so the sum of sizes and the free bytes still agree; only
         // the shared extent gives the fault away.
         set_slot(p, 1, *slot_offset(p, 0));
         return p;
       },
       false},
      {"overlapping cells in no monotone order",
       [] {
         return empty_cells({8153, 8139, 8150});
       },
       false},
      {"overlapping cells in descending order",
       [] {
         return empty_cells({8153, 8148, 8139});
       },
       false},
      {"descending cells, then one overlapping the first",
       [] {
         return empty_cells({8153, 8146, 8139, 8150});
       },
       false},
      {"overlapping cells in ascending order",
       [] {
         return empty_cells({8140, 8146, 8153});
       },
       false},
      {"free bytes one too many",
       [] {
         PageBody p = three_cells();
         set_free_bytes(p, free_bytes(p) + 1);
         return p;
       },
       false},
      {"free bytes one too few",
       [] {
         PageBody p = three_cells();
         set_free_bytes(p, free_bytes(p) - 1);
         return p;
       },
       false},
      {"cell count above the maximum",
       [] {
         PageBody p = new_page(7, kLeaf, 1);
         set_cell_count(p, MAX_CELLS + 1);
         return p;
       },
       false},
      {"cell area start beyond the body",
       [] {
         PageBody p = new_page(7, kLeaf, 1);
         set_cell_area_start(p, PAGE_BODY_SIZE + 1);
         return p;
       },
       false},
      {"cell area start inside the slot array",
       [] {
         PageBody p = three_cells();
         // Three slots end at byte 70, so 69 would put the last slot byte inside the cell area.
         set_cell_area_start(p, 64 + 2 * 3 - 1);
         return p;
       },
       false},
      {"slot below the cell area",
       [] {
         PageBody p = three_cells();
         set_slot(p, 2, cell_area_start(p) - 1);
         return p;
       },
       false},
      {"slot at the end of the body",
       [] {
         PageBody p = three_cells();
         set_slot(p, 0, PAGE_BODY_SIZE);
         return p;
       },
       false},
      {"leaf value running past the body",
       [] {
         PageBody p = three_cells();
         // The first cell ends at 8160 with a 3-byte value; declaring 4 moves its end to 8161.
         base::store_le<std::uint32_t>(p.data() + *slot_offset(p, 0) + 2, 4);
         return p;
       },
       false},
      {"leaf key leaving no room for the val_type byte",
       [] {
         PageBody p = three_cells();
         base::store_le<std::uint16_t>(p.data() + *slot_offset(p, 0), 11);
         return p;
       },
       false},
      {"one cell filling the whole usable space",
       [] {
         PageBody p = new_page(7, kLeaf, 1);
         set_cell_count(p, 1);
         // The single slot takes bytes 64 and 65, so the cell starts at 66. Its value length, at
         // 68, is 8087, which gives a cell of 8094 bytes and no free byte.
         set_cell_area_start(p, 66);
         set_slot(p, 0, 66);
         base::store_le<std::uint32_t>(p.data() + 68, PAGE_BODY_SIZE - 66 - 7);
         set_free_bytes(p, 0);
         return p;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_page(c.build());
    EXPECT_EQ(result.has_value(), c.valid);
    // The EXPECT above does not stop the loop, and error() must not be called on a result that
    // holds a value.
    if (!c.valid && !result) {
      EXPECT_EQ(result.error().kind(), StorageErrorKind::DatabaseCorrupted);
    }
  }
}

TEST(ValidatePageTest, NonNodeTypesAreRefusedWithTheirType) {
  for (std::uint16_t type : {0, 3, 4, 5, 65535}) {
    const auto result = validate_page(new_page(12, type, 1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StorageErrorKind::InvalidPageType);
    EXPECT_EQ(result.error().page_type(), type);
    // The error names both the type and the page, so a caller can tell which page was refused and
    // why.
    EXPECT_EQ(result.error().page(), PageId(12));
  }
}

TEST(AppendCellTest, OneByteShortFailsEvenWithHoles) {
  // Fill the page, then open a hole: free bytes grow but the gap does not.
  PageBody page = new_page(7, kLeaf, 1);
  const std::vector<std::uint8_t> cell =
      *encode_leaf_cell(bytes("k"), ValType::Inline, std::vector<std::uint8_t>(990, 0xAB));
  // A cell and its slot take 1000 bytes, so eight go in and 96 bytes remain.
  while (append_cell(page, cell)) {
  }
  ASSERT_TRUE(delete_cell_at(page, 0).has_value());
  // The next slot is counted in, because appending a cell also lengthens the slot array. After the
  // deletion 1096 bytes are free, but the gap is still 176 - (64 + 2 * 8) = 96.
  const std::size_t gap = cell_area_start(page) - (64 + 2 * (cell_count(page) + 1));
  ASSERT_GT(free_bytes(page), gap + 10);

  const PageBody before = page;
  // append_cell does not compact, so 97 bytes fail despite the hole. The bytes are no real cell;
  // only their length matters here.
  EXPECT_FALSE(append_cell(page, std::vector<std::uint8_t>(gap + 1, 1)));
  EXPECT_EQ(page, before);
  EXPECT_TRUE(append_cell(page, std::vector<std::uint8_t>(gap, 1)));
  EXPECT_EQ(cell_area_start(page), cell_area_start(before) - gap);
}

TEST(CompactCellsTest, KeepsSlotOrderAndFreeBytes) {
  for (std::uint16_t type : {kLeaf, kBranch}) {
    SCOPED_TRACE(type);
    PageBody page = type == kLeaf
                        ? leaf_with({{"a", "1"}, {"b", "22"}, {"c", "333"}, {"d", "4444"}})
                        : testing::branch_with({"a", "bb", "ccc", "dddd"});
    // Deleting from the middle leaves a hole, without which compaction would have nothing to
    // close.
    ASSERT_TRUE(delete_cell_at(page, 1).has_value());
    const std::uint16_t free = free_bytes(page);
    PageBody before = page;
    ASSERT_TRUE(compact_cells(page).has_value());

    EXPECT_EQ(free_bytes(page), free);
    ASSERT_EQ(cell_count(page), 3);
    ASSERT_TRUE(validate_page(page).has_value());
    // Packed downward in slot order with no hole.
    std::size_t end = PAGE_BODY_SIZE;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t offset = *slot_offset(page, i);
      // Each cell must end where the one before it begins. For the leaf the sizes 9, 11 and 12
      // give offsets 8151, 8140 and 8128.
      EXPECT_EQ(offset + *cell_size_at(page, offset), end) << "slot " << i;
      end = offset;
    }
    EXPECT_EQ(cell_area_start(page), end);
    // With no holes left the whole free space is the gap after the three slots: 64 + 6 + 8058 =
    // 8128 for the leaf.
    EXPECT_EQ(cell_area_start(page), 64 + 2 * 3 + free);
    // Every other header field is kept.
    EXPECT_EQ(std::memcmp(page.data(), before.data(), 24), 0);
    // The two comparisons leave out only bytes 24 to 27, the cell count and the cell area start.
    // They include the checksum at byte 0, which compact_cells leaves as it was, so the caller has
    // to refresh it.
    EXPECT_EQ(std::memcmp(page.data() + 28, before.data() + 28, 36), 0);
    if (type == kLeaf) {
      EXPECT_EQ(leaf_keys(page), (std::vector<std::string>{"a", "c", "d"}));
    } else {
      EXPECT_EQ(right_child(page), 999u);
    }
  }
}

TEST(CompactCellsTest, CorruptCellLeavesPageUnchanged) {
  PageBody page = leaf_with({{"a", "1"}, {"b", "2"}});
  // Only 2 bytes remain at 8158. The fault is in the second slot, so the first cell reads well
  // before the call fails, and the page must still come out unchanged.
  set_slot(page, 1, PAGE_BODY_SIZE - 2);  // header would leave the body
  const PageBody before = page;
  const auto result = compact_cells(page);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StorageErrorKind::DatabaseCorrupted);
  EXPECT_EQ(page, before);
}

TEST(RebuildCellsTest, ReplacesNodeAreaInListOrder) {
  PageBody page = leaf_with({{"z", "old"}});
  set_right_child(page, 0);
  const std::vector<std::vector<std::uint8_t>> cells = {
      *encode_leaf_cell(bytes("a"), ValType::Inline, bytes("1")),
      *encode_leaf_cell(bytes("b"), ValType::Inline, bytes("22"))};
  // The old cell "z" is dropped, and slots follow the order of the list; the caller has to pass
  // the cells already sorted by key.
  ASSERT_TRUE(rebuild_cells(page, cells).has_value());
  EXPECT_EQ(leaf_keys(page), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*slot_offset(page, 0), PAGE_BODY_SIZE - cells[0].size());
  // The two slots take 4 bytes and the cells 9 and 10, leaving 8073.
  EXPECT_EQ(free_bytes(page), USABLE_SPACE - 4 - cells[0].size() - cells[1].size());
  EXPECT_TRUE(validate_page(page).has_value());

  const PageBody before = page;
  // Either cell would fit alone, but together they need 9000 bytes, so the total has to be checked
  // before anything is written.
  const std::vector<std::vector<std::uint8_t>> too_many(2, std::vector<std::uint8_t>(4500, 0));
  const auto refused = rebuild_cells(page, too_many);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "rebuild_cells: cell data should fit (internal error)");
  EXPECT_EQ(page, before);
}

TEST(DeleteCellTest, LeavesAHoleAndReturnsItsBytes) {
  PageBody page = leaf_with({{"a", "1"}, {"b", "22"}, {"c", "333"}});
  const std::uint16_t start = cell_area_start(page);
  const std::uint16_t free = free_bytes(page);
  ASSERT_TRUE(delete_cell_at(page, 1).has_value());
  EXPECT_EQ(cell_count(page), 2);
  // The cell area start stays even though a cell has gone: the hole is counted as free but joins
  // the gap only on compaction.
  EXPECT_EQ(cell_area_start(page), start);
  // The cell of "b" (7 + 1 + 2) and its 2-byte slot come back, 12 bytes in all.
  EXPECT_EQ(free_bytes(page), free + 7 + 1 + 2 + 2);
  EXPECT_EQ(leaf_keys(page), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(validate_page(page).has_value());

  // Two cells remain, so 2 is the first index past the end; the fault lies with the caller, hence
  // Internal and not a corruption error.
  const auto out_of_range = delete_cell_at(page, 2);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().kind(), StorageErrorKind::Internal);
  EXPECT_EQ(out_of_range.error().message(), "delete_cell_at: index out of bounds (internal error)");
}

}  // namespace
}  // namespace keldorn::page

// Broken invariants of the calling code reach the page functions only through a bug or
// a deliberately broken page; each is reported as an Internal error with its fixed
// text, never as corruption of the stored data, and the page is left unchanged.

#include <gtest/gtest.h>

#include <functional>

#include "keldorn-page/tests/test_pages.h"

namespace keldorn::page {
namespace {

using testing::branch_with;
using testing::bytes;
using testing::leaf_with;

struct InternalCase {
  std::string name;
  std::function<PageBody()> page;
  std::function<StorageResult<void>(PageBody&)> call;
  std::string text;
  bool page_kept = true;
};

StorageResult<void> as_void(StorageResult<bool> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// A leaf whose three slots all name one 3000-byte cell: every extent lies inside the
// body, but the cells cannot all fit once laid out side by side.
PageBody leaf_with_shared_cell() {
  PageBody page = leaf_with({{"a", std::string(3000, 'x')}});
  const std::uint16_t offset = slot_offset(page, 0).value();
  for (std::size_t i = 1; i < 3; ++i) (void)set_slot_offset(page, i, offset);
  set_cell_count(page, 3);
  return page;
}

// A full branch whose free_bytes claims the whole page is free.
PageBody branch_claiming_room() {
  PageBody page = branch_with({});
  std::uint32_t child = 100;
  for (std::size_t k = 200; k > 0; --k) {
    while (
        append_cell(page, encode_branch_cell(child, std::vector<std::uint8_t>(k, 'k')).value())) {
      ++child;
    }
  }
  set_free_bytes(page, static_cast<std::uint16_t>(USABLE_SPACE));
  return page;
}

std::vector<InternalCase> internal_cases() {
  auto two_leaf = [] { return leaf_with({{"a", "1"}, {"b", "2"}}); };
  return {
      {"SlotIndexPastTheSlotArray", two_leaf,
       [](PageBody& p) -> StorageResult<void> {
         auto r = slot_offset(p, MAX_CELLS);
         if (!r) return std::unexpected(std::move(r.error()));
         return {};
       },
       "slot index out of bounds"},
      {"SetSlotPastTheSlotArray", two_leaf,
       [](PageBody& p) { return set_slot_offset(p, MAX_CELLS + 3, 100); },
       "slot index out of bounds"},
      {"DeleteCellPastTheLast", two_leaf, [](PageBody& p) { return delete_cell_at(p, 2); },
       "delete_cell_at: index out of bounds"},
      {"LeafDeletePastTheLast", two_leaf, [](PageBody& p) { return delete_at(p, 2); },
       "delete_at: index out of bounds"},
      {"RebuildWithCellsThatDoNotFit", two_leaf,
       [](PageBody& p) {
         const std::vector<std::vector<std::uint8_t>> cells(2, std::vector<std::uint8_t>(4500, 0));
         return rebuild_cells(p, cells);
       },
       "rebuild_cells: cell data should fit"},
      {"CompactCellsThatDoNotFit", leaf_with_shared_cell,
       [](PageBody& p) { return compact_cells(p); }, "compact_cells: existing cells should fit"},
      {"SeparatorWithoutTheSpaceItWasPromised", branch_claiming_room,
       [](PageBody& p) { return as_void(insert_separator(p, 0, 5, bytes("zzz"), 6)); },
       "insert_separator: checked cell and slot space", /*page_kept=*/false},
  };
}

class PageInternalError : public ::testing::TestWithParam<InternalCase> {};

TEST_P(PageInternalError, IsReportedWithItsFixedText) {
  const InternalCase& c = GetParam();
  PageBody page = c.page();
  const PageBody before = page;
  auto r = c.call(page);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Internal);
  EXPECT_EQ(r.error().text(), c.text);
  EXPECT_EQ(r.error().message(), c.text + " (internal error)");
  if (c.page_kept) {
    EXPECT_EQ(page, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Invariants, PageInternalError, ::testing::ValuesIn(internal_cases()),
                         [](const ::testing::TestParamInfo<InternalCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn::page

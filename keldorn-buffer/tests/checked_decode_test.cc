/*
 * Feeds specially built pages to checked_decode_page and checks that it returns the stored body or
 * the expected kind of error. Each table case builds a body, gets a fresh checksum, may then be
 * altered, and is stored under page 7 and decoded from that slot. Because the checksum is set
 * after the build step, damage done while building reaches the type, id and node checks, while
 * damage done afterwards shows up as a checksum mismatch. The standalone tests mostly work below
 * the page body: they change or move a stored slot, or read one that was not written.
 */
#include "keldorn-buffer/checked_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/tests/test_store.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page.h"
#include "keldorn-page/tests/test_pages.h"

namespace keldorn::buffer {
namespace {

using page::PageBody;
using page::testing::branch_with;
using page::testing::bytes;
using page::testing::leaf_with;

// Table cases are stored and requested under this id, so a body built with id 8 disagrees with the
// slot it is read from.
constexpr std::uint32_t kId = 7;

// Builds a leaf whose one cell, with key "k", holds an encoded overflow reference as its value.
// The reference is not checked here, so a case can pass page zero or a length over the limit.
PageBody leaf_with_ref(std::uint32_t first_page, std::uint32_t length,
                       std::size_t value_size = page::OVERFLOW_REF_SIZE) {
  PageBody body = page::new_page(kId, static_cast<std::uint16_t>(page::PageType::Leaf), 1);
  std::vector<std::uint8_t> value(value_size, 0);
  const auto ref = page::OverflowRef{first_page, length}.encode();
  // A value_size above the encoded size leaves zero bytes behind the reference, and a smaller one
  // cuts it short; taking the minimum keeps the copy inside both buffers.
  std::copy_n(ref.begin(), std::min(value_size, ref.size()), value.begin());
  auto cell = page::encode_leaf_cell(bytes("k"), page::ValType::Overflow, value);
  if (!cell || !page::append_cell(body, *cell)) return PageBody{};
  return body;
}

// Takes the raw number rather than a PageType, so that numbers the decoder must refuse, such as 0,
// 5 and 9, can be written into a page.
PageBody with_type(std::uint16_t type) {
  return page::new_page(kId, type, 1);
}

struct DecodeCase {
  std::string name;
  std::function<PageBody()> build;
  // Applied after the checksum is set (a spoiled checksum stays spoiled).
  std::function<void(PageBody&)> after_checksum = nullptr;
  std::optional<StorageErrorKind> error = std::nullopt;

  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class CheckedDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CheckedDecode, AcceptsOnlyPagesThatPassEveryCheck) {
  const DecodeCase& c = GetParam();
  testing::TestStore store;
  PageBody body = c.build();
  // Without this, pages edited in build would stop at the checksum and their own fault would not
  // be reached.
  page::update_checksum(body);
  if (c.after_checksum) c.after_checksum(body);
  store.put_raw(kId, body);

  auto got = checked_decode_page(store.io(), kId, io::page_slot_offset(kId), store.keys());
  if (!c.error) {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(**got, body);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), *c.error) << got.error().message();
  }
}

void bump(PageBody& body, std::size_t at) {
  // Flipping a bit gives a different byte whatever was there, which storing a fixed value would
  // not guarantee.
  body.bytes[at] ^= 0x01;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CheckedDecode,
    ::testing::Values(
        DecodeCase{"Leaf",
                   [] {
                     return leaf_with({{"a", "1"}, {"b", "2"}}, kId);
                   }},
        DecodeCase{"EmptyLeaf", [] { return leaf_with({}, kId); }},
        DecodeCase{"Branch",
                   [] {
                     return branch_with({"m", "t"}, kId);
                   }},
        DecodeCase{"Overflow", [] { return testing::TestStore::overflow_body(kId); }},
        DecodeCase{"TypeFourNeedsNoNodeCheck",
                   [] {
                     PageBody b = with_type(4);
                     page::set_cell_count(b, 9999);  // would fail a node check
                     return b;
                   }},
        DecodeCase{"TypeThreeNeedsNoNodeCheck",
                   [] {
                     PageBody b = with_type(3);
                     page::set_cell_area_start(b, 3);
                     return b;
                   }},
        DecodeCase{"TypeZero", [] { return with_type(0); }, nullptr,
                   StorageErrorKind::InvalidPageType},
        DecodeCase{"TypeFive", [] { return with_type(5); }, nullptr,
                   StorageErrorKind::InvalidPageType},
        DecodeCase{"BadChecksum",
                   [] {
                     return leaf_with({{"a", "1"}}, kId);
                   },
                   [](PageBody& b) { bump(b, 100); }, StorageErrorKind::ChecksumMismatch},
        // The checksum is checked before the page id.
        DecodeCase{"BadChecksumAndWrongId",
                   [] {
                     return leaf_with({{"a", "1"}}, 8);
                   },
                   [](PageBody& b) { bump(b, 0); }, StorageErrorKind::ChecksumMismatch},
        DecodeCase{"OtherPagesIdWithGoodTagAndChecksum",
                   [] {
                     // The same body as in the case before, but left intact after its checksum:
                     // now the id comparison is reached, and 8 against the requested 7 counts as
                     // corruption.
                     return leaf_with({{"a", "1"}}, 8);
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"UnsortedLeafKeys",
                   [] {
                     return leaf_with({{"b", "1"}, {"a", "2"}}, kId);
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"DuplicateLeafKeys",
                   [] {
                     // Keys must rise strictly, so an equal neighbour is refused like a smaller
                     // one.
                     return leaf_with({{"a", "1"}, {"a", "2"}}, kId);
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"LeafValTypeThree",
                   [] {
                     PageBody b = leaf_with({{"a", "1"}}, kId);
                     const std::uint16_t o = *page::slot_offset(b, 0);
                     // Six bytes stand before the key in a leaf cell and "a" takes one, so the
                     // value type is at o + 7.
                     b.bytes[o + 6 + 1] = 3;  // after the one-byte key
                     return b;
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"LeafCellCountPastSlots",
                   [] {
                     PageBody b = leaf_with({{"a", "1"}}, kId);
                     // One cell was written and two are claimed, so the second slot has no cell
                     // behind it.
                     page::set_cell_count(b, 2);
                     return b;
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"OverflowRefOfMaxLength", [] { return leaf_with_ref(5, 1u << 30); }},
        DecodeCase{"OverflowRefOneOverMax", [] { return leaf_with_ref(5, (1u << 30) + 1); },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"OverflowRefToPageZero", [] { return leaf_with_ref(0, 10); }, nullptr,
                   StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"OverflowRefToNoPage", [] { return leaf_with_ref(0xFFFFFFFF, 10); }, nullptr,
                   StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"OverflowRefOfNineBytes", [] { return leaf_with_ref(5, 10, 9); }, nullptr,
                   StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"BranchRightChildDuplicatesACell",
                   [] {
                     PageBody b = branch_with({"m"}, kId);  // child 100
                     // The cell for "m" already leads to 100, and a branch may not name the same
                     // child twice.
                     page::set_right_child(b, 100);
                     return b;
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"BranchRightChildIsItself",
                   [] {
                     PageBody b = branch_with({"m"}, kId);
                     page::set_right_child(b, kId);
                     return b;
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"BranchChildIsNoPage",
                   [] {
                     PageBody b = branch_with({"m"}, kId);
                     page::set_right_child(b, 0xFFFFFFFF);
                     return b;
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted},
        DecodeCase{"BranchWithChildZero",
                   [] {
                     PageBody b = branch_with({"m"}, kId);
                     // Page 0 is accepted as a child, although an overflow reference to page 0 is
                     // refused above.
                     page::set_right_child(b, 0);
                     return b;
                   }},
        DecodeCase{"BranchUnsortedSeparators",
                   [] {
                     return branch_with({"t", "m"}, kId);
                   },
                   nullptr, StorageErrorKind::DatabaseCorrupted}),
    [](const auto& info) { return info.param.name; });

TEST(CheckedDecodeTest, TamperedSlotIsRejectedBeforeDecryption) {
  testing::TestStore store;
  store.put_page(kId);
  io::PageSlot slot{};
  ASSERT_TRUE(store.io().read_page(io::page_slot_offset(kId), slot));
  slot[200] ^= 0x80;
  ASSERT_TRUE(store.io().write_page(io::page_slot_offset(kId), slot));
  auto got = checked_decode_page(store.io(), kId, io::page_slot_offset(kId), store.keys());
  ASSERT_FALSE(got);
  // The kind is PageTampered rather than ChecksumMismatch, which shows that the slot is
  // authenticated before the checksum in the body is looked at.
  EXPECT_EQ(got.error().kind(), StorageErrorKind::PageTampered);
  EXPECT_EQ(got.error().page(), PageId(kId));
}

// The copied bytes are a valid slot and fail just because they are read as page 4 instead of 3.
// The kind is PageTampered, so the page id takes part in authentication; a wrong id found inside
// the body would give DatabaseCorrupted.
TEST(CheckedDecodeTest, SlotCopiedToAnotherPageFailsAuthentication) {
  testing::TestStore store;
  store.put_page(3);
  io::PageSlot slot{};
  ASSERT_TRUE(store.io().read_page(io::page_slot_offset(3), slot));
  ASSERT_TRUE(store.io().write_page(io::page_slot_offset(4), slot));
  auto got = checked_decode_page(store.io(), 4, io::page_slot_offset(4), store.keys());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), StorageErrorKind::PageTampered);
}

TEST(CheckedDecodeTest, ErrorsCarryThePageAndType) {
  testing::TestStore store;
  // put_raw does not repair a checksum, so it must be set here for the type check to be reached.
  store.put_raw(kId, [] {
    PageBody b = with_type(9);
    page::update_checksum(b);
    return b;
  }());
  auto got = checked_decode_page(store.io(), kId, io::page_slot_offset(kId), store.keys());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid page type 9 on page page:7");
}

TEST(CheckedDecodeTest, ReadPastTheEndIsTheBackendsError) {
  testing::TestStore store;
  // Nothing was put into this store, so slot 40 lies past its end, and the read error is passed on
  // instead of being reported as corruption.
  auto got = checked_decode_page(store.io(), 40, io::page_slot_offset(40), store.keys());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), StorageErrorKind::Io);
}

}  // namespace
}  // namespace keldorn::buffer

/*
 * Checks how overflow pages and the references to them are laid out and refused. new_overflow_page
 * writes a header, a 4-byte payload length at byte 64 and the payload from byte 68, and
 * overflow_payload reads it back.
 */
#include "keldorn-page/overflow.h"

#include <gtest/gtest.h>

#include <vector>

#include "keldorn-base/bytes.h"

namespace keldorn::page {
namespace {

// The right child field holds the next page of the chain, 0 on the last. The cell fields stay
// those of an empty page even when the payload fills the body.
TEST(OverflowPageTest, LayoutOfAFullAndAnEmptyPage) {
  const std::vector<std::uint8_t> payload(OVERFLOW_CAPACITY, 0x5A);
  const auto page = new_overflow_page(9, 3, 10, payload);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page_type(*page), 3);
  EXPECT_EQ(page_id(*page), 9u);
  EXPECT_EQ(txn_id(*page), 3u);
  EXPECT_EQ(right_child(*page), 10u);
  EXPECT_EQ(cell_count(*page), 0);
  EXPECT_EQ(cell_area_start(*page), PAGE_BODY_SIZE);
  EXPECT_EQ(free_bytes(*page), USABLE_SPACE);
  EXPECT_EQ(base::load_le<std::uint32_t>(page->data() + 64), OVERFLOW_CAPACITY);
  EXPECT_EQ(checksum(*page), page_checksum(*page));
  const auto read = overflow_payload(*page);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(std::equal(read->begin(), read->end(), payload.begin(), payload.end()));

  const auto last = new_overflow_page(11, 3, 0, std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(overflow_payload_length(*last), 3u);
  // Three payload bytes occupy 68 to 70, so the rest of the body from 71 on must be zero.
  for (std::size_t i = 71; i < PAGE_BODY_SIZE; ++i) ASSERT_EQ(last->bytes[i], 0);
}

TEST(OverflowPageTest, OversizedPayloadsAreRefused) {
  EXPECT_EQ(
      new_overflow_page(1, 1, 0, std::vector<std::uint8_t>(OVERFLOW_CAPACITY + 1)).error().kind(),
      StorageErrorKind::ValueTooLarge);
  PageBody page = *new_overflow_page(4, 1, 0, {});
  // Capacity is 8160 - 64 - 4 = 8092, so a declared 8093 would make the reader run one byte past
  // the body.
  base::store_le<std::uint32_t>(page.data() + 64, 8093);
  const auto read = overflow_payload(page);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(),
            "corrupted overflow chain: page 4 declares 8093 data bytes (capacity 8092)");
}

TEST(OverflowRefTest, RoundTripAndShortValue) {
  const OverflowRef ref{0x01020304, 0x40000000};
  const auto bytes = ref.encode();
  // Both numbers are little-endian, page first, then length.
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{4, 3, 2, 1, 0, 0, 0, 0x40}));
  EXPECT_EQ(*decode_overflow_ref(bytes), ref);
  EXPECT_EQ(decode_overflow_ref(std::span(bytes).first(7)).error().kind(),
            StorageErrorKind::DatabaseCorrupted);
}

}  // namespace
}  // namespace keldorn::page

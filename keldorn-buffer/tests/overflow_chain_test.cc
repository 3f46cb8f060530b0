// Overflow chains: the inline/chain thresholds, page layout and digest of staged
// chains, reading them back, and chains that lie about their lengths or loop.

#include "keldorn-buffer/overflow_chain.h"

#include <gtest/gtest.h>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/tests/memory_tree.h"
#include "keldorn-page/overflow.h"

namespace keldorn::buffer {
namespace {

using testing::MemoryTree;

// Byte i is i * 7 + i / 251 cut to 8 bits. The first term alone repeats every 256 bytes; the
// second shifts it, so byte 0 is 0 while byte 8092, the first on a second page, is 100. Pages
// joined in the wrong order would then compare unequal.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

// For chained values: the start page and length come from the encoded reference, so a round trip
// tests the reference as well as the pages.
StorageResult<std::vector<std::uint8_t>> read_back(MemoryTree& t, const StagedValue& staged) {
  auto ref = page::decode_overflow_ref(staged.reference).value();
  PageMapSource source(t.map);
  return read_overflow_chain(source, ref.first_page, ref.length, nullptr, {});
}

TEST(OverflowChainTest, ThresholdsAndPageLayout) {
  struct Case {
    std::size_t size;
    bool chained;
    std::size_t pages;
    std::uint32_t last_payload;
  };
  // The sizes sit on both sides of each limit: 1920 bytes stay inline and 1921 do not; 8092 fill
  // one page and 8093 spill one byte into a second. 1048576 is 129 * 8092 + 4708, hence 130 pages
  // with 4708 bytes on the last.
  const Case cases[] = {
      {0, false, 0, 0},      {1920, false, 0, 0}, {1921, true, 1, 1921},
      {8092, true, 1, 8092}, {8093, true, 2, 1},  {1048576, true, 130, 1048576 % 8092},
  };
  for (const auto& c : cases) {
    MemoryTree t;
    const auto value = pattern(c.size);
    bool allocated = false;
    auto staged = write_overflow_chain(t, value, allocated).value();
    EXPECT_EQ(staged.chained, c.chained) << c.size;
    EXPECT_EQ(allocated, c.chained) << c.size;
    if (!c.chained) {
      EXPECT_EQ(staged.inline_value.size(), c.size);
      continue;
    }
    // The extra page is the root leaf that a new MemoryTree holds; the count works because each
    // case builds its own tree.
    EXPECT_EQ(t.map.size(), c.pages + 1) << c.size;
    EXPECT_EQ(read_back(t, staged).value(), value) << c.size;
    auto ref = page::decode_overflow_ref(staged.reference).value();
    EXPECT_NE(ref.first_page, 0u);
    EXPECT_EQ(ref.length, c.size);
    // Walk to the last page; only the head carries a digest.
    std::uint32_t p = ref.first_page;
    // Stops short of the last page, which may be partly filled; a one-page chain skips the loop.
    for (std::size_t k = 0; k + 1 < c.pages; ++k) {
      const auto& body = t.body(p);
      EXPECT_EQ(page::overflow_payload_length(body), 8092u);
      if (k > 0) {
        const auto d = page::merkle_digest(body);
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](auto b) { return b == 0; }));
      }
      p = page::right_child(body);
    }
    EXPECT_EQ(page::overflow_payload_length(t.body(p)), c.last_payload) << c.size;
    // A link of 0 ends the chain. Page 0 is the tree's root, so the value cannot be mistaken for a
    // chain page.
    EXPECT_EQ(page::right_child(t.body(p)), 0u);
    EXPECT_EQ(page::txn_id(t.body(p)), t.page_stamp());
  }
}

TEST(OverflowChainTest, DigestCoversLengthAndBytes) {
  MemoryTree t;
  const auto value = pattern(5000);
  bool allocated = false;
  auto staged = write_overflow_chain(t, value, allocated).value();
  auto ref = page::decode_overflow_ref(staged.reference).value();
  std::array<std::uint8_t, 28> expected{};
  // The hasher takes the declared length first, then the whole value, and the result must match
  // what the head page stores.
  overflow_digest_hasher(5000).update(value).finalize(expected);
  const auto stored = page::merkle_digest(t.body(ref.first_page));
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin()));
  // The same bytes under another declared length hash differently.
  std::array<std::uint8_t, 28> other{};
  overflow_digest_hasher(5001).update(value).finalize(other);
  EXPECT_NE(other, expected);
}

TEST(OverflowChainTest, WriteStopsOnCancellationAndAllocationFailure) {
  MemoryTree t;
  t.cancel = true;
  // Starts true so that the check below proves the failed call cleared it.
  bool allocated = true;
  EXPECT_EQ(write_overflow_chain(t, pattern(3000), allocated).error().kind(),
            StorageErrorKind::Interrupted);
  EXPECT_FALSE(allocated);
  t.cancel = false;
  t.fail_allocation = true;
  EXPECT_EQ(write_overflow_chain(t, pattern(3000), allocated).error().kind(),
            StorageErrorKind::PageIdExhausted);
  // Only the root leaf remains, so neither failed write left a page in the map.
  EXPECT_EQ(t.map.size(), 1u);
}

// Builds chains page by page, without the writer, so that links and lengths can disagree.
class CraftedChainTest : public ::testing::Test {
 protected:
  void put(std::uint32_t id, std::uint32_t next, std::size_t payload) {
    map[id] = new_private_page(page::new_overflow_page(id, 1, next, pattern(payload)).value());
  }
  StorageResult<std::vector<std::uint8_t>> read(std::uint32_t first, std::uint32_t length,
                                                const CancelFlag* cancel = nullptr,
                                                const ReadCharge& charge = {}) {
    PageMapSource source(map);
    return read_overflow_chain(source, first, length, cancel, charge);
  }
  std::string message(std::uint32_t first, std::uint32_t length) {
    auto r = read(first, length);
    EXPECT_FALSE(r.has_value());
    // Calling error() on a success is invalid; the empty text makes the caller's comparison fail
    // instead.
    if (r) return "";
    EXPECT_EQ(r.error().kind(), StorageErrorKind::CorruptOverflowChain);
    return r.error().message();
  }
  PageMap map;
};

TEST_F(CraftedChainTest, BrokenChainsAreRefused) {
  put(1, 2, 10);
  // 16284 bytes need at most 3 pages (2 * 8092 + 100). The loop gathers only 10 bytes a visit, so
  // the page limit stops it long before the length could.
  put(2, 1, 10);  // points back to the head
  EXPECT_EQ(message(1, 16184 + 100),
            "corrupted overflow chain: chain has more than 3 pages for 16284 bytes");
  put(3, 0, 100);
  EXPECT_EQ(message(3, 200),
            "corrupted overflow chain: chain length mismatch (expected 200 bytes, got 100)");
  EXPECT_EQ(message(3, 50), "corrupted overflow chain: page 3 exceeds declared total length 50");
  EXPECT_EQ(message(3, 1073741825),
            "corrupted overflow chain: declared length 1073741825 exceeds maximum 1073741824");
  auto lying = page::new_overflow_page(4, 1, 0, pattern(10)).value();
  // The declared total is also 9000, so only the check against page capacity can catch this.
  base::store_le<std::uint32_t>(lying.data() + page::OVERFLOW_LENGTH_OFFSET, 9000);
  map[4] = new_private_page(lying);
  EXPECT_EQ(message(4, 9000),
            "corrupted overflow chain: page 4 declares 9000 data bytes (capacity 8092)");
  // A chain into a missing page, or into a page of another kind.
  put(5, 99, 8092);
  // Page 5 supplies 8092 of 9000 bytes, so the reader must follow the link to 99; the fetch error
  // keeps its own kind.
  EXPECT_EQ(read(5, 9000).error().kind(), StorageErrorKind::PageOutOfBounds);
  map[6] = new_private_page(page::new_page(6, 2, 1));
  EXPECT_EQ(read(6, 5).error().kind(), StorageErrorKind::InvalidPageType);
  // A reference of length 0 allows one page, which must hold nothing.
  put(7, 0, 0);
  EXPECT_TRUE(read(7, 0).value().empty());
}

TEST_F(CraftedChainTest, ChargeComesFirstAndCancellationBeforeIt) {
  put(1, 0, 3000);
  std::uint64_t charged = 0;
  ReadCharge charge = [&](std::uint64_t n) -> StorageResult<void> {
    charged += n;
    return {};
  };
  EXPECT_EQ(read(1, 3000, nullptr, charge).value().size(), 3000u);
  EXPECT_EQ(charged, 3000u);
  CancelFlag flag{1};
  EXPECT_EQ(read(1, 3000, &flag, charge).error().kind(), StorageErrorKind::Interrupted);
  // Unchanged, so the cancelled read returned before charging.
  EXPECT_EQ(charged, 3000u);
  ReadCharge refuse = [](std::uint64_t n) -> StorageResult<void> {
    return std::unexpected(StorageError::read_budget_exceeded(n, 10, 10));
  };
  // Page 99 does not exist; getting the budget error rather than PageOutOfBounds shows that the
  // charge precedes the first fetch.
  EXPECT_EQ(read(99, 3000, nullptr, refuse).error().kind(), StorageErrorKind::ReadBudgetExceeded);
}

}  // namespace
}  // namespace keldorn::buffer

// Pending-free list pages: the page format, the checked walk of a chain and the
// packing of records into list pages.

#include "keldorn-txn/pending_free.h"

#include <gtest/gtest.h>

#include <map>

#include "keldorn-base/bytes.h"

namespace keldorn::txn {
namespace {

// Gives n consecutive page ids with one shared txn: records(100, 674, 7) covers pages 100 to 773,
// all freed by txn 7.
std::vector<PendingFreeRecord> records(std::uint32_t first, std::size_t n, std::uint64_t txn) {
  std::vector<PendingFreeRecord> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({first + static_cast<std::uint32_t>(i), txn});
  return out;
}

// A chain held as page bodies, fetched by id.
struct Chain {
  std::map<std::uint32_t, page::PageBody> bodies;

  // The page is stored under its own id, so a second put of that id replaces the first. txn is
  // stamped into the page and is what a load compares with its base txn.
  void put(const PendingFreePage& lp, std::uint64_t txn) {
    bodies[lp.id] = encode_pending_free_page(lp, txn);
  }
  // The returned function captures this, so the Chain must outlive it. An id that was not put
  // answers with an Io error, which is the kind the missing-page case expects.
  PendingFreePageFetch fetch() {
    return [this](std::uint32_t id) -> StorageResult<std::shared_ptr<const page::PageBody>> {
      auto it = bodies.find(id);
      if (it == bodies.end()) return std::unexpected(StorageError::io("no such page"));
      return std::make_shared<const page::PageBody>(it->second);
    };
  }
};

TEST(PendingFreePage, EncodesTheListPageFormat) {
  // A full page: the count sits at 64, records start at 68 and take 12 bytes each. One more than
  // 674 would end at 8168, past the record area's end at 8160.
  const PendingFreePage lp{.id = 9, .next = 4, .records = records(100, 674, 7)};
  const page::PageBody body = encode_pending_free_page(lp, 12);
  EXPECT_EQ(page::page_type(body), kPendingFreePageType);
  EXPECT_EQ(page::page_id(body), 9u);
  EXPECT_EQ(page::txn_id(body), 12u);
  EXPECT_EQ(page::cell_count(body), 0);
  // To code that knows only cells the page looks empty: no cells, and 8160 - 64 = 8096 bytes free,
  // although the records fill nearly all of them.
  EXPECT_EQ(page::cell_area_start(body), 8160);
  EXPECT_EQ(page::free_bytes(body), 8096);
  EXPECT_EQ(page::right_child(body), 4u);
  EXPECT_EQ(page::checksum(body), page::page_checksum(body));
  EXPECT_EQ(base::load_le<std::uint32_t>(body.data() + 64), 674u);
  // The last record ends at 68 + 674 * 12 = 8156.
  EXPECT_EQ(base::load_le<std::uint32_t>(body.data() + 8144), 100u + 673);
  // The last record starts at 68 + 673 * 12 = 8144: four bytes of page id, then eight bytes of
  // txn.
  EXPECT_EQ(base::load_le<std::uint64_t>(body.data() + 8148), 7u);
  // The four bytes behind the last record and the header bytes 36 to 63 must be written as zero,
  // not left as they were.
  for (std::size_t i = 8156; i < 8160; ++i) EXPECT_EQ(body.bytes[i], 0);
  for (std::size_t i = 36; i < 64; ++i) EXPECT_EQ(body.bytes[i], 0);

  // The base txn given equals the page's own stamp of 12, so equality has to pass; only a newer
  // page is refused.
  auto back = decode_pending_free_page(body, 9, 12);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, lp);
}

TEST(PendingFreePage, DecodeRefusesForeignPages) {
  // Page 3 stamped by txn 5 is valid by itself. The first two cases refuse it only because of the
  // base txn or id they ask for.
  const page::PageBody good =
      encode_pending_free_page({.id = 3, .next = 0xFFFFFFFF, .records = {}}, 5);
  page::PageBody wrong_type = good;
  page::set_page_type(wrong_type, 2);
  page::PageBody too_many = good;
  // Only the count is changed, to one above what a page can hold.
  base::store_le<std::uint32_t>(too_many.data() + 64, 675);
  struct Case {
    const char* name;
    const page::PageBody* body;
    std::uint32_t id;
    std::uint64_t base_txn;
    StorageErrorKind kind;
  } cases[] = {
      {"newer than the commit", &good, 3, 4, StorageErrorKind::DatabaseCorrupted},
      {"another page's id", &good, 4, 5, StorageErrorKind::DatabaseCorrupted},
      {"not a list page", &wrong_type, 3, 5, StorageErrorKind::InvalidPageType},
      {"more than 674 records", &too_many, 3, 5, StorageErrorKind::DatabaseCorrupted},
  };
  for (const Case& c : cases) {
    auto r = decode_pending_free_page(*c.body, c.id, c.base_txn);
    // Asking a result for its error while it holds a value is undefined, so this has to stop the
    // test first.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
  }
  auto r = decode_pending_free_page(wrong_type, 3, 5);
  EXPECT_EQ(r.error().message(), "invalid page type 2 on page page:3");
}

// Page 21 carries the older stamp 2 and page 20 the stamp 3; both load under base txn 3, so a
// chain may mix pages of several commits.
TEST(PendingFreeChain, LoadsPagesInChainOrder) {
  Chain chain;
  const PendingFreePage a{.id = 20, .next = 21, .records = records(1, 3, 2)};
  const PendingFreePage b{.id = 21, .next = 0xFFFFFFFF, .records = records(10, 2, 3)};
  chain.put(a, 3);
  chain.put(b, 2);
  auto loaded = load_pending_free_chain(20, 30, 3, chain.fetch());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, (std::vector<PendingFreePage>{a, b}));

  // 0xFFFFFFFF marks the end of a chain. As the first page it means an empty list and must not be
  // fetched, since the fetch would answer with an Io error.
  auto empty = load_pending_free_chain(0xFFFFFFFF, 30, 3, chain.fetch());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PendingFreeChain, RefusesBrokenChains) {
  // The walks start at page 20 with high-water mark 30 and base txn 3, so page 30 is the first id
  // out of range and txn 4 the first that is too new. Page 40 is never put, yet PageOutOfBounds is
  // expected and not Io: the bound must be checked before the fetch. The page recorded twice spans
  // two list pages, so duplicates have to be tracked over the whole chain.
  struct Case {
    const char* name;
    std::vector<PendingFreePage> pages;
    StorageErrorKind kind;
  } cases[] = {
      {"a cycle",
       {{20, 21, records(1, 1, 1)}, {21, 20, records(2, 1, 1)}},
       StorageErrorKind::DatabaseCorrupted},
      {"a list page past the high-water mark", {{20, 40, {}}}, StorageErrorKind::PageOutOfBounds},
      {"a record of txn 0", {{20, 0xFFFFFFFF, {{5, 0}}}}, StorageErrorKind::DatabaseCorrupted},
      {"a record newer than the commit",
       {{20, 0xFFFFFFFF, {{5, 4}}}},
       StorageErrorKind::DatabaseCorrupted},
      {"a record past the high-water mark",
       {{20, 0xFFFFFFFF, {{30, 1}}}},
       StorageErrorKind::DatabaseCorrupted},
      {"a record of no page",
       {{20, 0xFFFFFFFF, {{0xFFFFFFFF, 1}}}},
       StorageErrorKind::DatabaseCorrupted},
      {"a page recorded twice",
       {{20, 21, {{5, 1}}}, {21, 0xFFFFFFFF, {{5, 2}}}},
       StorageErrorKind::DatabaseCorrupted},
      {"a list page that is also recorded",
       {{20, 21, {{21, 1}}}, {21, 0xFFFFFFFF, {}}},
       StorageErrorKind::DatabaseCorrupted},
      {"a missing page", {{20, 22, {}}}, StorageErrorKind::Io},
  };
  for (const Case& c : cases) {
    Chain chain;
    // Stamp 1 is below the base txn 3, so the stamp cannot be what fails a case.
    for (const auto& lp : c.pages) chain.put(lp, 1);
    auto r = load_pending_free_chain(20, 30, 3, chain.fetch());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
  }
}

// The expected counts use the fewest pages that hold n records. The head takes the ready ones, but
// at least what the full pages behind it cannot hold and at most 674. For 675 records and none
// ready that is 675 - 674 = 1; with 5 ready it is 5, leaving 670.
TEST(PendingFreePacking, PutsTheReadyPrefixInTheHead) {
  struct Case {
    std::size_t n, ready;
    std::vector<std::size_t> counts;
  } cases[] = {
      {0, 0, {}},
      {1, 0, {1}},
      {674, 0, {674}},
      {675, 0, {1, 674}},
      {675, 5, {5, 670}},
      {700, 100, {100, 600}},
      {700, 700, {674, 26}},
      {1349, 0, {1, 674, 674}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pending_free_page_counts(c.n, c.ready), c.counts) << c.n << " " << c.ready;
  }
  // Pages 1 to 700 with 100 ready: the head ends at page 100 and the second list page begins at
  // 101. The last argument, 77, becomes the next link of the last packed page, so the new pages
  // join in front of an existing chain.
  const auto recs = records(1, 700, 9);
  const std::uint32_t ids[] = {50, 51};
  auto pages = pack_pending_free_chain(ids, recs, 100, 77);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].id, 50u);
  EXPECT_EQ(pages[0].next, 51u);
  EXPECT_EQ(pages[0].records.size(), 100u);
  EXPECT_EQ(pages[1].next, 77u);
  EXPECT_EQ(pages[1].records.front().page, 101u);
  EXPECT_EQ(pages[1].records.size(), 600u);
}

}  // namespace
}  // namespace keldorn::txn

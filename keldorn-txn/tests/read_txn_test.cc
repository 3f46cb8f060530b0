// Read snapshots: a stable view across a later commit, reader registration, table
// resolution through the catalog, point reads inline and through digest-checked
// overflow chains, and chains that were tampered with, loop or leave the file.

#include "keldorn-txn/read_txn.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/tests/publish_stub.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using testing::create_on;
using testing::publish;

using testing::bytes;

// Byte i is seed + 13 * i + i / 509, cut to eight bits. With seed 7 the bytes start 7, 20, 33, and
// byte 509 is 225. The i / 509 term keeps long values from repeating exactly every 256 bytes, so
// bytes read from the wrong offset are more likely to show up in a comparison.
std::vector<std::uint8_t> stepped_pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 509);
  return v;
}

// Each test gets a fresh in-memory database. Rows go in through real write transactions and come
// back through ReadTxn, while the file handle stays reachable so that derived tests can alter
// stored pages beneath the manager.
class ReadTxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = create_on(file);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can dereference
    // manager without checking it.
    ASSERT_NE(manager, nullptr);
  }
  WriteTxn begin() { return std::move(begin_write(*manager, nullptr).value()); }
  // One committed table "t" holding `rows`.
  void commit_rows(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& rows,
                   bool create = true) {
    // The ASSERT macros here return only from this helper, before publish, and the calling test
    // carries on. Pass create as false when "t" already exists, as the second commit in
    // SnapshotKeepsItsCommit does.
    WriteTxn txn = begin();
    if (create) {
      ASSERT_TRUE(create_table(txn, "t").has_value());
    }
    for (const auto& [k, v] : rows) {
      ASSERT_TRUE(table_insert(txn, "t", bytes(k), v, false).has_value());
    }
    publish(std::move(txn));
  }
  // The result has two layers: the outer one holds a read error, the inner one an absent key. An
  // error is recorded as a test failure and then also comes back as nullopt, so a test that
  // expects an absent key cannot pass on a failed read.
  std::optional<std::vector<std::uint8_t>> get(ReadTxn& r, std::string_view key) {
    auto v = r.snapshot_get("t", bytes(key));
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.value_or(std::nullopt);
  }
  // Declared before manager, so it is destroyed after it.
  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
};

TEST_F(ReadTxnTest, SnapshotKeepsItsCommit) {
  commit_rows({{"a", bytes("1")}});
  // The snapshot has to be opened between the two commits. The second commit changes "a" and adds
  // "b", which checks that neither a replaced value nor a new key leaks into the older view.
  ReadTxn before(*manager, nullptr);
  commit_rows({{"a", bytes("2")}, {"b", bytes("3")}}, false);
  ReadTxn after(*manager, nullptr);
  EXPECT_EQ(get(before, "a"), bytes("1"));
  EXPECT_EQ(get(before, "b"), std::nullopt);
  EXPECT_EQ(get(after, "a"), bytes("2"));
  EXPECT_EQ(get(after, "b"), bytes("3"));
}

TEST_F(ReadTxnTest, ReaderMapCountsLiveSnapshots) {
  // No commit happens in this test, so both readers register under this one id. The nested scopes
  // then end them one at a time, taking the count from 2 to 1 to 0.
  const std::uint64_t id = manager->commit->txn_id;
  {
    ReadTxn a(*manager, nullptr);
    {
      ReadTxn b(*manager, nullptr);
      EXPECT_EQ(manager->readers.count(id), 2u);
    }
    EXPECT_EQ(manager->readers.count(id), 1u);
  }
  EXPECT_EQ(manager->readers.count(id), 0u);
  // With the last reader gone there must be no oldest id left at all, not just a zero count under
  // it.
  EXPECT_EQ(manager->readers.oldest(), std::nullopt);
}

TEST_F(ReadTxnTest, TablesResolveThroughTheCatalog) {
  {
    ReadTxn empty(*manager, nullptr);
    EXPECT_EQ(empty.open_read_table("t").error().message(), "table not found: t");
  }
  commit_rows({{"a", bytes("1")}});
  ReadTxn r(*manager, nullptr);
  auto entry = r.open_read_table("t").value();
  EXPECT_EQ(entry.entry_count, 1u);
  EXPECT_EQ(entry.root_depth, 1);
  EXPECT_EQ(r.open_read_table("u").error().kind(), StorageErrorKind::TableNotFound);
  // Checked after a hit on "t" and a miss on "u": the expected size of one means the miss leaves
  // no entry behind.
  EXPECT_EQ(manager->catalog_cache->entries.size(), 1u);
  auto names = list_table_names(*manager).value();
  EXPECT_EQ(names, std::vector<std::string>{"t"});
}

TEST_F(ReadTxnTest, OverflowValuesReadBackWithTheirDigest) {
  // The two adjacent pairs test lengths one byte apart. The last size is far beyond the 20000
  // bytes that already need three chain pages in ChainDamageTest, so it makes a long chain.
  const std::size_t sizes[] = {1920, 1921, 8092, 8093, 1048576};
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows;
  // The remainder by 251 fits the one-byte seed and differs for all five sizes, for example 163
  // for 1920 and 164 for 1921, so neighbouring values differ in content as well as length.
  for (std::size_t n : sizes) rows.emplace_back(fmt::format("v{}", n), stepped_pattern(n, n % 251));
  commit_rows(rows);
  ReadTxn r(*manager, nullptr);
  for (const auto& [k, v] : rows) EXPECT_EQ(get(r, k), v) << k;
  // The same values through the write transaction's own reader.
  WriteTxn txn = begin();
  for (const auto& [k, v] : rows) EXPECT_EQ(table_get(txn, "t", bytes(k)).value(), v) << k;
}

// Builds on the fixture with one chained value under "big". Tests take its page ids from
// commit_chain, alter a page in the file, and see through read_error how a new snapshot reports
// it.
class ChainDamageTest : public ReadTxnTest {
 protected:
  // Commits one 20000-byte value (three chain pages) and answers its chain.
  std::vector<std::uint32_t> commit_chain() {
    commit_rows({{"big", stepped_pattern(20000, 7)}});
    // This transaction is used only to look at pages and is dropped without publishing. A page
    // must be fetched into txn.pages before at() can find it.
    WriteTxn txn = begin();
    auto record = open_table_record(txn, "t").value();
    EXPECT_TRUE(txn_fetch_page(txn, record->root).has_value());
    auto leaf = txn.pages.at(record->root);
    // "big" is the only row, so the table root is itself a leaf and cell 0 holds the reference to
    // the chain.
    auto cell = page::leaf_read_cell(*leaf, 0).value();
    auto ref = page::decode_overflow_ref(cell.value).value();
    std::vector<std::uint32_t> chain;
    // Chain pages are linked through their right child field, and 0 ends the chain. Nothing here
    // stops a loop, so call this only before the chain is altered.
    for (std::uint32_t p = ref.first_page; p != 0;) {
      chain.push_back(p);
      EXPECT_TRUE(txn_fetch_page(txn, p).has_value());
      p = page::right_child(*txn.pages.at(p));
    }
    drop_write_txn(std::move(txn));
    return chain;
  }
  // Returns a copy, so edits to it reach the file only through write_page_to_file.
  page::PageBody read_body(std::uint32_t id) { return *manager->fetch_page(id).value(); }
  StorageError read_error() {
    ReadTxn r(*manager, nullptr);
    auto v = r.snapshot_get("t", bytes("big"));
    EXPECT_FALSE(v.has_value());
    // A read that succeeds has no error to return. The EXPECT above has already failed the test,
    // and this value only gives the caller something to compare.
    return v ? StorageError::database_corrupted() : v.error();
  }
};

TEST_F(ChainDamageTest, ChangedByteInAnyPageIsDetected) {
  const auto chain = commit_chain();
  ASSERT_EQ(chain.size(), 3u);
  for (std::uint32_t p : chain) {
    io::PageSlot original{};
    ASSERT_TRUE(file->read_page(io::page_slot_offset(p), original).has_value());
    io::PageSlot damaged = original;
    // Flips one bit in the raw slot, written straight to the file without sealing the page again.
    damaged[100] ^= 0x40;
    ASSERT_TRUE(file->write_page(io::page_slot_offset(p), damaged).has_value());
    auto e = read_error();
    EXPECT_EQ(e.kind(), StorageErrorKind::PageTampered) << p;
    EXPECT_EQ(e.page().value, p);
    // Putting the slot back keeps each round to a single damaged page. The digest check below also
    // depends on it, because a page still damaged would be reported as PageTampered first.
    ASSERT_TRUE(file->write_page(io::page_slot_offset(p), original).has_value());
  }
  // A body re-sealed with a changed payload byte passes its tag and checksum but not
  // the payload digest.
  page::PageBody body = read_body(chain[1]);
  // The change is in the middle page, yet the expected message names chain[0], since the digest
  // covers the whole payload and is reported against the head.
  body.bytes[500] ^= 1;
  testing::write_page_to_file(*manager, chain[1], body);
  EXPECT_EQ(read_error().message(),
            fmt::format("corrupted overflow chain: overflow head {} payload digest does not "
                        "match its contents",
                        chain[0]));
}

TEST_F(ChainDamageTest, LoopsAndOutOfBoundsPagesEndTheRead) {
  const auto chain = commit_chain();
  page::PageBody last = read_body(chain[2]);
  // The last page now points back to the first, so the walk goes chain[0], chain[1], chain[2] and
  // then meets chain[0] again.
  page::set_right_child(last, chain[0]);
  testing::write_page_to_file(*manager, chain[2], last);
  EXPECT_EQ(read_error().message(),
            fmt::format("corrupted overflow chain: overflow chain beginning at {} contains a cycle",
                        chain[0]));
  // Reuses the same body and overwrites only the link, which now names a page past the end of the
  // snapshot.
  page::set_right_child(last, manager->commit->high_water + 5);
  testing::write_page_to_file(*manager, chain[2], last);
  EXPECT_EQ(read_error().kind(), StorageErrorKind::PageOutOfBounds);
  // The write transaction's reader stops such a chain by its page count.
  page::set_right_child(last, chain[0]);
  testing::write_page_to_file(*manager, chain[2], last);
  WriteTxn txn = begin();
  auto err = table_get(txn, "t", bytes("big")).error();
  EXPECT_EQ(err.kind(), StorageErrorKind::CorruptOverflowChain);
}

TEST_F(ReadTxnTest, BudgetAndCancellation) {
  commit_rows({{"a", stepped_pattern(500, 1)}, {"b", stepped_pattern(5000, 2)}});
  ReadTxn r(*manager, nullptr);
  // The first number caps a single value and the second is the total for the transaction. Both
  // values, 500 and 5000 bytes, are over the cap of 400, and the total still standing at 10000
  // shows that a refused read costs nothing.
  r.set_read_budget(new_read_budget(400, 10000));
  EXPECT_EQ(r.snapshot_get("t", bytes("a")).error().kind(), StorageErrorKind::ReadBudgetExceeded);
  EXPECT_EQ(r.snapshot_get("t", bytes("b")).error().kind(), StorageErrorKind::ReadBudgetExceeded);
  EXPECT_EQ(r.read_budget()->remaining(), 10000u);
  r.set_read_budget(new_read_budget(6000, 10000));
  EXPECT_TRUE(r.snapshot_get("t", bytes("b")).has_value());
  // 10000 less the 5000 bytes of "b"; the key is not charged.
  EXPECT_EQ(r.read_budget()->remaining(), 5000u);
  // The flag is already raised when it is attached. At 500 bytes "a" fits both the cap and the
  // remaining total, so the budget cannot be what stops this read.
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  r.set_cancel(flag);
  EXPECT_EQ(r.snapshot_get("t", bytes("a")).error().kind(), StorageErrorKind::Interrupted);
}

TEST_F(ReadTxnTest, CursorsWalkASnapshot) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows;
  // Zero padding to five digits makes byte order match numeric order, which the index arithmetic
  // below relies on.
  for (int i = 0; i < 3000; ++i)
    rows.emplace_back(fmt::format("k{:05}", i), stepped_pattern(40, i));
  commit_rows(rows);
  ReadTxn r(*manager, nullptr);
  SnapshotSource source(r);
  const auto root = r.open_read_table("t").value().root_page;
  auto cursor = buffer::cursor_seek(source, root, bytes("k01500")).value();
  int seen = 0;
  while (cursor.valid) {
    // lookup is dereferenced at once, so it counts on the seek or advance before it having brought
    // this leaf into the source.
    auto cell = page::leaf_read_cell(*source.lookup(cursor.leaf), cursor.index).value();
    ASSERT_TRUE(std::ranges::equal(cell.key, bytes(fmt::format("k{:05}", 1500 + seen))));
    ++seen;
    ASSERT_TRUE(buffer::cursor_advance(cursor, source).has_value());
  }
  EXPECT_EQ(seen, 1500);
  // high_water is an exclusive bound: the page with that very number is already outside the
  // snapshot.
  EXPECT_EQ(source.load(manager->commit->high_water).error().kind(),
            StorageErrorKind::PageOutOfBounds);
}

// A walk from a start key: across leaves, ending where the visitor says, from past the
// last key, and stopped by the cancellation flag.
TEST_F(ReadTxnTest, ScanFromWalksFromTheStartKey) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows;
  for (int i = 0; i < 3000; ++i)
    rows.emplace_back(fmt::format("k{:05}", i), stepped_pattern(40, i));
  commit_rows(rows);
  ReadTxn r(*manager, nullptr);
  struct Case {
    std::string start;
    int until;  // the first index not wanted
    int first;
    int count;
  };
  // "k014995" sorts between "k01499" and "k01500", so that walk starts at index 1500 and gives 10
  // keys up to 1510. The empty start begins at the first key, and "k9" lies past "k02999" and
  // yields none. An until of 3000 is above every key, so those walks end with the table.
  for (const Case& c : {Case{"k01500", 3000, 1500, 1500}, Case{"k014995", 1510, 1500, 10},
                        Case{"", 3, 0, 3}, Case{"k9", 3000, 0, 0}}) {
    std::vector<std::string> keys;
    auto walked = snapshot_scan_from(r, "t", bytes(c.start),
                                     [&](std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t>) -> VisitorAnswer<bool> {
                                       std::string k(key.begin(), key.end());
                                       // Returning false ends the walk without an error, and the
                                       // key that triggers it is not recorded.
                                       if (k >= fmt::format("k{:05}", c.until)) return false;
                                       keys.push_back(std::move(k));
                                       return true;
                                     });
    ASSERT_TRUE(walked.has_value()) << c.start;
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(c.count)) << c.start;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(keys[i], fmt::format("k{:05}", c.first + i));
  }
  // The visitor below never asks to stop and the start key is empty, so the flag alone has to end
  // this walk, and as an error rather than a short result.
  r.set_cancel(std::make_shared<buffer::CancelFlag>(1));
  auto cancelled = snapshot_scan_from(
      r, "t", {}, [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
        return VisitorAnswer<bool>(true);
      });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().storage().kind(), StorageErrorKind::Interrupted);
}

TEST_F(ReadTxnTest, CatalogCellsOfTheWrongShape) {
  commit_rows({{"a", bytes("1")}});
  // Mark "t" absent and add a record one byte short, as a crafted file could.
  WriteTxn txn = begin();
  // The catalog root must be in place before the copy below reads its id.
  ASSERT_TRUE(ensure_catalog_root(txn).has_value());
  TxnTreeContext ctx(txn);
  auto leaf = buffer::cow_page(ctx, txn.catalog->root).value();
  // The copy may have a new page id. Without storing it as the root, the edited leaf would not be
  // reachable from the published catalog.
  txn.catalog->root = leaf;
  auto body = buffer::mutable_page(txn.pages, leaf).value();
  ASSERT_TRUE(page::leaf_put(*body, bytes("t"), page::ValType::Absent, {}).value());
  publish(std::move(txn));
  {
    ReadTxn r(*manager, nullptr);
    EXPECT_EQ(r.open_read_table("t").error().kind(), StorageErrorKind::TableNotFound);
    // An absent cell is passed over by the listing, while a lookup by name reports it as a missing
    // table.
    EXPECT_TRUE(list_table_names(*manager).value().empty());
  }
  WriteTxn again = begin();
  ASSERT_TRUE(ensure_catalog_root(again).has_value());
  TxnTreeContext again_ctx(again);
  leaf = buffer::cow_page(again_ctx, again.catalog->root).value();
  again.catalog->root = leaf;
  body = buffer::mutable_page(again.pages, leaf).value();
  ASSERT_TRUE(
      page::leaf_put(*body, bytes("short"), page::ValType::Inline, stepped_pattern(19, 0)).value());
  publish(std::move(again));
  // One malformed record fails the whole listing instead of being skipped, unlike the absent cell
  // for "t", which is still in the same leaf.
  EXPECT_EQ(list_table_names(*manager).error().kind(), StorageErrorKind::DatabaseCorrupted);
  ReadTxn r(*manager, nullptr);
  EXPECT_EQ(r.open_read_table("short").error().kind(), StorageErrorKind::DatabaseCorrupted);
}

}  // namespace
}  // namespace keldorn::txn

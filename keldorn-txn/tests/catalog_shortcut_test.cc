// Unsynced commits whose open tables kept their depth, and whose tables all fit in one
// authenticated slot, leave the catalog alone: the moved roots live only in the slot,
// marked stale. A file written that way must read every table from the slot after a
// reopen in the durable mode, and take durable commits on top.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "keldorn-io/memory_page_io.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::map<std::string, std::map<std::string, std::string>>;

Bytes as_bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::string table_name(int i) {
  return "table" + std::to_string(i);
}

// Mode 0 is the durable mode in the tests below, 2 the unsynced one. A failed open is recorded
// here and comes back as a null handle, so callers check for null before they dereference it.
ManagerHandle open_in_mode(const std::shared_ptr<io::PageIo>& file, std::uint8_t mode) {
  auto m =
      open_manager(testing::share(file), testing::kDataKey, testing::kMacKey, 1, 64, mode, false);
  EXPECT_TRUE(m) << m.error().message();
  return m ? std::move(*m) : nullptr;
}

// One transaction putting `count` rows of `size` bytes into each of `tables` tables.
void put_rows(TxnManager& m, Rows& model, int tables, int count, std::size_t size,
              const std::string& tag) {
  auto txn = begin_write(m, nullptr);
  ASSERT_TRUE(txn) << txn.error().message();
  for (int t = 0; t < tables; ++t) {
    const std::string name = table_name(t);
    // The model tells which tables the file already has, so the same model must follow the file
    // through its reopens.
    if (!model.contains(name)) {
      ASSERT_TRUE(create_table(*txn, name));
    }
    for (int i = 0; i < count; ++i) {
      // Numbering restarts at k100000 on every call, so a later call overwrites earlier rows: 2
      // rows put after 3 replace k100000 and k100001 and leave k100002 with its old tag.
      const std::string key = "k" + std::to_string(100000 + i);
      const std::string value = tag + std::string(size, char('a' + i % 26));
      // This checks that the call succeeded, not the bool it returns, since replacing a key is
      // expected here.
      ASSERT_TRUE(table_insert(*txn, name, as_bytes(key), as_bytes(value), false));
      model[name][key] = value;
    }
  }
  auto committed = commit(std::move(*txn));
  ASSERT_TRUE(committed) << committed.error().message();
}

void expect_rows(TxnManager& m, const Rows& model) {
  // One snapshot serves all the lookups. Only the model's rows are looked for, so extra rows in
  // the file would go unnoticed.
  ReadTxn snap(m, nullptr);
  for (const auto& [table, rows] : model) {
    for (const auto& [key, value] : rows) {
      auto got = snap.snapshot_get(table, as_bytes(key));
      ASSERT_TRUE(got) << table << ": " << got.error().message();
      ASSERT_TRUE(got->has_value()) << table << "/" << key;
      ASSERT_EQ(std::string((*got)->begin(), (*got)->end()), value) << table << "/" << key;
    }
  }
}

// Finds a table by the hash of its name, or returns null. The pointer leads into the given slot
// and is good only while that slot lives.
const NamedTableEntry* entry_of(const CommitSlot& slot, const std::string& name) {
  for (const NamedTableEntry& e : slot.tables) {
    if (e.name_hash == table_name_hash(name)) return &e;
  }
  return nullptr;
}

struct ShortcutCase {
  std::string name;
  std::uint8_t mode;
  int tables;
  int rows;  // rows added to each table by the commit under test
  std::size_t value_size;
  bool catalog_kept;
};

class CatalogShortcut : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(CatalogShortcut, MovedRootsLiveInTheSlotOnlyWhenTheShortcutApplies) {
  const ShortcutCase& c = GetParam();
  auto file = std::make_shared<io::MemoryPageIo>();
  Rows model;
  {
    auto m = testing::create_on(file);
    ASSERT_NE(m, nullptr);
    put_rows(*m, model, c.tables, 3, 20, "first");
  }
  {
    auto m = open_in_mode(file, c.mode);
    ASSERT_NE(m, nullptr);
    // Taken after the reopen and before the write, so a changed catalog root can only come from
    // the commit under test.
    const CommitSlot before = current_commit(*m);
    put_rows(*m, model, c.tables, c.rows, c.value_size, "second");
    const CommitSlot after = current_commit(*m);
    EXPECT_EQ(after.catalog_root == before.catalog_root, c.catalog_kept);
    // The stale mark is checked only where the catalog was kept; it is a bit inside entry_count,
    // so that field is not a bare count here.
    for (int t = 0; t < c.tables && c.catalog_kept; ++t) {
      const NamedTableEntry* e = entry_of(after, table_name(t));
      ASSERT_NE(e, nullptr) << table_name(t);
      EXPECT_NE(e->entry_count & kStaleEntryBit, 0u) << table_name(t) << " is not marked stale";
    }
    expect_rows(*m, model);
  }
  {
    // Reopened durable: the slot's entries still name the roots the catalog lacks.
    auto m = open_in_mode(file, 0);
    ASSERT_NE(m, nullptr);
    expect_rows(*m, model);
    // Only table 0 is rewritten, so the last reopen also shows whether this durable commit kept
    // the other tables' moved roots.
    put_rows(*m, model, 1, 2, 30, "third");
  }
  auto m = open_in_mode(file, 0);
  ASSERT_NE(m, nullptr);
  expect_rows(*m, model);
}

// Six tables against seven brackets what one slot holds. The deeper-tree case has a single table
// but puts 200 rows of 7 key and 106 value bytes, 22600 in all, over three short rows. The durable
// case differs from the first only in its mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogShortcut,
    ::testing::Values(ShortcutCase{"UnsyncedTwoTables", 2, 2, 2, 20, true},
                      ShortcutCase{"UnsyncedSixTables", 2, 6, 2, 20, true},
                      ShortcutCase{"UnsyncedSevenTablesNeedTheCatalog", 2, 7, 2, 20, false},
                      ShortcutCase{"UnsyncedDeeperTreeNeedsTheCatalog", 2, 1, 200, 100, false},
                      ShortcutCase{"DurableAlwaysWritesTheCatalog", 0, 2, 2, 20, false}),
    [](const ::testing::TestParamInfo<ShortcutCase>& info) { return info.param.name; });

TEST(CatalogShortcutDigests, ADurableCommitDigestsOnlyThePagesItWrites) {
  auto file = std::make_shared<io::MemoryPageIo>();
  Rows model;
  {
    auto m = testing::create_on(file);
    ASSERT_NE(m, nullptr);
    put_rows(*m, model, 2, 3, 20, "first");
  }
  {
    auto m = open_in_mode(file, 2);
    ASSERT_NE(m, nullptr);
    put_rows(*m, model, 2, 1, 20, "unsynced");
  }
  auto m = open_in_mode(file, 0);
  ASSERT_NE(m, nullptr);
  // Read before the durable commit, this is the root the unsynced commit gave table 1. The id is
  // copied out in the same expression, so no pointer into the slot is kept.
  const std::uint32_t untouched_root = entry_of(current_commit(*m), table_name(1))->root_page;
  // Table 0 alone is written again, durably.
  put_rows(*m, model, 1, 1, 25, "durable");
  const std::uint32_t written_root = entry_of(current_commit(*m), table_name(0))->root_page;
  const MerkleDigest zero{};
  auto written = stored_page_digest(*m, written_root);
  ASSERT_TRUE(written);
  // A nonzero digest here shows that the zero expected below is not simply what every page
  // answers.
  EXPECT_NE(*written, zero);
  auto untouched = stored_page_digest(*m, untouched_root);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, zero) << "a page the unsynced commit wrote is not digested again";
  // Table 1 must still read correctly in the durable mode although its root has no stored digest.
  expect_rows(*m, model);
}

}  // namespace
}  // namespace keldorn::txn

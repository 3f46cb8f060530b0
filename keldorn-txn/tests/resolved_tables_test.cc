// The per-thread memo of resolved tables: it answers only for the very commit and name
// it was given, and snapshots that take their tables from it see exactly what a
// resolution through the catalog would give after commits, a drop and re-create of
// the same name, an overlay, and a closed and reopened database.

#include "keldorn-txn/resolved_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-io/memory_page_io.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using testing::create_on;

using testing::bytes;

// Each call builds its own CommitSlot, so two handles made with the same txn id hold equal content
// at different addresses.
CommitHandle commit_of(std::uint64_t txn_id) {
  CommitSlot slot;
  slot.txn_id = txn_id;
  return std::make_shared<const CommitSlot>(slot);
}

// Only the first lookup may hit. The others each change one part of the key: the commit's address,
// the letter case, a longer name or an empty one. The last pairs a null commit with an empty name,
// which must not match a slot that nothing was stored in.
TEST(ResolvedTablesTest, AnswersOnlyForItsCommitAndName) {
  ResolvedTables tables;
  const CommitHandle first = commit_of(1);
  const CommitHandle second = commit_of(1);  // equal content, another commit
  tables.remember(first, "t", CatalogEntry{.entry_count = 3, .root_page = 7});
  EXPECT_EQ(tables.find(first.get(), "t"), (CatalogEntry{.entry_count = 3, .root_page = 7}));
  EXPECT_EQ(tables.find(second.get(), "t"), std::nullopt);
  EXPECT_EQ(tables.find(first.get(), "T"), std::nullopt);
  EXPECT_EQ(tables.find(first.get(), "t2"), std::nullopt);
  EXPECT_EQ(tables.find(first.get(), ""), std::nullopt);
  EXPECT_EQ(tables.find(nullptr, ""), std::nullopt);
}

TEST(ResolvedTablesTest, OldestGivesWayAndCommitsStayHeld) {
  ResolvedTables tables;
  // find takes a raw pointer, so the test can still ask for the commit after its own handle is
  // gone.
  const CommitSlot* address = nullptr;
  {
    const CommitHandle commit = commit_of(5);
    address = commit.get();
    // The loop stores kSlots + 1 names, one more than fits, so t0 is displaced and t1 up to the
    // last name remain. Each root_page equals its index, which lets the check below tell the
    // entries apart.
    for (std::size_t i = 0; i <= ResolvedTables::kSlots; ++i) {
      tables.remember(commit, "t" + std::to_string(i),
                      CatalogEntry{.root_page = static_cast<std::uint32_t>(i)});
    }
  }
  // The handle above is gone; the slots keep its commit alive, so its address still
  // names it and no new commit can take it over.
  EXPECT_EQ(tables.find(address, "t0"), std::nullopt);
  for (std::size_t i = 1; i <= ResolvedTables::kSlots; ++i) {
    auto found = tables.find(address, "t" + std::to_string(i));
    ASSERT_TRUE(found.has_value()) << i;
    EXPECT_EQ(found->root_page, i);
  }
}

class ResolvedSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { open_new(); }
  // Every call starts from empty memory storage, so no table outlives a call. A failed assertion
  // here during SetUp keeps the test body from running.
  void open_new() {
    manager = create_on(std::make_shared<io::MemoryPageIo>());
    ASSERT_NE(manager, nullptr);
  }
  // Runs `change` inside one write transaction and commits it. A fatal assertion inside `change`
  // returns from `change` alone, and the commit still follows.
  template <typename Change>
  void commit_change(Change change) {
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value()) << txn.error().message();
    change(*txn);
    auto done = commit(std::move(*txn));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // ensure_table succeeds for a name that has no table too; the missing table shows up in
  // open_table, and only then is it created.
  static void open_or_create(WriteTxn& txn, std::string_view table) {
    ASSERT_TRUE(ensure_table(txn, table).has_value());
    if (!open_table(txn, table)) {
      ASSERT_TRUE(create_table(txn, table).has_value());
    }
  }
  // Each put is a commit of its own, so the next read runs on a new commit. An existing key gets
  // the new value.
  void put(std::string_view table, std::string_view key, std::string_view value) {
    commit_change([&](WriteTxn& txn) {
      open_or_create(txn, table);
      ASSERT_TRUE(table_insert(txn, table, bytes(key), bytes(value), false).has_value());
    });
  }
  // What a fresh snapshot reads under `key`, or "absent" / the error's text.
  std::string read(std::string_view table, std::string_view key) {
    // A new snapshot for each call sees the latest commit. Two reads with no commit between them
    // therefore share one, which is when the memo can answer the second.
    ReadTxn snapshot(*manager, nullptr);
    auto value = snapshot.snapshot_get(table, bytes(key));
    if (!value) return value.error().message();
    if (!*value) return "absent";
    return std::string((*value)->begin(), (*value)->end());
  }
  ManagerHandle manager;
};

TEST_F(ResolvedSnapshotTest, LaterCommitsAreSeen) {
  put("t", "k", "1");
  EXPECT_EQ(read("t", "k"), "1");
  EXPECT_EQ(read("t", "k"), "1");
  put("t", "k", "2");
  EXPECT_EQ(read("t", "k"), "2");
  // This commit leaves "k" alone but still changes the table's tree: a read through the root
  // remembered earlier would not find "j".
  put("t", "j", "3");
  EXPECT_EQ(read("t", "j"), "3");
  EXPECT_EQ(read("t", "k"), "2");
}

TEST_F(ResolvedSnapshotTest, DroppedAndRecreatedTableIsTheNewOne) {
  put("t", "k", "old");
  EXPECT_EQ(read("t", "k"), "old");
  commit_change([](WriteTxn& txn) { ASSERT_TRUE(drop_table(txn, "t").has_value()); });
  EXPECT_EQ(read("t", "k"), "table not found: t");
  // The new table never receives "k", so an entry left over from the dropped table would show up
  // below as "old" instead of "absent".
  put("t", "j", "new");
  EXPECT_EQ(read("t", "k"), "absent");
  EXPECT_EQ(read("t", "j"), "new");
}

TEST_F(ResolvedSnapshotTest, OlderSnapshotKeepsItsOwnTable) {
  put("t", "k", "1");
  ReadTxn before(*manager, nullptr);
  put("t", "k", "2");
  EXPECT_EQ(read("t", "k"), "2");
  // The older snapshot looks the table up only now, after the read above has resolved the same
  // name for the newer commit.
  auto value = before.snapshot_get("t", bytes("k"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, bytes("1"));
}

TEST_F(ResolvedSnapshotTest, ManyTablesInTurnEachResolveToTheirOwn) {
  // With three more tables than slots, the memo can't hold all names at once, so later rounds
  // return to names that had to give way. Each value is its table's name, so a mix-up shows at
  // once.
  const int tables = static_cast<int>(ResolvedTables::kSlots) + 3;
  commit_change([&](WriteTxn& txn) {
    for (int i = 0; i < tables; ++i) {
      const std::string name = "t" + std::to_string(i);
      open_or_create(txn, name);
      ASSERT_TRUE(table_insert(txn, name, bytes("k"), bytes(name), false).has_value());
    }
  });
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < tables; ++i) {
      const std::string name = "t" + std::to_string(i);
      EXPECT_EQ(read(name, "k"), name);
    }
  }
}

TEST_F(ResolvedSnapshotTest, OverlayIsNeitherServedNorRemembered) {
  put("t", "k", "committed");
  put("u", "k", "other");
  EXPECT_EQ(read("t", "k"), "committed");
  ReadTxn plain(*manager, nullptr);
  const CatalogEntry u = plain.open_read_table("u").value();
  {
    // An overlay that lends "t" the tree of "u": only this snapshot sees it.
    ReadTxn lent(*manager, nullptr);
    SnapshotOverlay overlay;
    overlay.tables.emplace("t", u);
    // The catalog root stays that of the commit, so the lent table entry is the only difference
    // from a plain snapshot.
    overlay.catalog_root = lent.commit().catalog_root;
    lent.set_overlay(std::move(overlay));
    auto value = lent.snapshot_get("t", bytes("k"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, bytes("other"));
  }
  // No commit came in between, so this snapshot has the same commit as the lent one. Reading
  // "other" here would mean the overlay's entry had been remembered.
  EXPECT_EQ(read("t", "k"), "committed");
}

TEST_F(ResolvedSnapshotTest, AnotherDatabaseOnThisThreadIsReadAfresh) {
  put("t", "k", "first");
  EXPECT_EQ(read("t", "k"), "first");
  manager.reset();
  open_new();
  // The memo belongs to the thread and outlives the first manager. The new database has no tables
  // yet, so any answer but this error would come from the old one.
  EXPECT_EQ(read("t", "k"), "table not found: t");
  put("t", "k", "second");
  EXPECT_EQ(read("t", "k"), "second");
}

}  // namespace
}  // namespace keldorn::txn

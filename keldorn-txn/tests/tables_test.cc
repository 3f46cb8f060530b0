// Named tables inside the write transaction: create, open, rename, drop and clear,
// the catalog they live in, and names whose 32-bit hashes collide.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unordered_map>

#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/publish_stub.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {

using testing::create_on;
using testing::publish;

using testing::bytes;

// Two different names with the same table-name hash, found by search.
std::pair<std::string, std::string> colliding_names() {
  // Maps each hash to the first name that produced it. emplace leaves an existing entry alone, so
  // on a repeat it->second is the earlier name and name the later one, and the counter makes the
  // two differ. The loop needs no bound: with 32-bit hashes a repeat must come by name number 2^32
  // + 1, and is likely after some tens of thousands.
  std::unordered_map<std::uint32_t, std::string> seen;
  for (std::uint64_t i = 0;; ++i) {
    std::string name = fmt::format("tbl_{}", i);
    auto [it, fresh] = seen.emplace(table_name_hash(name), name);
    if (!fresh) return {it->second, name};
  }
}

// Each test gets a new database on its own in-memory file. The fixture keeps a handle on the file
// beside the manager, which reaches the same file through the wrapper create_on puts around it.
class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    manager = create_on(file);
    ASSERT_NE(manager, nullptr);
  }
  WriteTxn begin() { return std::move(begin_write(*manager, nullptr).value()); }
  std::shared_ptr<io::MemoryPageIo> file;
  ManagerHandle manager;
};

// All steps share one transaction that is never published, so each sees what the earlier ones
// left, and the refused calls in between must not end it.
TEST_F(TablesTest, CreateRenameDropClear) {
  WriteTxn txn = begin();
  EXPECT_EQ(open_table(txn, "a").error().message(), "table not found: a");
  ASSERT_TRUE(create_table(txn, "a").has_value());
  EXPECT_TRUE(txn.catalog_changed);
  EXPECT_EQ(create_table(txn, "a").error().message(), "table already exists: a");
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(table_insert(txn, "a", bytes(fmt::format("k{}", i)), bytes("v"), false));
  }
  EXPECT_EQ(table_entry_count(txn, "a").value(), 300u);

  ASSERT_TRUE(rename_table(txn, "a", "b").has_value());
  EXPECT_EQ(open_table(txn, "a").error().kind(), StorageErrorKind::TableNotFound);
  EXPECT_EQ(table_get(txn, "b", bytes("k7")).value(), bytes("v"));
  // A table's own name counts as taken, so renaming it to itself is refused and not treated as a
  // no-op.
  EXPECT_EQ(rename_table(txn, "b", "b").error().message(), "table already exists: b");

  const auto freed_before = txn.freed_pages.size();
  // The answer is the number of entries removed, the 300 inserted above, not the number of pages;
  // those show up in freed_pages, hence the size taken beforehand.
  EXPECT_EQ(clear_table(txn, "b").value(), 300u);
  EXPECT_GT(txn.freed_pages.size(), freed_before);
  EXPECT_EQ(table_entry_count(txn, "b").value(), 0u);
  EXPECT_EQ(txn.open_tables.at("b").depth, 1);
  EXPECT_EQ(table_get(txn, "b", bytes("k7")).value(), std::nullopt);

  ASSERT_TRUE(drop_table(txn, "b").has_value());
  EXPECT_EQ(open_table(txn, "b").error().kind(), StorageErrorKind::TableNotFound);
  // A missing name is an empty optional here, where open_table makes it an error.
  EXPECT_EQ(ensure_table(txn, "b").value(), std::nullopt);
  EXPECT_EQ(txn.state, kTxnLive);
  ASSERT_TRUE(create_table(txn, "b").has_value());
  EXPECT_EQ(txn.state, kTxnLive);
}

TEST_F(TablesTest, CommittedTablesAcrossTransactions) {
  {
    WriteTxn txn = begin();
    for (const char* name : {"alpha", "beta", "gamma"}) {
      ASSERT_TRUE(create_table(txn, name).has_value());
      ASSERT_TRUE(table_insert(txn, name, bytes("key"), bytes(name), false).has_value());
    }
    publish(std::move(txn));
  }
  {
    WriteTxn txn = begin();
    EXPECT_EQ(table_get(txn, "beta", bytes("key")).value(), bytes("beta"));
    // This transaction has not created gamma, so the name must be found among the committed
    // tables.
    EXPECT_EQ(create_table(txn, "gamma").error().kind(), StorageErrorKind::TableAlreadyExists);
    ASSERT_TRUE(rename_table(txn, "alpha", "delta").has_value());
    ASSERT_TRUE(drop_table(txn, "beta").has_value());
    auto ensured = ensure_table(txn, "gamma").value();
    ASSERT_TRUE(ensured.has_value());
    EXPECT_LT(ensured->second, txn.txn_id);  // still the committed root
    publish(std::move(txn));
  }
  auto names = list_table_names(*manager).value();
  // Sorted first, so that the comparison does not depend on the order in which names are listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"delta", "gamma"}));
  ReadTxn r(*manager, nullptr);
  // Each row's value is the name its table was created under, so reading "alpha" from delta shows
  // that the rename kept the rows.
  EXPECT_EQ(r.snapshot_get("delta", bytes("key")).value(), bytes("alpha"));
  EXPECT_EQ(r.open_read_table("beta").error().kind(), StorageErrorKind::TableNotFound);
}

TEST_F(TablesTest, HashCollisionsAreRefused) {
  const auto [first, second] = colliding_names();
  const std::uint32_t hash = table_name_hash(first);
  WriteTxn txn = begin();
  ASSERT_TRUE(create_table(txn, first).has_value());
  auto refused = create_table(txn, second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageErrorKind::NamedTableHashCollision);
  const std::string message = refused.error().message();
  EXPECT_NE(message.find(second), std::string::npos) << message;
  // The message must give the requested name before the existing one.
  EXPECT_LT(message.find(second), message.find(first)) << message;
  EXPECT_TRUE(message.ends_with(fmt::format("in commit-slot hash 0x{:08x}", hash))) << message;
  EXPECT_EQ(refused.error().requested(), second);
  EXPECT_EQ(refused.error().existing(), first);
  EXPECT_EQ(txn.state, kTxnLive);
  // A rename whose target collides only with the old name itself is allowed.
  ASSERT_TRUE(rename_table(txn, first, second).has_value());
  publish(std::move(txn));

  // The roles are now swapped: second is the committed name, and first, free since the rename, is
  // refused because of it.
  WriteTxn later = begin();
  EXPECT_EQ(create_table(later, first).error().kind(), StorageErrorKind::NamedTableHashCollision);
}

TEST_F(TablesTest, FirstCreateMakesTheCatalog) {
  WriteTxn txn = begin();
  EXPECT_FALSE(txn.catalog.has_value());
  ASSERT_TRUE(ensure_catalog_root(txn).has_value());
  ASSERT_TRUE(txn.catalog.has_value());
  EXPECT_TRUE(txn.catalog_changed);
  EXPECT_EQ(txn.catalog->entry_count, 0u);
}

}  // namespace
}  // namespace keldorn::txn

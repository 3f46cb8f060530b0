/*
 * Tests the deferred removal of TEMP storage tables on a real database. Names are queued, and a
 * run with no other writer active drops each table with its index tree and "_schema" row. The
 * queue sits in the database's extensions under kTempCleanupQueueKey and is gone once its names
 * are handled. The first run on an opened database also sweeps up TEMP tables left in storage, so
 * a test that needs its tables to survive until they are queued does that run beforehand.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/temp_cleanup_queue.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {
namespace {

using testing::make_table;

class TempCleanupTest : public testing::CatalogTest {
 protected:
  // What CREATE TEMP TABLE leaves: the storage tree, an index tree, the "_schema" row.
  void create_temp(const std::string& storage) {
    TableSchema schema = make_table(storage, {{"id"}, {"v"}});
    schema.indexes.push_back(make_index_def("i", {1}, {}, false, std::nullopt, nullptr));
    commit_write([&](txn::WriteTxn& txn) {
      ASSERT_TRUE(txn::create_table(txn, storage).has_value());
      // The index tree's name is built from the storage name and the index name: "__temp_1_t" and
      // "i" give "__idx___temp_1_t_i", the form the drop test looks for.
      ASSERT_TRUE(txn::create_table(txn, "__idx_" + storage + "_i").has_value());
      ASSERT_TRUE(save_table_schema(txn, schema).has_value());
    });
  }

  bool exists(const std::string& table) {
    txn::ReadTxn snapshot = db->begin_read();
    return snapshot.open_read_table(table).has_value();
  }

  bool schema_row(const std::string& key) {
    txn::ReadTxn snapshot = db->begin_read();
    auto row = snapshot.snapshot_get("_schema", testing::bytes_of(key));
    // The outer test covers a failed read and the inner one an absent row; both count as no row.
    return row && row->has_value();
  }

  bool queue_registered() { return db->extensions()->lock().contains(kTempCleanupQueueKey); }
};

TEST_F(TempCleanupTest, AnotherCatalogCannotResolveATempStorageName) {
  create_temp("__temp_1_t");
  Catalog a = loaded();
  // The alias is put into one catalog only. The other loads the same stored row, yet without the
  // alias it resolves neither the TEMP name nor the storage name.
  a.relation_aliases.emplace("t", "__temp_1_t");
  Catalog b = loaded();
  EXPECT_NE(get_table(a, "t"), nullptr);
  EXPECT_NE(get_table(a, "__temp_1_t"), nullptr);
  EXPECT_EQ(get_table(b, "__temp_1_t"), nullptr);
  EXPECT_EQ(get_table(b, "t"), nullptr);
}

TEST_F(TempCleanupTest, ADropRunWithoutAWriterRemovesTheWholeTable) {
  create_temp("__temp_1_t");
  create_temp("__temp_1_u");
  run_deferred_temp_drops(*db);  // the open-time sweep finds them as well
  create_temp("__temp_2_t");
  const std::vector<std::string> names = {"__temp_2_t"};
  // No run follows this call: with no writer active, queueing also does the drop.
  queue_temp_table_drops(*db, names);
  for (std::string name : {"__temp_1_t", "__temp_1_u", "__temp_2_t"}) {
    EXPECT_FALSE(exists(name)) << name;
    EXPECT_FALSE(exists("__idx_" + name + "_i")) << name;
    EXPECT_FALSE(schema_row(name)) << name;
  }
  EXPECT_EQ(pending_temp_cleanups(), 0u);
  EXPECT_FALSE(queue_registered());
}

TEST_F(TempCleanupTest, NamesWaitWhileAnotherWriterIsActiveAndShareOneCountedList) {
  run_deferred_temp_drops(*db);  // the open-time sweep, with nothing to find
  create_temp("__temp_1_t");
  create_temp("__temp_2_t");
  {
    // Holding the write transaction open keeps the queued drops from running, so the names stay
    // visible in the queue.
    auto writer = db->begin_write();
    ASSERT_TRUE(writer.has_value());
    const std::vector<std::string> first = {"__temp_1_t"};
    // The second name has no table behind it. The later run has to pass over it and still empty
    // the queue.
    const std::vector<std::string> second = {"__temp_2_t", "__temp_2_gone"};
    queue_temp_table_drops(*db, first);
    queue_temp_table_drops(*db, second);
    // The count is of queues, not names: two calls with three names in total still give 1.
    EXPECT_EQ(pending_temp_cleanups(), 1u);
    auto queue = temp_cleanup_queue(*db, false);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->names,
              (std::vector<std::string>{"__temp_1_t", "__temp_2_t", "__temp_2_gone"}));
    // With the writer still open this run leaves both the tables and the queue as they are.
    run_deferred_temp_drops(*db);
    EXPECT_TRUE(exists("__temp_1_t"));
    // The writer has to end before the run below, which would otherwise leave the names waiting
    // again.
    txn::drop_write_txn(std::move(*writer));
  }
  run_deferred_temp_drops(*db);
  EXPECT_FALSE(exists("__temp_1_t"));
  EXPECT_FALSE(exists("__temp_2_t"));
  EXPECT_EQ(pending_temp_cleanups(), 0u);
  EXPECT_FALSE(queue_registered());
}

TEST_F(TempCleanupTest, AConnectionWithoutTempTablesCreatesNoQueue) {
  queue_temp_table_drops(*db, {});
  EXPECT_FALSE(queue_registered());
  EXPECT_EQ(pending_temp_cleanups(), 0u);
}

TEST_F(TempCleanupTest, OrphansAreQueuedOncePerOpenedDatabase) {
  create_temp("__temp_7_x");
  commit_table(make_table("kept", {{"id"}}));
  run_deferred_temp_drops(*db);
  EXPECT_FALSE(exists("__temp_7_x"));
  EXPECT_FALSE(schema_row("__temp_7_x"));
  EXPECT_TRUE(schema_row("kept"));

  create_temp("__temp_8_y");  // a live connection's table: not an orphan in this run
  run_deferred_temp_drops(*db);
  // The sweep for this opened database took place in the first run, and nobody queued this name,
  // so the table stays.
  EXPECT_TRUE(exists("__temp_8_y"));

  // The old database is let go before the reopen, so the next run is the first one on a newly
  // opened database. It sweeps again and now takes "__temp_8_y" for an orphan.
  db.reset();
  db = open(false, false);
  ASSERT_NE(db, nullptr);
  run_deferred_temp_drops(*db);
  EXPECT_FALSE(exists("__temp_8_y"));
}

TEST_F(TempCleanupTest, ADroppingRefreshForgetsTheAliasOfTheDroppedTable) {
  create_temp("__temp_1_t");
  Catalog catalog = loaded();
  catalog.relation_aliases.emplace("t", "__temp_1_t");
  // Emplacing into the map does not touch the generation, so the test raises it by hand.
  catalog.generation += 1;  // the alias change
  const std::vector<std::string> names = {"__temp_1_t"};
  queue_temp_table_drops(*db, names);
  // The snapshot is begun after the drop. One begun earlier would still show the table, and the
  // refresh would have nothing to forget.
  txn::ReadTxn snapshot = db->begin_read();
  ASSERT_TRUE(refresh_catalog_for_read(catalog, *db, snapshot).has_value());
  EXPECT_TRUE(catalog.relation_aliases.empty());
  EXPECT_EQ(get_table(catalog, "t"), nullptr);
}

}  // namespace
}  // namespace keldorn::sql

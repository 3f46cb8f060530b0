/*
 * Drives TEMP tables through SQL on a live connection and checks the three places where one shows
 * up: the connection's list of storage names, the catalog's alias map, and the database that other
 * connections and snapshots read. The tests follow a table from creation through lookup and
 * refusal to DROP or close. Failure cases check that neither the list nor the alias map keeps a
 * trace.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-sql/connection/tests/connection_test_support.h"

namespace keldorn::sql::testing {
namespace {

using TempTables = ConnectionTest;

TEST_F(TempTables, TempTableLivesUnderItsStorageNameAndAnAlias) {
  // The connection id is part of the storage name, while statements go on using the plain name t
  // through the alias.
  std::string storage = fmt::format("__temp_{}_t", conn->connection_id());
  run(*conn, "CREATE TEMP TABLE t (a INTEGER PRIMARY KEY)");
  EXPECT_EQ(conn->temp_tables(), std::vector<std::string>{storage});
  ASSERT_TRUE(conn->catalog().relation_aliases.contains("t"));
  EXPECT_EQ(conn->catalog().relation_aliases.at("t"), storage);
  // Looking up "T" finds the table created as t, so the lookup ignores case and goes through the
  // alias to the storage name.
  auto found = conn->table_schema("T");
  ASSERT_TRUE(found.has_value());
  // Two layers are checked: the outer value says the lookup did not fail, the inner one that a
  // table was found.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->name, storage);

  run(*conn, "CREATE TEMP TABLE IF NOT EXISTS t (a INTEGER PRIMARY KEY)");
  // A name differing only in case is a duplicate, and the message quotes it as the statement
  // spelled it.
  expect_error(*conn, "CREATE TEMP TABLE T (a INTEGER PRIMARY KEY)", "table 'T' already exists");

  run(*conn, "DROP TABLE t");
  EXPECT_FALSE(conn->catalog().relation_aliases.contains("t"));
}

TEST_F(TempTables, OtherConnectionsDoNotSeeTheTempTable) {
  run(*conn, "CREATE TEMP TABLE t (a INTEGER PRIMARY KEY)");
  auto other = connect();
  ASSERT_NE(other, nullptr);
  // Running a statement first means the empty list below comes from a connection that has already
  // done work.
  run(*other, "SELECT 1");
  auto names = other->table_names();
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

TEST_F(TempTables, FailedCreateLeavesNoTempName) {
  run(*conn, "BEGIN READ ONLY");
  ASSERT_FALSE(conn->execute("CREATE TEMP TABLE t (a INTEGER PRIMARY KEY)", {}).has_value());
  run(*conn, "ROLLBACK");
  // The refused CREATE must leave neither a storage name nor an alias, because either would point
  // at a table that does not exist.
  EXPECT_TRUE(conn->temp_tables().empty());
  EXPECT_TRUE(conn->catalog().relation_aliases.empty());
}

TEST_F(TempTables, ReservedNamesAreRefusedTempOrNot) {
  // The mixed-case _Schema shows that the reserved-name check ignores case.
  for (std::string_view sql : {"CREATE TABLE __idx_x (a INTEGER PRIMARY KEY)",
                               "CREATE TEMP TABLE __idx_x (a INTEGER PRIMARY KEY)",
                               "CREATE TABLE _Schema (a INTEGER PRIMARY KEY)"}) {
    auto result = conn->execute(sql, {});
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_NE(result.error().message().find("is reserved for internal use"), std::string::npos)
        << result.error().message();
  }
  expect_error(*conn, "CREATE TABLE __idx_x (a INTEGER PRIMARY KEY)",
               "unsupported: table name '__idx_x' is reserved for internal use");
}

TEST_F(TempTables, CloseInsideBeginRollsBack) {
  run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  run(*conn, "BEGIN");
  run(*conn, "INSERT INTO t VALUES (1)");
  run(*conn, "CREATE TEMP TABLE x (a INTEGER PRIMARY KEY)");
  conn->close();
  // The insert was never committed, so closing the connection discards row 1 while the earlier
  // autocommitted table t stays.
  EXPECT_EQ(rows_in("t"), 0u);
  auto other = connect();
  ASSERT_NE(other, nullptr);
  auto names = other->table_names();
  ASSERT_TRUE(names.has_value());
  // The exact comparison also proves that x is not left behind under its storage name.
  EXPECT_EQ(*names, std::vector<std::string>{"t"});
  // A closed connection refuses further work.
  EXPECT_FALSE(conn->execute("SELECT 1", {}).has_value());
}

TEST_F(TempTables, CloseHandsCommittedTempTablesToTheDeferredDrop) {
  run(*conn, "CREATE TEMP TABLE x (a INTEGER PRIMARY KEY)");
  // The storage name is copied out first, since it is still needed after close().
  std::string storage = conn->temp_tables().at(0);
  {
    // This proves the table is committed and readable before the close; the inner scope then
    // releases the snapshot.
    txn::ReadTxn snapshot = db->begin_read();
    ASSERT_TRUE(snapshot.open_read_table(storage).has_value());
  }
  conn->close();
  // A snapshot shows the state at the time it began, so a new one is needed to see the effect of
  // the close.
  txn::ReadTxn snapshot = db->begin_read();
  EXPECT_FALSE(snapshot.open_read_table(storage).has_value());
}

}  // namespace
}  // namespace keldorn::sql::testing

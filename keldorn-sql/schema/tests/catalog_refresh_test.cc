/*
 * Runs catalog refreshes against a scratch database. A test loads a catalog, lets a commit or the
 * open write transaction move ahead of it, and then refreshes it for reading or writing. The
 * catalog passed in is updated in place, and a write refresh also returns an optional that is
 * empty when there was nothing to do. The last tests cover the constraint indexes that a write
 * refresh builds on the way, including the return to the earlier state when a build fails.
 */
#include "keldorn-sql/schema/catalog_refresh.h"

#include <gtest/gtest.h>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql {
namespace {

using testing::CatalogTest;
using testing::make_table;

TEST_F(CatalogTest, AWriteRefreshOfACurrentCatalogChangesNothing) {
  Catalog catalog = loaded();
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  auto copy = refresh_catalog_for_write(catalog, *db, *txn);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  // Two layers are checked: the outer result says the refresh succeeded, the inner optional being
  // empty says nothing was replaced.
  EXPECT_FALSE(copy->has_value());
  EXPECT_EQ(catalog.generation, 0u);
}

TEST_F(CatalogTest, AWriteRefreshReloadsThroughTheTransactionsOwnWrites) {
  Catalog catalog = loaded();
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  // The table is saved but not committed, so only a reload that reads through this transaction can
  // find it.
  ASSERT_TRUE(save_table_schema(*txn, make_table("t", {{"id"}})).has_value());
  catalog.generation += 1;  // the in-memory change that went with the write
  auto copy = refresh_catalog_for_write(catalog, *db, *txn);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_NE(get_table(catalog, "t"), nullptr);
  // One step comes from the increment above and one from the reload: 0, 1, 2.
  EXPECT_EQ(catalog.generation, 2u);
  // Nothing was committed here, so the catalog counts as validated against the database's latest
  // commit.
  EXPECT_EQ(catalog.validation->validated_commit, db->manager().generation.load());
}

TEST_F(CatalogTest, ReloadCarriesAliasesOfSurvivingTablesAndTheAnnMarks) {
  commit_table(make_table("__temp_3_a", {{"id"}}));
  Catalog catalog = loaded();
  catalog.relation_aliases.emplace("a", "__temp_3_a");
  // No table "__temp_3_b" exists, so this alias has to disappear in the reload while "a" survives.
  catalog.relation_aliases.emplace("b", "__temp_3_b");
  (*catalog.ann_marked_tables.exclusive())->insert("docs");
  catalog.system_tables.emplace("pg_matviews", nullptr);
  // This commit makes the loaded catalog stale. The snapshot is taken after it, since an earlier
  // one would not contain "other".
  commit_table(make_table("other", {{"id"}}));
  txn::ReadTxn snapshot = db->begin_read();
  ASSERT_TRUE(refresh_catalog_for_read(catalog, *db, snapshot).has_value());
  EXPECT_NE(get_table(catalog, "other"), nullptr);
  EXPECT_EQ(catalog.relation_aliases.size(), 1u);
  EXPECT_TRUE(catalog.relation_aliases.contains("a"));
  EXPECT_TRUE((*catalog.ann_marked_tables.shared())->contains("docs"));
  EXPECT_TRUE(catalog.system_tables.contains("pg_matviews"));
}

// The transaction comes from a second database with its own manager. The refresh must report an
// error and not read one database's records into the other's catalog.
TEST_F(CatalogTest, AWriteTransactionOfAnotherDatabaseIsRefused) {
  keldorn::testing::ScratchDir other_dir;
  auto builder = DatabaseBuilder(other_dir.file("other.db"));
  builder.options().argon2_preset = 0;
  builder.options().audit_enabled = false;
  builder.set_passphrase("another passphrase");
  auto other = std::move(builder).create_database();
  ASSERT_TRUE(other.has_value());
  Catalog catalog = loaded();
  auto foreign = (*other)->begin_write();
  ASSERT_TRUE(foreign.has_value());
  auto refreshed = refresh_catalog_for_write(catalog, *db, *foreign);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().message(),
            "invalid value: transaction belongs to a different database manager");
}

// Checks that a failed build leaves no trace: the pending mark, the generation, the table's index
// list and the transaction's change count must all equal their values from before the refresh.
TEST_F(CatalogTest, AFailedConstraintIndexBuildRollsBackAndPutsTheCatalogBack) {
  const TableSchema c = make_table("c", {{"code", ValueTag::Text, Collation::NoCase}});
  commit_table(c);
  // Two keys that differ only in case clash once the key compares under NOCASE.
  commit_write([&](txn::WriteTxn& txn) {
    ASSERT_TRUE(txn::create_table(txn, "c").has_value());
    // The key column is the table's only column, so the stored row value encodes an empty column
    // list.
    ByteBuffer no_columns;
    ASSERT_TRUE(encode_row({}, no_columns).has_value());
    for (std::string_view code : {"a", "A"}) {
      ByteBuffer key;
      encode_key_value(Value::text(code), key);
      ASSERT_TRUE(txn::table_insert(txn, "c", key, no_columns, true).has_value());
    }
  });
  Catalog catalog = loaded();
  // Loading leaves this mark on a table whose key lacks its equality index, and the write refresh
  // acts on it.
  ASSERT_EQ(catalog.pending_pk_index_table, "c");
  const std::uint64_t generation = catalog.generation;
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  // Taken before the refresh, so that index entries written before the clash would show up as a
  // difference.
  const std::uint64_t changes = txn->change_count;
  auto copy = refresh_catalog_for_write(catalog, *db, *txn);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message(),
            "unique constraint violated on index 'primary key of 'c' under its declared "
            "collation'");
  EXPECT_EQ(catalog.pending_pk_index_table, "c");
  EXPECT_EQ(catalog.generation, generation);
  EXPECT_TRUE(catalog.tables.at("c").indexes.empty());
  EXPECT_EQ(txn->change_count, changes);
}

// A text key under Binary collation needs no separate index, so calling the rebuild directly
// succeeds with an empty optional.
TEST_F(CatalogTest, NothingMissingBuildsNothing) {
  commit_table(make_table("c", {{"code", ValueTag::Text}}));
  Catalog catalog = loaded();
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  auto copy = rebuild_constraint_indexes(catalog, *txn);
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE(copy->has_value());
}

}  // namespace
}  // namespace keldorn::sql

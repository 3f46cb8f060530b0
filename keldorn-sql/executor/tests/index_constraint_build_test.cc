/*
 * Tests the repair that builds indexes a table's constraints need when the stored catalog lacks
 * them. Tables are committed without such indexes, the loaded catalog names the table in a pending
 * field, and refresh_catalog_for_write either builds and fills the index inside the write
 * transaction or fails. The other tests cover the error raised while a marker is still set and the
 * refusal to build over an existing tree.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/executor/ddl/build_constraint_index.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/tests/index_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/catalog_writes.h"

namespace keldorn::sql {
namespace {

using testing::CatalogTest;
using testing::make_table;
using testing::seed_rows;
using testing::tree_entries;

TEST_F(CatalogTest, TheRepairBuildsAndFillsAMissingPrimaryKeyIndex) {
  const TableSchema c = make_table("c", {{"code", ValueTag::Text, Collation::NoCase}, {"n"}});
  commit_table(c);
  // Both rows are stored before the index exists, so the two entries counted at the end can only
  // come from the build. The NULL in n plays no part, since the index is on code.
  commit_write([&](txn::WriteTxn& txn) {
    seed_rows(txn, c, {{Value::text("a"), Value::integer(1)}, {Value::text("B"), Value()}});
  });
  Catalog catalog = loaded();
  ASSERT_EQ(catalog.pending_pk_index_table, "c");
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  // The result wraps an optional: the outer check is that the refresh did not fail, the inner one
  // that it handed back a value. The repaired table is then read from `catalog`, which the call
  // updates in place.
  auto copy = refresh_catalog_for_write(catalog, *db, *txn);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_TRUE(copy->has_value());
  const TableSchema* repaired = get_table(catalog, "c");
  ASSERT_NE(repaired, nullptr);
  ASSERT_EQ(repaired->indexes.size(), 1u);
  EXPECT_EQ(repaired->indexes[0].name, "__pk_c");
  EXPECT_TRUE(repaired->indexes[0].unique);
  EXPECT_EQ(tree_entries(*txn, index_tree_name("c", "__pk_c")).size(), 2u);
}

// A foreign key whose parent column no unique index backs cannot be enforced: the
// repair builds the child's index, then refuses the catalog, and its savepoint leaves
// neither the index nor its tree behind.
TEST_F(CatalogTest, TheRepairRefusesAParentSideNoIndexBacks) {
  const TableSchema p = make_table("p", {{"id"}, {"code"}});
  TableSchema c = make_table("c", {{"id"}, {"p_code"}});
  ForeignKeySchema fk;
  // The child's column is given by position, 1 for p_code, while the parent's is given by name.
  fk.columns = {1};
  fk.foreign_table = "p";
  fk.referred_columns = {"code"};
  c.foreign_keys.push_back(fk);
  commit_table(p);
  commit_table(c);
  commit_write([&](txn::WriteTxn& txn) {
    // The child's 7 matches the parent's 7, so the refusal below cannot come from an orphaned row,
    // only from the missing unique index on code.
    seed_rows(txn, p, {{Value::integer(1), Value::integer(7)}});
    seed_rows(txn, c, {{Value::integer(1), Value::integer(7)}});
  });
  Catalog catalog = loaded();
  ASSERT_EQ(catalog.pending_fk_index_table, "c");
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  auto copy = refresh_catalog_for_write(catalog, *db, *txn);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message(),
            "FOREIGN KEY constraint violated: no compatible unique index backs the referenced "
            "columns in 'p'");
  // Both checks use the catalog and transaction the failed call worked on, so the undo must have
  // happened inside that call.
  EXPECT_TRUE(get_table(catalog, "c")->indexes.empty());
  EXPECT_FALSE(txn::open_table(*txn, index_tree_name("c", "__fk_c_0")).has_value());
}

TEST(MissingConstraintIndexError, NamesTheKeyIndexMarkerFirst) {
  Catalog catalog;
  EXPECT_TRUE(missing_constraint_index_error(catalog).has_value());
  catalog.pending_fk_index_table = "child";
  EXPECT_EQ(missing_constraint_index_error(catalog).error().message(),
            "invalid value: constraints on 'child' require equality indexes; use mutable SQL "
            "admission to build them before insertion");
  // The foreign key marker is still set here, so a message naming 'keyed' shows that the primary
  // key marker wins when both are present.
  catalog.pending_pk_index_table = "keyed";
  EXPECT_EQ(missing_constraint_index_error(catalog).error().message(),
            "invalid value: constraints on 'keyed' require equality indexes; use mutable SQL "
            "admission to build them before insertion");
}

TEST_F(CatalogTest, AConstraintIndexWhoseTreeExistsIsRefused) {
  const TableSchema t = make_table("t", {{"id"}, {"a"}});
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  seed_rows(*txn, t, {{Value::integer(1), Value::integer(2)}});
  // Creates by hand the tree the index would use. The name is built from "__idx_", the table, "_"
  // and the index, which for t and __fk_t_0 gives the '__idx_t___fk_t_0' of the message.
  ASSERT_TRUE(txn::create_table(*txn, index_tree_name("t", "__fk_t_0")).has_value());
  IndexDef fk = make_index_def("__fk_t_0", {1}, {}, false, std::nullopt, nullptr);
  auto built = build_constraint_index(*txn, t, fk);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(),
            "unsupported: index storage name '__idx_t___fk_t_0' is taken by another table's index");
}

}  // namespace
}  // namespace keldorn::sql

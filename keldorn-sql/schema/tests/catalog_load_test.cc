/*
 * Tests how a catalog is loaded from its stored records and when a refresh reloads it. Most tests
 * commit records through the fixture's helpers, load or refresh a catalog from a snapshot, and
 * compare the maps, markers and generation. The generation tells the two refresh paths apart: it
 * stays when the stored catalog is unchanged and moves when the maps are read again. The later
 * tests cover loads that must fail as a whole, because of cancellation, a spent read budget or a
 * damaged record.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql {
namespace {

using testing::CatalogTest;
using testing::make_table;

// Builds a small INSERT trigger whose name and target keep their letter case, so that tests can
// see where the folding happens.
TriggerDef trigger_on(std::string name, std::string target) {
  TriggerDef trigger;
  trigger.name = std::move(name);
  trigger.target = std::move(target);
  trigger.events = {TriggerEvent{TriggerEvent::Kind::Insert, {}}};
  trigger.body_sql = "SELECT 1";
  return trigger;
}

// An empty database has none of the catalog tables, so no root is present and the generation
// starts at 0. After an unrelated commit the catalog no longer counts as current, yet the refresh
// just moves `validated_commit` forward and leaves the maps and generation alone.
TEST_F(CatalogTest, FreshDatabaseLoadsEmptyAndTheNextRefreshTakesTheShortcut) {
  Catalog catalog = loaded();
  ASSERT_TRUE(catalog.roots.has_value());
  for (const CatalogTableRoot& root : *catalog.roots) EXPECT_FALSE(root.present);
  EXPECT_TRUE(catalog.tables.empty());
  EXPECT_EQ(catalog.generation, 0u);
  EXPECT_EQ(catalog.manager_id, db->manager().manager_id);

  // A commit that leaves the catalog tables alone moves the commit generation only.
  commit_raw("other", "k", {1});
  txn::ReadTxn snapshot = db->begin_read();
  EXPECT_FALSE(catalog_is_current(catalog, db->manager().manager_id, snapshot.generation()));
  ASSERT_TRUE(refresh_catalog_for_read(catalog, *db, snapshot).has_value());
  EXPECT_EQ(catalog.generation, 0u) << "a reload would have moved the generation";
  EXPECT_EQ(catalog.validation->validated_commit, snapshot.generation());
  EXPECT_TRUE(catalog_is_current(catalog, db->manager().manager_id, snapshot.generation()));
}

TEST_F(CatalogTest, AnotherWritersCreateTableMakesTheNextRefreshReload) {
  Catalog catalog = loaded();
  // Both numbers are set to 7 so that the catalog does not look changed in memory. The reload is
  // then caused by the other writer's commit, and 8 shows that it moved the generation by one.
  catalog.generation = 7;
  catalog.validation->validated_generation = 7;
  commit_table(make_table("Docs", {{"id"}}));
  txn::ReadTxn snapshot = db->begin_read();
  ASSERT_TRUE(refresh_catalog_for_read(catalog, *db, snapshot).has_value());
  ASSERT_NE(get_table_ci(catalog, "docs"), nullptr);
  // The lookup ignores letter case, while the schema keeps the name as it was written.
  EXPECT_EQ(get_table_ci(catalog, "docs")->name, "Docs");
  EXPECT_EQ(catalog.generation, 8u);
  EXPECT_TRUE((*catalog.roots)[0].present);
  EXPECT_EQ(catalog.validation->validated_generation, 8u);
}

TEST_F(CatalogTest, AnUncommittedCatalogChangeIsUndoneByTheNextRefresh) {
  Catalog catalog = loaded();
  // What a CREATE TABLE followed by ROLLBACK leaves: the table in memory only.
  ASSERT_TRUE(put_table_schema(catalog, make_table("t", {{"id"}})).has_value());
  // A generation ahead of the validated one is the sign of a change in memory that was not
  // confirmed against storage.
  EXPECT_GT(catalog.generation, catalog.validation->validated_generation);
  txn::ReadTxn snapshot = db->begin_read();
  ASSERT_TRUE(refresh_catalog_for_read(catalog, *db, snapshot).has_value());
  EXPECT_EQ(get_table(catalog, "t"), nullptr);
  // The put moved the generation from 0 to 1 and the reload moved it to 2. It does not go back to
  // 0, so the number used for the undone contents is not used again.
  EXPECT_EQ(catalog.generation, 2u);
}

TEST_F(CatalogTest, ASnapshotOfAnotherDatabaseChangesNothing) {
  // A second database with its own manager supplies the foreign snapshot.
  keldorn::testing::ScratchDir other_dir;
  auto builder = DatabaseBuilder(other_dir.file("other.db"));
  builder.options().argon2_preset = 0;
  builder.options().audit_enabled = false;
  builder.set_passphrase("another passphrase");
  auto other = std::move(builder).create_database();
  ASSERT_TRUE(other.has_value());

  Catalog catalog = loaded();
  // This unconfirmed table would be lost in a reload. Finding it afterwards, with the generation
  // still at 1, shows that the snapshot was refused before anything was changed.
  ASSERT_TRUE(put_table_schema(catalog, make_table("t", {{"id"}})).has_value());
  txn::ReadTxn foreign = (*other)->begin_read();
  auto refreshed = refresh_catalog_for_read(catalog, *db, foreign);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().message(),
            "invalid value: transaction belongs to a different database manager");
  EXPECT_NE(get_table(catalog, "t"), nullptr);
  EXPECT_EQ(catalog.generation, 1u);
}

// The markers come from the tables as they are read: a child is read before its parent
// (key order), so its foreign key can only be judged once every table is in.
TEST_F(CatalogTest, TheLoadSetsTheMarkersItsTablesCallFor) {
  TableSchema child = make_table("a_child", {{"id"}, {"p_id"}});
  ForeignKeySchema fk;
  // Column positions count from 0, so 1 is `p_id`.
  fk.columns = {1};
  fk.foreign_table = "z_parent";
  fk.referred_columns = {"id"};
  child.foreign_keys.push_back(fk);
  commit_table(child);
  commit_table(make_table("z_parent", {{"id"}}));
  Catalog catalog = loaded();
  // The foreign key's column has no index in the child, so the child is named as waiting for one.
  EXPECT_EQ(catalog.pending_fk_index_table, "a_child") << "no child-side index";

  // An index on column 1 meets the foreign key's need. Committing the child again replaces its
  // record, and the next load finds nothing pending, although `z_parent` sorts after `a_child`.
  child.indexes.push_back(make_index_def("a_child_p", {1}, {}, false, std::nullopt, nullptr));
  commit_table(child);
  catalog = loaded();
  EXPECT_FALSE(catalog.pending_fk_index_table.has_value()) << "the parent comes later";
  EXPECT_FALSE(catalog.pending_pk_index_table.has_value());
  EXPECT_FALSE(catalog.legacy_recovery_reason.has_value());

  // A text key with NoCase collation asks for a separate primary key index, and the random()
  // column gives the recovery reason. The two tables each set a different marker, so one load can
  // check both.
  commit_table(make_table("m_keyed", {{"code", ValueTag::Text, Collation::NoCase}}));
  commit_table(
      make_table("n_rand", {{"id"}, {"r", ValueTag::Real, Collation::Binary, "random()"}}));
  catalog = loaded();
  EXPECT_EQ(catalog.pending_pk_index_table, "m_keyed");
  EXPECT_EQ(catalog.legacy_recovery_reason,
            "generated column \"n_rand.r\" calls volatile function RANDOM()");

  // The load and a later recomputation must agree, because a restored catalog gets its markers
  // from the recomputation alone.
  Catalog recomputed = catalog;
  ASSERT_TRUE(refresh_catalog_markers(recomputed).has_value());
  EXPECT_EQ(recomputed.pending_fk_index_table, catalog.pending_fk_index_table);
  EXPECT_EQ(recomputed.pending_pk_index_table, catalog.pending_pk_index_table);
  EXPECT_EQ(recomputed.legacy_recovery_reason, catalog.legacy_recovery_reason);
}

// The records hold "Docs", "V1" and "MV", and the map keys must come out in lower case for tables,
// views and matviews alike.
TEST_F(CatalogTest, EveryMapIsKeyedByTheLowerCasedNameInsideTheRecord) {
  commit_table(make_table("Docs", {{"id"}}));
  commit_write([&](txn::WriteTxn& txn) {
    ASSERT_TRUE(put_view_definition(txn, ViewDef{"V1", "SELECT 1", {}}).has_value());
    ASSERT_TRUE(put_matview_definition(txn, MatviewDef{"MV", "SELECT 1", "__mv_store", 5, true})
                    .has_value());
  });
  Catalog catalog = loaded();
  EXPECT_TRUE(catalog.tables.contains("docs"));
  EXPECT_TRUE(catalog.views.contains("v1"));
  EXPECT_TRUE(catalog.matviews.contains("mv"));
}

// The triggers are written in the order b, a, ab, with targets spelled both "T" and "t". They must
// end in a single list under "t", ordered a, ab, b.
TEST_F(CatalogTest, TriggersComeBackSortedByNameInOneListPerTable) {
  commit_write([&](txn::WriteTxn& txn) {
    ASSERT_TRUE(put_trigger_definition(txn, trigger_on("b", "T")).has_value());
    ASSERT_TRUE(put_trigger_definition(txn, trigger_on("a", "t")).has_value());
    ASSERT_TRUE(put_trigger_definition(txn, trigger_on("ab", "T")).has_value());
  });
  Catalog catalog = loaded();
  ASSERT_EQ(catalog.triggers.size(), 1u);
  std::vector<std::string> names;
  for (const TriggerDef& trigger : catalog.triggers.at("t")) names.push_back(trigger.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b"}));
}

TEST_F(CatalogTest, RecordWritersCreateTheirTableAndStoreUnderTheLowerCasedName) {
  TriggerDef trigger = trigger_on("Tr1", "t");
  commit_write([&](txn::WriteTxn& txn) {
    ASSERT_TRUE(put_trigger_definition(txn, trigger).has_value());
    ASSERT_TRUE(
        put_matview_definition(txn, MatviewDef{"Mv1", "SELECT 1", "s", 0, false}).has_value());
  });
  // The same trigger is written a second time with one field changed. Decoding the row under "tr1"
  // must give this newer state, so the second write replaced the first.
  trigger.enabled = false;  // ALTER TABLE ... DISABLE TRIGGER stores it again
  commit_write(
      [&](txn::WriteTxn& txn) { ASSERT_TRUE(put_trigger_definition(txn, trigger).has_value()); });
  txn::ReadTxn snapshot = db->begin_read();
  auto stored = snapshot.snapshot_get("_triggers", testing::bytes_of("tr1"));
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(*decode_trigger_definition(**stored), trigger);
  auto matview = snapshot.snapshot_get("_matviews", testing::bytes_of("mv1"));
  ASSERT_TRUE(matview.has_value());
  EXPECT_TRUE(matview->has_value());
  // Nothing may be stored under the name as written, or one trigger could have two rows.
  EXPECT_FALSE(snapshot.snapshot_get("_triggers", testing::bytes_of("Tr1"))->has_value());
}

TEST_F(CatalogTest, ACancelledSnapshotFailsTheLoad) {
  commit_table(make_table("t", {{"id"}}));
  txn::ReadTxn snapshot = db->begin_read();
  // The flag is already set when the load begins, so the test does not depend on timing.
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  snapshot.set_cancel(flag);
  auto catalog = load_catalog(db->extensions(), snapshot, snapshot.generation());
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().message(), "storage error: the operation was cancelled");
}

// Even a single small table needs more reading than this budget allows. The load must return the
// error, not a catalog with part of its tables.
TEST_F(CatalogTest, AnExhaustedReadBudgetFailsTheLoad) {
  commit_table(make_table("t", {{"id"}}));
  txn::ReadTxn snapshot = db->begin_read();
  snapshot.set_read_budget(txn::new_read_budget(1 << 20, 1));
  auto catalog = load_catalog(db->extensions(), snapshot, snapshot.generation());
  ASSERT_FALSE(catalog.has_value());
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(catalog.error().storage_error(), nullptr);
  EXPECT_EQ(catalog.error().storage_error()->kind(), StorageErrorKind::ReadBudgetExceeded);
}

// One case of stored damage: the raw entries are written to `table` in the listed order, and
// `message` is the exact error that the load must give.
struct DamagedRecord {
  std::string name;
  std::string table;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
  std::string message;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second Test base
// beside the one CatalogTest already has.
class DamagedRecordTest : public CatalogTest,
                          public ::testing::WithParamInterface<DamagedRecord> {};

TEST_P(DamagedRecordTest, FailsTheWholeLoad) {
  // A sound table is stored too, so the failure shows that one damaged record fails the load even
  // when others can be read.
  commit_table(make_table("kept", {{"id"}}));
  for (const auto& [key, value] : GetParam().entries) commit_raw(GetParam().table, key, value);
  auto catalog = load();
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().message(), GetParam().message);
}

// A trigger record: version, name "x", then the timing byte.
const std::vector<std::uint8_t> kBadTiming = {1, 1, 0, 'x', 3};
// Ends where the timing byte would follow, so the reader runs out of data instead of meeting a bad
// value.
const std::vector<std::uint8_t> kEndsAfterName = {1, 1, 0, 'x'};

// The two key order cases swap the damage between "a" and "b", and both expect the error of "b".
// In the first, "a" is written last, so the order of the keys decides and not the order of
// writing.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecordTest,
    ::testing::Values(DamagedRecord{"TriggerTiming",
                                    "_triggers",
                                    {{"a", kBadTiming}},
                                    "invalid value: invalid trigger timing tag"},
                      DamagedRecord{"TriggerEndsAfterName",
                                    "_triggers",
                                    {{"a", kEndsAfterName}},
                                    "invalid value: truncated schema metadata"},
                      DamagedRecord{"LastBadEntryInKeyOrderWins",
                                    "_triggers",
                                    {{"b", kEndsAfterName}, {"a", kBadTiming}},
                                    "invalid value: truncated schema metadata"},
                      DamagedRecord{"LastBadEntryInKeyOrderWinsReversed",
                                    "_triggers",
                                    {{"a", kEndsAfterName}, {"b", kBadTiming}},
                                    "invalid value: invalid trigger timing tag"},
                      DamagedRecord{"SchemaRecordTruncated",
                                    "_schema",
                                    {{"z", {14, 1}}},
                                    "invalid value: truncated schema metadata"},
                      DamagedRecord{"MatviewVersion",
                                    "_matviews",
                                    {{"m", {2}}},
                                    "invalid value: invalid matview definition version"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql

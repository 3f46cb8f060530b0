/*
 * Checks the bookkeeping under DDL statements at two levels: edits to the in-memory Catalog, and
 * records written to the _schema table through a write transaction. The catalog tests work on a
 * bare Catalog and watch its generation counter, which has to move when the content changes and
 * stay put when nothing did. The limit tests call two pure checks with column counts alone. Names
 * are folded for lookup throughout, so several tests write a name in one case and look it up in
 * another.
 */
#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/ddl/schema_limits.h"
#include "keldorn-sql/executor/ddl/trigger_records.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql::testing {
namespace {

TEST(CatalogWrites, OneEntryPerFoldedNameAndOneGenerationPerChange) {
  Catalog catalog;
  const std::uint64_t generation = catalog.generation;
  ASSERT_TRUE(put_table_schema(catalog, make_table("Docs", {{"id"}, {"a"}})).has_value());
  ASSERT_TRUE(put_table_schema(catalog, make_table("DOCS", {{"id"}})).has_value());
  ASSERT_EQ(catalog.tables.size(), 1u);
  EXPECT_EQ(catalog.tables.begin()->first, "docs");
  EXPECT_EQ(catalog.tables.begin()->second.columns.size(), 1u) << "the second schema wins";
  // Replacing an entry counts as a change just as adding one does, so two puts advance the counter
  // by 2.
  EXPECT_EQ(catalog.generation, generation + 2);
}

TEST(CatalogWrites, RelationNamesCountTablesAliasesAndMatviewsNotViews) {
  Catalog catalog;
  ASSERT_TRUE(put_table_schema(catalog, make_table("t", {{"id"}})).has_value());
  // The key is the name in use, not the value it maps to: "tmp" is taken, while "__temp_1_tmp" is
  // expected to be free.
  catalog.relation_aliases.emplace("tmp", "__temp_1_tmp");
  catalog.matviews.emplace("m", MatviewDef{"m", "SELECT 1", "m", 0, true});
  catalog.views.emplace("v", ViewDef{"v", "SELECT 1", {}});
  for (std::string_view name : {"t", "T", "tmp", "TMP", "m"}) {
    EXPECT_TRUE(relation_name_in_use(catalog, name)) << name;
  }
  for (std::string_view name : {"v", "u", "__temp_1_tmp"}) {
    EXPECT_FALSE(relation_name_in_use(catalog, name)) << name;
  }
}

TEST(CatalogWrites, RemovingATablesTriggersAdvancesTheGenerationOnlyWhenThereWereSome) {
  Catalog catalog;
  TriggerDef trigger;
  trigger.name = "tr";
  trigger.target = "t";
  // Written straight into the map under the folded name, so the generation read next is the
  // baseline for the removal alone.
  catalog.triggers["t"] = {trigger};
  const std::uint64_t generation = catalog.generation;
  EXPECT_TRUE(remove_table_triggers(catalog, "nope").empty());
  EXPECT_EQ(catalog.generation, generation);
  EXPECT_EQ(remove_table_triggers(catalog, "T").size(), 1u);
  EXPECT_FALSE(catalog.triggers.contains("t"));
  EXPECT_EQ(catalog.generation, generation + 1);
}

struct LimitCase {
  std::string name;
  std::size_t columns;
  std::size_t key_columns;
  std::string message;  // empty: accepted
};

class SchemaLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SchemaLimits, RefuseOnlyPastTheLimit) {
  const LimitCase& c = GetParam();
  auto width = check_schema_width(c.columns);
  auto row = check_row_width(c.columns, c.key_columns);
  // The schema check is reported ahead of the row check, and "" means that both passed.
  std::string message = !width ? width.error().message() : !row ? row.error().message() : "";
  EXPECT_EQ(message, c.message);
}

// The row limit applies to the columns outside the key: 32768 - 1 = 32767 passes and 32769 - 1 =
// 32768 does not. SchemaOverLimit has 65536 - 32769 = 32767, which fits a row, so only the schema
// check can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaLimits,
    ::testing::Values(LimitCase{"SchemaAtLimit", 65535, 32768, ""},
                      LimitCase{"SchemaOverLimit", 65536, 32769,
                                "invalid value: schema exceeds 65535 logical columns"},
                      LimitCase{"RowAtLimit", 32768, 1, ""},
                      LimitCase{"RowOverLimit", 32769, 1,
                                "invalid value: encoded row exceeds 32767 physical columns"},
                      LimitCase{"KeyOnly", 3, 3, ""}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

using CatalogRecords = DdlTest;

// Every step shares one write transaction and sees the writes before it, so the order matters: the
// first delete must run before _schema is opened.
TEST_F(CatalogRecords, SchemaTableOpensTwiceAndRecordsGoByFoldedName) {
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  EXPECT_EQ(delete_schema_record(*txn, "Gone").error().message(), "table 'Gone' not found")
      << "no _schema yet";
  ASSERT_TRUE(open_schema_table(*txn).has_value());
  ASSERT_TRUE(open_schema_table(*txn).has_value()) << "a second open is no error";
  ASSERT_TRUE(save_table_schema(*txn, make_table("t", {{"id"}})).has_value());
  EXPECT_EQ(table_entry_count_if_exists(*txn, "_schema").value(), 1u);
  // A table that does not exist gives nullopt, which differs from the 0 of an existing but empty
  // table checked at the end.
  EXPECT_EQ(table_entry_count_if_exists(*txn, "nope").value(), std::nullopt);
  ASSERT_TRUE(delete_schema_record(*txn, "T").has_value());
  ASSERT_TRUE(delete_schema_record(*txn, "T").has_value()) << "a missing record is no error";
  EXPECT_EQ(table_entry_count_if_exists(*txn, "_schema").value(), 0u);
}

}  // namespace
}  // namespace keldorn::sql::testing

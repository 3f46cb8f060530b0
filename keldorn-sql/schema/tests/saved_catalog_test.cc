/*
 * Saves an in-memory Catalog, changes it, restores it and checks which state came back. Tables,
 * relation aliases, triggers and the ANN marks return to the saved state, while a system table
 * added since the save stays. The generation does not go back: it moves past both values when the
 * restore undid something and keeps its value otherwise. The last test stops at a save that fails.
 */
#include "keldorn-sql/schema/saved_catalog.h"

#include <gtest/gtest.h>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql {
namespace {

using testing::make_table;

TEST(SavedCatalog, RestoreUndoesATableAndMovesTheGenerationOn) {
  Catalog catalog;
  catalog.generation = 4;
  auto saved = save_catalog(catalog);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(put_table_schema(catalog, make_table("t", {{"id"}})).has_value());
  catalog.relation_aliases.emplace("x", "__temp_1_x");
  ASSERT_TRUE(restore_catalog(catalog, std::move(*saved)).has_value());
  EXPECT_EQ(get_table(catalog, "t"), nullptr);
  EXPECT_TRUE(catalog.relation_aliases.empty());
  // The put took the generation from 4 to 5; the alias was emplaced directly and did not count.
  // Going back to 4 would let a later change reuse a number that already stood for another state.
  EXPECT_EQ(catalog.generation, 6u) << "max(5, 4) + 1";
}

TEST(SavedCatalog, ARestoreThatUndoesNothingKeepsTheGeneration) {
  Catalog catalog;
  catalog.generation = 9;
  auto saved = save_catalog(catalog);
  ASSERT_TRUE(restore_catalog(catalog, std::move(*saved)).has_value());
  EXPECT_EQ(catalog.generation, 9u);
}

TEST(SavedCatalog, RestoreRecomputesTheMarkersFromTheRestoredTables) {
  Catalog catalog;
  auto saved = save_catalog(catalog);
  // A TEXT NOCASE primary key without its equality index.
  ASSERT_TRUE(
      put_table_schema(catalog, make_table("c", {{"code", ValueTag::Text, Collation::NoCase}}))
          .has_value());
  EXPECT_EQ(catalog.pending_pk_index_table, "c");
  ASSERT_TRUE(restore_catalog(catalog, std::move(*saved)).has_value());
  // The saved catalog had no tables, so recomputing finds no key waiting for its index.
  EXPECT_FALSE(catalog.pending_pk_index_table.has_value());
}

TriggerDef trigger_named(std::string name) {
  TriggerDef trigger;
  trigger.name = std::move(name);
  trigger.target = "t";
  return trigger;
}

TEST(SavedCatalog, RestoreLeavesSystemTablesAndBringsBackTriggersAndAnnMarks) {
  Catalog catalog;
  catalog.triggers["t"].push_back(trigger_named("a"));
  catalog.triggers["t"].push_back(trigger_named("b"));
  {
    // The inner block ends the exclusive use at its brace. A guard still alive after it would make
    // the second exclusive() below fail.
    auto marked = catalog.ann_marked_tables.exclusive();
    (*marked)->insert("docs");
  }
  auto saved = save_catalog(catalog);
  ASSERT_TRUE(saved.has_value());
  catalog.triggers["t"].erase(catalog.triggers["t"].begin());  // DROP TRIGGER a
  catalog.system_tables.emplace("pg_matviews", nullptr);
  {
    auto marked = catalog.ann_marked_tables.exclusive();
    (*marked)->insert("other");
  }
  ASSERT_TRUE(restore_catalog(catalog, std::move(*saved)).has_value());
  ASSERT_EQ(catalog.triggers["t"].size(), 2u);
  EXPECT_EQ(catalog.triggers["t"][0].name, "a");
  EXPECT_TRUE(catalog.system_tables.contains("pg_matviews"));
  EXPECT_EQ(**catalog.ann_marked_tables.shared(), (std::set<std::string>{"docs"}));
}

TEST(SavedCatalog, AnAnnCollectionInUseIsAnInternalError) {
  Catalog catalog;
  // The guard has to live across the save: it keeps the cell in exclusive use, which the save
  // answers with an error value.
  auto held = catalog.ann_write_counts.exclusive();
  ASSERT_TRUE(held.has_value());
  auto saved = save_catalog(catalog);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().message().find("(internal error)"), std::string::npos);
}

}  // namespace
}  // namespace keldorn::sql

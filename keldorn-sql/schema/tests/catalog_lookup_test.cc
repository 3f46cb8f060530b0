/*
 * Exercises name resolution on catalogs put together in memory, with no database behind them.
 * Tests fill a Catalog and then ask get_table, get_table_ci, get_matview or table_visible which
 * schema a name leads to. Aliases and materialized views are entries in the catalog itself, while
 * a TransitionScopeGuard changes the answers for as long as the guard lives. The remaining tests
 * cover finding and building index definitions and the names kept for internal relations.
 */
#include "keldorn-sql/schema/catalog_lookup.h"

#include <gtest/gtest.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"
#include "keldorn-sql/schema/transition_scopes.h"

namespace keldorn::sql {
namespace {

using testing::make_table;

// Tables are stored under their ASCII-folded name while the schema keeps its own spelling, so
// "Node" would sit under the key "node".
Catalog catalog_with(std::vector<TableSchema> tables) {
  Catalog catalog;
  for (TableSchema& table : tables) {
    // The key has to be computed before the table is moved from, because the move takes the name
    // with it.
    std::string key = ascii_lower(table.name);
    // emplace does not overwrite, so of two tables whose names fold alike the first one stays.
    catalog.tables.emplace(std::move(key), std::move(table));
  }
  return catalog;
}

struct NameCase {
  std::string name;
  std::string asked;
  bool found;
};

class TableNameCaseTest : public ::testing::TestWithParam<NameCase> {};

// "Ärzte" must miss: its first letter is not ASCII, so folding leaves it alone and the result
// still differs from the stored key "ärzte".
TEST_P(TableNameCaseTest, FoldsAsciiLettersOnly) {
  Catalog catalog = catalog_with({make_table("users", {{"id"}}), make_table("ärzte", {{"id"}})});
  EXPECT_EQ(get_table_ci(catalog, GetParam().asked) != nullptr, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Names, TableNameCaseTest,
                         ::testing::Values(NameCase{"Capitalised", "Users", true},
                                           NameCase{"Upper", "USERS", true},
                                           NameCase{"Lower", "users", true},
                                           NameCase{"NonAsciiExact", "ärzte", true},
                                           NameCase{"NonAsciiUpper", "Ärzte", false}),
                         [](const auto& info) { return info.param.name; });

// The same name is asked for twice, inside and after the guard's block, and gives two different
// tables although the catalog never changes.
TEST(TransitionScopes, AReferencingNameShadowsATableOnlyWhileTheBodyRuns) {
  Catalog catalog = catalog_with(
      {make_table("old_rows", {{"id"}}), make_table("__trans_t_tr_old", {{"id"}, {"v"}})});
  {
    // The pair reads as referencing name, then storage name. The guard's destructor at the closing
    // brace takes the binding away again.
    TransitionScopeGuard scope(TransitionScope{{"old_rows", "__trans_t_tr_old"}});
    ASSERT_NE(get_table(catalog, "old_rows"), nullptr);
    EXPECT_EQ(get_table(catalog, "old_rows")->name, "__trans_t_tr_old");
  }
  ASSERT_NE(get_table(catalog, "old_rows"), nullptr);
  EXPECT_EQ(get_table(catalog, "old_rows")->name, "old_rows");
}

// Both storage tables live in transition_tables and none in catalog.tables, so a hit proves that a
// scope's storage name is looked up there too.
TEST(TransitionScopes, TheInnerBindingWinsAndTransitionTablesAreFoundByStorageName) {
  Catalog catalog;
  {
    // The block ends the exclusive access before get_table has to read the same tables.
    auto transition = catalog.transition_tables.exclusive();
    ASSERT_TRUE(transition.has_value());
    (*transition)->emplace("__trans_t_a_new", make_table("__trans_t_a_new", {{"id"}}));
    (*transition)->emplace("__trans_t_b_new", make_table("__trans_t_b_new", {{"id"}}));
  }
  TransitionScopeGuard outer(TransitionScope{{"n", "__trans_t_a_new"}});
  // Guards nest like the scopes they stand for: the last one built is asked first, and it is
  // destroyed first.
  TransitionScopeGuard inner(TransitionScope{{"n", "__trans_t_b_new"}});
  ASSERT_NE(get_table(catalog, "n"), nullptr);
  EXPECT_EQ(get_table(catalog, "n")->name, "__trans_t_b_new");
}

// Catalogs a and b hold identical tables. The alias alone tells them apart, so visibility of a
// temp table follows from relation_aliases and not from the table being present.
TEST(RelationAliases, ATempTableHidesAPersistentOneFromItsOwnConnectionOnly) {
  Catalog a = catalog_with({make_table("t", {{"id"}}), make_table("__temp_1_t", {{"id"}, {"x"}})});
  a.relation_aliases.emplace("t", "__temp_1_t");
  Catalog b = catalog_with({make_table("t", {{"id"}}), make_table("__temp_1_t", {{"id"}, {"x"}})});

  EXPECT_EQ(get_table(a, "t")->name, "__temp_1_t");
  EXPECT_EQ(get_table(b, "t")->name, "t");
  EXPECT_NE(get_table(a, "__temp_1_t"), nullptr);
  EXPECT_EQ(get_table(b, "__temp_1_t"), nullptr) << "another connection's TEMP table";
  // Asking in another case must not reach the hidden table either.
  EXPECT_EQ(get_table_ci(b, "__TEMP_1_T"), nullptr);
  EXPECT_FALSE(table_visible(b, "__temp_1_t"));
  EXPECT_TRUE(table_visible(b, "t"));
}

// A view entry takes precedence over a table of the same name. With its storage table absent the
// lookup gives null and does not fall back to the table "mv".
TEST(Matviews, ResolveToTheirStorageTableOrToNothing) {
  Catalog catalog = catalog_with({make_table("mv", {{"id"}}), make_table("__mv_store", {{"id"}})});
  catalog.matviews.emplace("mv", MatviewDef{"mv", "SELECT 1", "__mv_gone", 0, true});
  EXPECT_EQ(get_table(catalog, "mv"), nullptr) << "not the table that bears the view's name";
  // The storage name is folded as well: "__MV_STORE" reaches the table stored as "__mv_store".
  catalog.matviews["mv"].storage_table = "__MV_STORE";
  ASSERT_NE(get_table(catalog, "mv"), nullptr);
  EXPECT_EQ(get_table(catalog, "mv")->name, "__mv_store");
  EXPECT_NE(get_matview(catalog, "MV"), nullptr);
}

TEST(FindIndex, FoldsTheNameAndTakesTheFirstOfTwo) {
  TableSchema table = make_table("t", {{"id"}, {"a"}});
  table.indexes.push_back(make_index_def("idx_a", {1}, {}, false, std::nullopt, nullptr));
  // The twin differs in its unique flag, which is how the test tells which of the two was
  // returned.
  table.indexes.push_back(make_index_def("idx_a", {0}, {}, true, std::nullopt, nullptr));
  const IndexDef* found = find_index(table, "IDX_A");
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->unique);
  EXPECT_EQ(find_index(table, "idx_b"), nullptr);
}

// An empty collation list means Binary for every column, so {2, 0} gives two parts. A list that is
// not empty is paired one to one, so three columns with one collation give a single part.
TEST(MakeIndexDef, PairsColumnsWithCollationsUpToTheShorterList) {
  IndexDef plain = make_index_def("i", {2, 0}, {}, true, std::nullopt, nullptr);
  ASSERT_EQ(plain.key_parts.size(), 2u);
  EXPECT_EQ(std::get<ColumnKey>(plain.key_parts[0]).position, 2);
  EXPECT_EQ(std::get<ColumnKey>(plain.key_parts[0]).collation, Collation::Binary);
  EXPECT_EQ(std::get<ColumnKey>(plain.key_parts[1]).position, 0);
  EXPECT_TRUE(plain.unique);
  EXPECT_TRUE(plain.kind.is_btree());
  EXPECT_FALSE(plain.predicate_sql.has_value());
  EXPECT_TRUE(plain.ann_filter_cols.empty());

  IndexDef shorter =
      make_index_def("j", {2, 0, 1}, {Collation::NoCase}, false, std::nullopt, nullptr);
  ASSERT_EQ(shorter.key_parts.size(), 1u);
  EXPECT_EQ(std::get<ColumnKey>(shorter.key_parts[0]).collation, Collation::NoCase);
}

struct ReservedCase {
  std::string name;
  bool reserved;
};

class ReservedNameTest : public ::testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedNameTest, MatchesInternalPrefixesAndCatalogTables) {
  EXPECT_EQ(is_reserved_relation_name(GetParam().name), GetParam().reserved);
}

// Prefixes and catalog names match in any case. "_schema2" is free because a catalog name has to
// match as a whole, and "_idx_t" because the internal prefix starts with two underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, ReservedNameTest,
    ::testing::Values(ReservedCase{"__IDX_t_i", true}, ReservedCase{"_Schema", true},
                      ReservedCase{"__temp_1_t", true}, ReservedCase{"__annseg_t", true},
                      ReservedCase{"__Trans_t_x_old", true}, ReservedCase{"_matviews", true},
                      ReservedCase{"_schema2", false}, ReservedCase{"memory_atoms", false},
                      ReservedCase{"_idx_t", false}),
    [](const auto& info) {
      std::string name;
      // gtest accepts only letters, digits and underscores in parameter names, so any other
      // character becomes an underscore.
      for (char c : info.param.name) name += base::is_ascii_alnum(c) ? c : '_';
      return name;
    });

TEST(ReservedName, ErrorQuotesTheNameAsWritten) {
  EXPECT_EQ(reserved_relation_name_error("_Schema").message(),
            "unsupported: table name '_Schema' is reserved for internal use");
}

}  // namespace
}  // namespace keldorn::sql

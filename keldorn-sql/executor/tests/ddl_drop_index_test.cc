// DROP INDEX through Connection::execute: the indexes a key still needs are refused
// with nothing changed; a dropped index loses its tree, its definition and, for ANN,
// the table's persisted segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace ddl_drop_index_test {

// Yields the names in the order the schema holds them. A table that isn't in the catalog gives an
// empty vector too, so an "is empty" check alone doesn't show that the table still exists.
std::vector<std::string> index_names(const Connection& c, std::string_view table) {
  std::vector<std::string> names;
  if (const TableSchema* schema = get_table_ci(c.catalog(), table)) {
    for (const IndexDef& index : schema->indexes) names.push_back(index.name);
  }
  return names;
}

// The NOCASE collation is what gives this key an index of its own, `__pk_t`; the same TEXT key
// without it has none, as AKeyOfBinaryColumnsNeedsNoIndex relies on.
const char* kNocaseKey = "CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY, b INTEGER)";
// UNIQUE on `u` brings the index `__uq_p_0`, while the INTEGER PRIMARY KEY adds none, so a fresh
// `p` has exactly one index.
const char* kParent = "CREATE TABLE p (id INTEGER PRIMARY KEY, u TEXT UNIQUE)";
// The REFERENCES clause makes an index on the child side, `__fk_c_0`, which the refusal cases then
// try to drop.
const char* kChild = "CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id))";

struct RefusalCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  std::string message;
  std::string table;  // owner of the index that must stay
  // Storage name of that index: `__idx_`, the table, `_`, then the index name. For `__pk_t` on `t`
  // this gives `__idx_t___pk_t`, with three underscores in a row. Left empty when the case has no
  // index whose tree could be checked.
  std::string tree;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase; a failing case is then shown by its SQL and not as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.sql;
}

class DropIndexRefusal : public DdlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DropIndexRefusal, FailsWithItsMessageAndChangesNothing) {
  const RefusalCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  const std::vector<std::string> before = index_names(*conn, c.table);
  // Taken before the statement runs, so both copies of the definition are compared: the one in the
  // connection's catalog and the stored `_schema` record. A refusal that came after either had
  // been altered would show here.
  const auto record = record_of("_schema", c.table);
  EXPECT_EQ(error_of(c.sql), c.message);
  EXPECT_EQ(index_names(*conn, c.table), before);
  EXPECT_EQ(record_of("_schema", c.table), record);
  if (!c.tree.empty()) {
    EXPECT_TRUE(entries_in(c.tree).has_value()) << c.tree;
  }
}

// Index names in the messages are in lower case even where the statement isn't: `DROP INDEX
// __PK_T` reports `__pk_t`. In the last case the foreign key belongs to `r`, but the message names
// `p`, the table whose unique columns are referenced. The case names become test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, DropIndexRefusal,
    ::testing::Values(
        RefusalCase{"NoSuchIndex", {kParent}, "DROP INDEX nope", "index 'nope' not found", "p", ""},
        RefusalCase{"PrimaryKeyUnderNocase",
                    {kNocaseKey},
                    "DROP INDEX __PK_T",
                    "unsupported: cannot drop index '__pk_t': required to enforce the primary "
                    "key of 't'",
                    "t",
                    "__idx_t___pk_t"},
        RefusalCase{"OwnForeignKey",
                    {kParent, kChild},
                    "DROP INDEX __fk_c_0",
                    "unsupported: cannot drop index '__fk_c_0': required to enforce a foreign "
                    "key on 'c'",
                    "c",
                    "__idx_c___fk_c_0"},
        // Neither a partial index nor one with an extra key column finds the child rows.
        RefusalCase{"OwnForeignKeyBesidePartialAndWiderIndexes",
                    {kParent, kChild, "CREATE INDEX part ON c (pid) WHERE pid > 0",
                     "CREATE INDEX wide ON c (pid, id)"},
                    "DROP INDEX __fk_c_0",
                    "unsupported: cannot drop index '__fk_c_0': required to enforce a foreign "
                    "key on 'c'",
                    "c",
                    "__idx_c___fk_c_0"},
        RefusalCase{"ReferencedUniqueColumns",
                    {kParent, "CREATE TABLE r (id INTEGER PRIMARY KEY, pu TEXT REFERENCES p (u))"},
                    "DROP INDEX __uq_p_0",
                    "unsupported: cannot drop index '__uq_p_0': required by a reference to 'p'",
                    "p",
                    "__idx_p___uq_p_0"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

using DropIndex = DdlTest;

TEST_F(DropIndex, RemovesTreeAndDefinitionMatchingTheNameInAnyCase) {
  run(kParent);
  // No key depends on this index, since `__uq_p_0` already enforces the uniqueness of `u`, so the
  // drop has to succeed.
  run("CREATE INDEX pi ON p (u, id)");
  run("DROP INDEX PI");
  EXPECT_FALSE(entries_in("__idx_p_pi").has_value());
  EXPECT_EQ(index_names(*conn, "p"), std::vector<std::string>{"__uq_p_0"});
  // The first check saw the catalog that the drop itself had changed; after a reopen the list
  // shows whether the stored definition lost the index as well.
  reopen();
  EXPECT_EQ(index_names(*conn, "p"), std::vector<std::string>{"__uq_p_0"});
  EXPECT_EQ(error_of("DROP INDEX pi"), "index 'pi' not found");
  EXPECT_TRUE(std::holds_alternative<ExecutionResult::Ok>(run("DROP INDEX IF EXISTS pi").node));
}

// Which table loses its index first is left open: after one drop only the sum of both lists is
// checked, going from 2 to 1. The second drop must still find the remaining `i` and bring both
// lists to zero.
TEST_F(DropIndex, TwoTablesWithOneIndexNameLoseOneEachTime) {
  run("CREATE TABLE a (id INTEGER PRIMARY KEY, x INTEGER)");
  run("CREATE TABLE b (id INTEGER PRIMARY KEY, x INTEGER)");
  run("CREATE INDEX i ON b (x)");
  run("CREATE INDEX i ON a (x)");
  run("DROP INDEX i");
  EXPECT_EQ(index_names(*conn, "a").size() + index_names(*conn, "b").size(), 1u);
  run("DROP INDEX i");
  EXPECT_TRUE(index_names(*conn, "a").empty());
  EXPECT_TRUE(index_names(*conn, "b").empty());
  EXPECT_FALSE(entries_in("__idx_a_i").has_value());
  EXPECT_FALSE(entries_in("__idx_b_i").has_value());
}

// What counts is whether another index still enforces the key, not which one came with the table.
// `__pk_t` is refused when it stands alone, as in PrimaryKeyUnderNocase, but can go here because
// `k2` covers the same column; after that `k2` is the last one and is refused in turn.
TEST_F(DropIndex, OfTwoIndexesEnforcingTheKeyEitherCanGo) {
  run(kNocaseKey);
  run("CREATE UNIQUE INDEX k2 ON t (k)");
  run("DROP INDEX __pk_t");
  EXPECT_EQ(index_names(*conn, "t"), std::vector<std::string>{"k2"});
  EXPECT_EQ(error_of("DROP INDEX k2"),
            "unsupported: cannot drop index 'k2': required to enforce the primary key of 't'");
}

TEST_F(DropIndex, AKeyOfBinaryColumnsNeedsNoIndex) {
  run("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER)");
  run("CREATE UNIQUE INDEX ik ON t (k)");
  // `ik` is unique and covers the whole primary key, yet it can go without a substitute. The empty
  // list afterwards also shows that no `__pk_t` was made for this table.
  run("DROP INDEX ik");
  EXPECT_TRUE(index_names(*conn, "t").empty());
}

TEST_F(DropIndex, AnAnnIndexTakesTheTablesSegmentsAlong) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, e VECTOR(2))");
  run("CREATE INDEX e_ann ON t USING ann (e)");
  // Puts entries under the segment tree's name, so that its absence after COMMIT means it was
  // removed and not that it had never existed.
  seed_entries("__annseg_t", 2);
  run("BEGIN");
  run("DROP INDEX e_ann");
  {
    // The mark is read while the transaction is still open, and the braces end the life of
    // `marked` before COMMIT runs.
    auto marked = conn->catalog().ann_marked_tables.shared();
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE((*marked)->contains("t"));
  }
  run("COMMIT");
  EXPECT_FALSE(entries_in("__annseg_t").has_value());
  EXPECT_FALSE(entries_in("__idx_t_e_ann").has_value());
}

// Another connection's TEMP table is in the catalog under its storage name but is not
// this connection's: its indexes are neither dropped nor rebuilt from here.
TEST_F(DropIndex, AnotherConnectionsTempTablesAreLeftAlone) {
  run("CREATE TEMP TABLE tt (a INTEGER PRIMARY KEY, b INTEGER)");
  run("CREATE INDEX ti ON tt (b)");
  // A second connection on the same database. `other` refers into `opened`, which must therefore
  // live to the end of the test.
  auto opened = Connection::open(*db);
  ASSERT_TRUE(opened.has_value());
  Connection& other = **opened;
  auto reindexed = other.execute("REINDEX", {});
  EXPECT_TRUE(reindexed.has_value()) << reindexed.error().message();
  // Keeps the test from passing for the wrong reason: "not found" from a connection whose catalog
  // lacks the TEMP table would say nothing about ownership. The lookup is by the `__temp_` prefix,
  // since the catalog key is the storage name and not `tt`.
  const bool loaded =
      std::any_of(other.catalog().tables.begin(), other.catalog().tables.end(),
                  [](const auto& entry) { return entry.first.starts_with("__temp_"); });
  ASSERT_TRUE(loaded) << "the other connection never saw the TEMP table";
  auto dropped = other.execute("DROP INDEX ti", {});
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().message(), "index 'ti' not found");
  auto rebuilt = other.execute("REINDEX INDEX ti", {});
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().message(), "index 'ti' not found");
  // The owner can still rebuild and drop the index, so the refusals above left it intact.
  run("REINDEX INDEX ti");
  run("DROP INDEX ti");
  EXPECT_TRUE(index_names(*conn, "tt").empty());
}

}  // namespace ddl_drop_index_test
}  // namespace
}  // namespace keldorn::sql::testing

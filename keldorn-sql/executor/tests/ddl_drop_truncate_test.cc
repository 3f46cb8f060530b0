/*
 * Checks what DROP TABLE and TRUNCATE remove, what they refuse and what they report, by running
 * SQL and then looking at the trees, the stored records and the connection's catalog. Rows, index
 * entries and ANN segments are mostly seeded straight into their trees, so the tests control the
 * counts without INSERT. An entry count of zero means that a tree exists and is empty, while an
 * absent count means that the tree is gone; TRUNCATE must give the first for tables and indexes,
 * DROP the second. The marks for changed tables are read inside an open transaction, before a
 * commit can act on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/encoding/catalog_object_records.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/schema/ann_registry.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace ddl_drop_truncate_test {

const std::string kParent = "CREATE TABLE p (id INTEGER PRIMARY KEY, v TEXT)";
const std::string kChild = "CREATE TABLE c (id INTEGER PRIMARY KEY, p INTEGER REFERENCES p (id))";
const std::string kSelf = "CREATE TABLE s (id INTEGER PRIMARY KEY, up INTEGER REFERENCES s (id))";

// Any result other than RowsAffected gives nullopt, so a comparison with a number fails as an
// ordinary expectation instead of throwing from the variant.
std::optional<std::uint64_t> rows_of(const ExecutionResult& result) {
  const auto* rows = std::get_if<ExecutionResult::RowsAffected>(&result.node);
  return rows ? std::optional<std::uint64_t>(rows->count) : std::nullopt;
}

// A refused DROP TABLE or TRUNCATE: its message, and every table as it was.
class TableRemovalRefusal : public DdlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TableRemovalRefusal, FailsWithItsMessageAndChangesNothing) {
  const RefusalCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  // With three entries in `p`, a table emptied too early shows as 0 and a dropped one as no count
  // at all.
  seed_entries("p", 3);
  // A refused statement must not move the catalog's generation either, even if the tables look the
  // same afterwards.
  const std::uint64_t generation = conn->catalog().generation;
  EXPECT_EQ(error_of(c.sql), c.message);
  EXPECT_EQ(entries_in("p"), 3u) << "a table was emptied before every name was checked";
  EXPECT_EQ(conn->catalog().generation, generation);
  EXPECT_NE(get_table_ci(conn->catalog(), "p"), nullptr);
  EXPECT_TRUE(record_of("_schema", "p").has_value());
}

// DROP TABLE reports a missing name as it was written (`Nope`), TRUNCATE in lower case (`nope`).
// In TruncateMissingAfterAnExistingOne the valid `p` comes first, so emptying tables one by one
// while checking names would lose its rows. In the last case the reference of `s` to itself is no
// obstacle; `p` is refused because its child `c` isn't in the list.
INSTANTIATE_TEST_SUITE_P(
    Table, TableRemovalRefusal,
    ::testing::Values(
        RefusalCase{"DropMissing", {kParent}, "DROP TABLE Nope", "table 'Nope' not found"},
        RefusalCase{"DropReferenced",
                    {kParent, kChild},
                    "DROP TABLE P",
                    "FOREIGN KEY constraint violated: cannot drop table 'p': referenced by "
                    "foreign key in 'c'"},
        RefusalCase{"TruncateMissingAfterAnExistingOne",
                    {kParent},
                    "TRUNCATE p, Nope",
                    "table 'nope' not found"},
        RefusalCase{"TruncateParentAlone",
                    {kParent, kChild},
                    "TRUNCATE p",
                    "FOREIGN KEY constraint violated: cannot truncate table 'p': referenced by "
                    "foreign key in 'c'"},
        RefusalCase{"TruncateParentWithAnotherTable",
                    {kParent, kChild, kSelf},
                    "TRUNCATE s, p",
                    "FOREIGN KEY constraint violated: cannot truncate table 'p': referenced by "
                    "foreign key in 'c'"}),
    refusal_case_name);

using DropTable = DdlTest;

TEST_F(DropTable, IfExistsOfAMissingTableChangesNothing) {
  run(kParent);
  // Unlike a real drop, the skipped one must leave the generation alone and answer with a plain
  // Ok.
  const std::uint64_t generation = conn->catalog().generation;
  EXPECT_TRUE(std::holds_alternative<ExecutionResult::Ok>(run("DROP TABLE IF EXISTS nope").node));
  EXPECT_EQ(conn->catalog().generation, generation);
}

TEST_F(DropTable, RemovesEveryTreeAndRecordOfTheTable) {
  run("CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY, b INTEGER UNIQUE)");
  // One index comes from the NOCASE key and one from UNIQUE on `b`. The assertion makes sure both
  // were there, since the loop below only looks for absent trees.
  ASSERT_EQ(get_table_ci(conn->catalog(), "t")->indexes.size(), 2u);
  seed_entries("t", 4);
  seed_entries("__annseg_t", 2);
  run("DROP TABLE T");
  for (std::string tree : {"t", "__idx_t___uq_t_0", "__idx_t___pk_t", "__annseg_t"}) {
    EXPECT_FALSE(entries_in(tree).has_value()) << tree;
  }
  EXPECT_FALSE(record_of("_schema", "t").has_value());
  EXPECT_EQ(get_table_ci(conn->catalog(), "t"), nullptr);
  // A new table under the old name must start with an empty tree: 0 entries, not the 4 seeded
  // before the drop.
  run("CREATE TABLE t (a INTEGER PRIMARY KEY)");
  EXPECT_EQ(entries_in("t"), 0u);
}

// The only foreign key pointing at `s` is its own, so no other table could be left with dangling
// references. The self-reference still has an index, `__fk_s_0`, whose tree must go with the
// table.
TEST_F(DropTable, ATableReferencingOnlyItselfCanBeDroppedAndTruncated) {
  run(kSelf);
  seed_entries("s", 2);
  EXPECT_EQ(rows_of(run("TRUNCATE s")), 2u);
  run("DROP TABLE s");
  EXPECT_FALSE(entries_in("s").has_value());
  EXPECT_FALSE(entries_in("__idx_s___fk_s_0").has_value());
}

TEST_F(DropTable, DeletesTheTablesTriggersFromStorageAndCatalog) {
  run(kParent);
  run("CREATE TABLE other (id INTEGER PRIMARY KEY)");
  TriggerDef on_p;
  on_p.name = "audit_p";
  on_p.target = "p";
  on_p.events = {TriggerEvent{}};
  on_p.body_sql = "SELECT 1";
  // Copied after the shared fields are set, so the two triggers differ only in name and target and
  // the drop can tell them apart by target alone.
  TriggerDef on_other = on_p;
  on_other.name = "audit_other";
  on_other.target = "other";
  for (const TriggerDef& trigger : {on_p, on_other}) {
    auto record = encode_trigger_definition(trigger);
    ASSERT_TRUE(record.has_value()) << record.error().message();
    // Stored records are keyed by the trigger's name, while the catalog's `triggers` are looked up
    // by target table; the checks below use both keys.
    put_record("_triggers", trigger.name, *record);
  }
  // `other` already exists, so this creates nothing; it gives the connection a statement in which
  // to pick up the records written behind its back. The next assertion confirms that it did.
  run("CREATE TABLE IF NOT EXISTS other (id INTEGER PRIMARY KEY)");
  ASSERT_TRUE(conn->catalog().triggers.contains("p")) << "the hand-placed trigger was not loaded";
  run("DROP TABLE p");
  EXPECT_FALSE(record_of("_triggers", "audit_p").has_value());
  EXPECT_TRUE(record_of("_triggers", "audit_other").has_value());
  EXPECT_FALSE(conn->catalog().triggers.contains("p"));
  EXPECT_TRUE(conn->catalog().triggers.contains("other"));
  // A trigger left behind in either place would come back with the new `p`: first in the live
  // catalog, then, after the reopen, from storage.
  run(kParent);
  EXPECT_FALSE(conn->catalog().triggers.contains("p"));
  reopen();
  EXPECT_FALSE(conn->catalog().triggers.contains("p"));
}

TEST_F(DropTable, MarksTheTableChangedSoItsCachedAnnIndexesGo) {
  run(kParent);
  run("BEGIN");
  run("DROP TABLE p");
  {
    auto marked = conn->catalog().ann_marked_tables.shared();
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE((*marked)->contains("p"));
  }
  run("COMMIT");
  // The mark lasts only until the commit, which turns it into a generation in the ANN registry. An
  // entry for `p` must be there even though the table itself no longer exists.
  ASSERT_NE(conn->catalog().extensions, nullptr);
  auto registry = conn->catalog().extensions->lock();
  EXPECT_TRUE(read_ann_dml_gen(registry, "p").has_value())
      << "the commit did not publish the drop as a full change";
}

using Truncate = DdlTest;

TEST_F(Truncate, EmptiesTablesAndIndexesAndCountsTheRows) {
  run(kParent);
  run(kChild);
  seed_entries("p", 3);
  seed_entries("c", 2);
  seed_entries("__idx_c___fk_c_0", 2);
  seed_entries("__annseg_p", 1);
  // The parent stands before its child and is accepted, because the child is in the same list. The
  // count is rows only, 3 + 2 = 5; the two index entries and the one segment entry aren't added.
  EXPECT_EQ(rows_of(run("TRUNCATE P, c")), 5u);
  EXPECT_EQ(entries_in("p"), 0u);
  EXPECT_EQ(entries_in("c"), 0u);
  // The index tree is emptied but kept, whereas the segment tree is removed altogether.
  EXPECT_EQ(entries_in("__idx_c___fk_c_0"), 0u);
  EXPECT_FALSE(entries_in("__annseg_p").has_value());
  EXPECT_NE(get_table_ci(conn->catalog(), "c"), nullptr) << "the schema stays";
}

TEST_F(Truncate, ANameListedTwiceIsEmptiedTwice) {
  run(kParent);
  seed_entries("p", 3);
  // Both spellings name the same table. The first pass removes and counts 3 rows, the second finds
  // none, so the total is 3 and not 6.
  EXPECT_EQ(rows_of(run("TRUNCATE p, P")), 3u);
}

TEST_F(Truncate, MarksEveryEmptiedTable) {
  run(kParent);
  run(kSelf);
  run("BEGIN");
  // `marked` is read with the transaction still open; both tables must be marked although neither
  // held a row.
  run("TRUNCATE p, s");
  auto marked = conn->catalog().ann_marked_tables.shared();
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE((*marked)->contains("p"));
  EXPECT_TRUE((*marked)->contains("s"));
}

}  // namespace ddl_drop_truncate_test
}  // namespace
}  // namespace keldorn::sql::testing

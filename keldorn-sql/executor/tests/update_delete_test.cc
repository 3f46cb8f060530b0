// UPDATE and DELETE through SQL: SET lists, WHERE truth, generated columns, NOT NULL
// and CHECK, key and UNIQUE collisions that leave the rows as they were, key ranges,
// parameters, and the refusals that wait for other subsystems. After every statement
// each index equals the entries recomputed from its table.
#include <gtest/gtest.h>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {
namespace {

using MutationCase = WriteCase;

// One fixture serves the Update, Delete and RowRules suites. A case holds its setup statements,
// the statement under test with its parameters, the expected error text or affected count, and the
// full contents of t afterwards.
class MutationTest : public InsertTest, public ::testing::WithParamInterface<MutationCase> {};

// The setup runs in list order, then the statement runs once. Rows and indexes are checked after
// success and failure alike, so a statement that fails halfway and leaves one changed row or a
// stray index entry fails here too.
TEST_P(MutationTest, ChangesRowsAndKeepsIndexes) {
  const MutationCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  // An empty error text means the statement must succeed. In a case that expects an error, the
  // affected count is not compared and the 0 written there is only a filler.
  if (c.error.empty()) {
    EXPECT_EQ(run(c.sql, c.params), c.affected);
  } else {
    EXPECT_EQ(error_of(c.sql, c.params), c.error);
  }
  // The contents are read from t whatever table the statement names, so the UnknownTable cases
  // have to create t as well. Expected rows are listed in key order.
  EXPECT_EQ(row_texts("t"), c.rows);
  expect_indexes_consistent("t");
}

const char* kPlain = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT)";
const char* kPair = "CREATE INDEX ab ON t (a, b)";
const char* kFive =
    "INSERT INTO t VALUES (1, 10, 100, 'x'), (2, 20, 200, 'y'), (3, 30, 300, 'z'), "
    "(4, 40, 400, NULL), (5, 50, 500, 'w')";
// The text form of kFive as row_texts gives it: columns joined by a bar, SQL NULL spelled NULL. It
// has to change together with kFive, since cases that expect no change compare against it.
const std::vector<std::string> kFiveRows = {"1|10|100|x", "2|20|200|y", "3|30|300|z",
                                            "4|40|400|NULL", "5|50|500|w"};

// Works on a copy, so kFiveRows stays intact for the other cases. It fits statements that touch
// only the row with id 1 and leave its key alone; a changed key would move the row, as in
// ChangedKeyMoves, where it ends up last as 9.
std::vector<std::string> with_first(std::string first) {
  std::vector<std::string> rows = kFiveRows;
  rows[0] = std::move(first);
  return rows;
}

// Most cases differ in how the WHERE finds its rows (key range, index equality, index range, full
// walk), while the expected rows depend only on the SQL meaning.
std::vector<MutationCase> update_cases() {
  // The index is created before the rows go in, so INSERT fills it and the UPDATE under test then
  // has existing entries to move or keep.
  std::vector<std::string> indexed = {kPlain, kPair, kFive};
  // SwapReadsOldRow turns 1|10|100 into 1|100|10; assigning left to right on the live row would
  // give 100 twice. WHERE 0 keeps no row while WHERE 0.0 keeps all five.
  // CorrelatedSubqueryPerCandidate changes ids 1 to 4, because no row has id 6 to match 5. In
  // OverflowFailsWithNoRowChanged the largest 64-bit integer plus 10 already overflows on row 1.
  return {
      {"SwapReadsOldRow",
       indexed,
       "UPDATE t SET a = b, b = a WHERE id = 1",
       {},
       "",
       1,
       with_first("1|100|10|x")},
      {"LaterAssignmentWins",
       indexed,
       "UPDATE t SET a = 1, a = 2 WHERE id = 1",
       {},
       "",
       1,
       with_first("1|2|100|x")},
      {"TargetNameFoldsCase",
       indexed,
       "UPDATE t SET A = 5 WHERE id = 1",
       {},
       "",
       1,
       with_first("1|5|100|x")},
      {"WhereNullKeepsNothing", indexed, "UPDATE t SET a = 0 WHERE NULL", {}, "", 0, kFiveRows},
      {"WhereZeroKeepsNothing", indexed, "UPDATE t SET a = 0 WHERE 0", {}, "", 0, kFiveRows},
      {"WhereRealZeroKeepsAll",
       indexed,
       "UPDATE t SET a = 0 WHERE 0.0",
       {},
       "",
       5,
       {"1|0|100|x", "2|0|200|y", "3|0|300|z", "4|0|400|NULL", "5|0|500|w"}},
      {"NoWhereChangesEveryRow",
       {kPlain, kFive},
       "UPDATE t SET c = 'k'",
       {},
       "",
       5,
       {"1|10|100|k", "2|20|200|k", "3|30|300|k", "4|40|400|k", "5|50|500|k"}},
      {"ParameterInSetAndWhere",
       indexed,
       "UPDATE t SET c = $1 WHERE id = $2",
       {Value::text("p"), Value::integer(1)},
       "",
       1,
       with_first("1|10|100|p")},
      {"ColumnComparisonWalksEveryRow",
       indexed,
       "UPDATE t SET c = 'eq' WHERE a * 10 = b",
       {},
       "",
       5,
       {"1|10|100|eq", "2|20|200|eq", "3|30|300|eq", "4|40|400|eq", "5|50|500|eq"}},
      {"UnknownColumn", indexed, "UPDATE t SET zz = 1", {}, "column 'zz' not found", 0, kFiveRows},
      {"UnknownTable",
       indexed,
       "UPDATE Nowhere SET a = 1",
       {},
       "table 'Nowhere' not found",
       0,
       kFiveRows},
      {"ChangedKeyCollides",
       indexed,
       "UPDATE t SET id = 2 WHERE id = 1",
       {},
       "duplicate primary key",
       0,
       kFiveRows},
      {"ChangedKeyMoves",
       indexed,
       "UPDATE t SET id = 9 WHERE id = 1",
       {},
       "",
       1,
       {"2|20|200|y", "3|30|300|z", "4|40|400|NULL", "5|50|500|w", "9|10|100|x"}},
      {"UniqueEntryCollides",
       {kPlain, "CREATE UNIQUE INDEX u ON t (a, b)", kFive},
       "UPDATE t SET a = 20, b = 200 WHERE id = 1",
       {},
       "unique constraint violated on index 'u'",
       0,
       kFiveRows},
      {"UniqueEntryOfItsOwnRowIsNoCollision",
       {kPlain, "CREATE UNIQUE INDEX u ON t (a, b)", kFive},
       "UPDATE t SET c = 'same' WHERE id = 1",
       {},
       "",
       1,
       with_first("1|10|100|same")},
      {"KeyRangeExcludesLowerBound",
       indexed,
       "UPDATE t SET c = 'r' WHERE id > 2 AND id < 5",
       {},
       "",
       2,
       {"1|10|100|x", "2|20|200|y", "3|30|300|r", "4|40|400|r", "5|50|500|w"}},
      {"IndexEquality",
       indexed,
       "UPDATE t SET c = 'i' WHERE a = 20",
       {},
       "",
       1,
       {"1|10|100|x", "2|20|200|i", "3|30|300|z", "4|40|400|NULL", "5|50|500|w"}},
      {"IndexEqualityAndRange",
       indexed,
       "UPDATE t SET c = 'i' WHERE a = 30 AND b > 100",
       {},
       "",
       1,
       {"1|10|100|x", "2|20|200|y", "3|30|300|i", "4|40|400|NULL", "5|50|500|w"}},
      {"IndexRange",
       indexed,
       "UPDATE t SET c = 'i' WHERE a > 20 AND a < 50",
       {},
       "",
       2,
       {"1|10|100|x", "2|20|200|y", "3|30|300|i", "4|40|400|i", "5|50|500|w"}},
      {"IndexedColumnMovesItsEntry",
       indexed,
       "UPDATE t SET a = a + 1 WHERE a >= 40",
       {},
       "",
       2,
       {"1|10|100|x", "2|20|200|y", "3|30|300|z", "4|41|400|NULL", "5|51|500|w"}},
      {"CollatedIndexEquality",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT COLLATE NOCASE)",
        "CREATE INDEX ci ON t (c)", kFive},
       "UPDATE t SET a = 0 WHERE c = 'X'",
       {},
       "",
       1,
       with_first("1|0|100|x")},
      {"SubqueriesRunOnce",
       indexed,
       "UPDATE t SET a = (SELECT max(a) FROM t) WHERE id IN (SELECT id FROM t WHERE b = 100)",
       {},
       "",
       1,
       with_first("1|50|100|x")},
      {"CorrelatedSubqueryPerCandidate",
       indexed,
       "UPDATE t SET a = 1 WHERE EXISTS (SELECT 1 FROM t AS u WHERE u.id = t.id + 1)",
       {},
       "",
       4,
       {"1|1|100|x", "2|1|200|y", "3|1|300|z", "4|1|400|NULL", "5|50|500|w"}},
      {"OverflowFailsWithNoRowChanged",
       indexed,
       "UPDATE t SET a = 9223372036854775807 + a WHERE id >= 1",
       {},
       "integer overflow",
       0,
       kFiveRows},
  };
}

// The suite prefix keeps equal case names apart: UnknownTable and SubqueriesRunOnce occur both
// here and under Delete, but a name may occur only once within one suite.
INSTANTIATE_TEST_SUITE_P(Update, MutationTest, ::testing::ValuesIn(update_cases()),
                         write_case_name);

// Both bounds are inclusive, so ids_from(1, 10) gives ten rows, and low above high gives none. The
// three NULLs stand for a, b and c, which thirty_ids leaves unset.
std::vector<std::string> ids_from(int low, int high) {
  std::vector<std::string> rows;
  for (int id = low; id <= high; ++id) rows.push_back(fmt::format("{}|NULL|NULL|NULL", id));
  return rows;
}

// Builds one multi-row INSERT: the first row is written into the string, so each later one can
// start with a comma. Only id is set, which gives the index on (a, b) thirty entries whose columns
// are all NULL and which differ only by row.
std::string thirty_ids() {
  std::string sql = "INSERT INTO t (id) VALUES (1)";
  for (int id = 2; id <= 30; ++id) sql += fmt::format(", ({})", id);
  return sql;
}

// Thirty rows are enough for ranges with survivors on both sides, and the smaller tables cover
// filters on other columns.
std::vector<MutationCase> delete_cases() {
  std::vector<std::string> thirty = {kPlain, kPair, thirty_ids()};
  // What is left once ids 11 to 20 are gone: 1 to 10 followed by 21 to 30, in key order. The lower
  // bound 10 is excluded and the upper bound 20 included, so exactly ten rows go.
  std::vector<std::string> kept = ids_from(1, 10);
  std::vector<std::string> upper = ids_from(21, 30);
  kept.insert(kept.end(), upper.begin(), upper.end());
  // With id >= 5 AND id > 7 the stricter bound must win: ids 8 to 30 go, which is 23 rows. A
  // statement that names only $2 still needs two parameters. In UniqueIndexEntriesWithNull, two
  // rows share (1, NULL) under a UNIQUE index without colliding, and the DELETE has to remove the
  // entry of each. The last case removes id 1 through the first IN and id 3 through a = 30.
  return {
      {"HalfOpenKeyRange", thirty, "DELETE FROM t WHERE id > 10 AND id <= 20", {}, "", 10, kept},
      {"TwoLowerBounds",
       thirty,
       "DELETE FROM t WHERE id >= 5 AND id > 7",
       {},
       "",
       23,
       ids_from(1, 7)},
      {"MissingParameterRemovesNothing",
       thirty,
       "DELETE FROM t WHERE id = $2",
       {Value::integer(1)},
       "parameter count mismatch: expected 2, got 1",
       0,
       ids_from(1, 30)},
      {"KeyLookup",
       thirty,
       "DELETE FROM t WHERE id = $1",
       {Value::integer(30)},
       "",
       1,
       ids_from(1, 29)},
      {"AbsentKey", thirty, "DELETE FROM t WHERE id = 99", {}, "", 0, ids_from(1, 30)},
      {"NoWhereEmptiesTable",
       {kPlain, kPair, "CREATE INDEX c ON t (c)", kFive},
       "DELETE FROM t",
       {},
       "",
       5,
       {}},
      {"FilterOnIndexedColumn",
       {kPlain, kPair, kFive},
       "DELETE FROM t WHERE a >= 30",
       {},
       "",
       3,
       {"1|10|100|x", "2|20|200|y"}},
      {"UniqueIndexEntriesWithNull",
       {kPlain, "CREATE UNIQUE INDEX u ON t (a, b)",
        "INSERT INTO t VALUES (1, 1, NULL, 'x'), (2, 1, NULL, 'y'), (3, 2, NULL, 'z')"},
       "DELETE FROM t WHERE a = 1",
       {},
       "",
       2,
       {"3|2|NULL|z"}},
      {"UnknownTable", {kPlain}, "DELETE FROM Nowhere", {}, "table 'Nowhere' not found", 0, {}},
      {"SubqueriesRunOnce",
       {kPlain, kFive},
       "DELETE FROM t WHERE id IN (SELECT 1) OR a IN (SELECT a FROM t WHERE id = 3)",
       {},
       "",
       2,
       {"2|20|200|y", "4|40|400|NULL", "5|50|500|w"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Delete, MutationTest, ::testing::ValuesIn(delete_cases()),
                         write_case_name);

// Generated columns and constraints of the new row version.
const char* kComputed =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, v INTEGER CHECK (v > 0), "
    "nn INTEGER NOT NULL, d INTEGER GENERATED ALWAYS AS (n * 2) STORED)";
// Column d is left out of the list because it is generated; with n = 1 the stored row reads
// 1|1|1|1|2.
const char* kComputedRow = "INSERT INTO t (id, n, v, nn) VALUES (1, 1, 1, 1)";

// None of these statements has a WHERE, so each one applies to the single seeded row, and a
// refused one must leave 1|1|1|1|2.
std::vector<MutationCase> row_rule_cases() {
  std::vector<std::string> seeded = {kComputed, kComputedRow};
  // The generated column follows the new n, not the old one: n = 5 stores d = 10, and nn = 7, n =
  // 6 stores d = 12. A CHECK fails only when it is false: v = 0 makes v > 0 false, while v = NULL
  // makes it NULL and passes. SET D is refused under the column's own spelling, d.
  return {
      {"StoredColumnRecomputed", seeded, "UPDATE t SET n = 5", {}, "", 1, {"1|5|1|1|10"}},
      {"StoredColumnWithSeveralSets",
       seeded,
       "UPDATE t SET nn = 7, n = 6",
       {},
       "",
       1,
       {"1|6|1|7|12"}},
      {"GeneratedTarget",
       seeded,
       "UPDATE t SET D = 1",
       {},
       "cannot update generated column 'd'",
       0,
       {"1|1|1|1|2"}},
      {"CheckPassesOnNull", seeded, "UPDATE t SET v = NULL", {}, "", 1, {"1|1|NULL|1|2"}},
      {"CheckFails",
       seeded,
       "UPDATE t SET v = 0",
       {},
       "CHECK constraint failed: v",
       0,
       {"1|1|1|1|2"}},
      {"NotNullFails",
       seeded,
       "UPDATE t SET nn = NULL",
       {},
       "NOT NULL constraint failed: nn",
       0,
       {"1|1|1|1|2"}},
  };
}

INSTANTIATE_TEST_SUITE_P(RowRules, MutationTest, ::testing::ValuesIn(row_rule_cases()),
                         write_case_name);

TEST_F(InsertTest, DeleteWithoutWhereEmptiesTableAndIndexTrees) {
  // The values of c in kFive are distinct, with a single NULL, so the UNIQUE index accepts all
  // five rows.
  run_all({kPlain, kPair, "CREATE UNIQUE INDEX cu ON t (c)", kFive});
  EXPECT_EQ(run("DELETE FROM t"), 5u);
  EXPECT_TRUE(rows("t").empty());
  // The index trees are counted directly, because an empty table alone would not show entries left
  // behind in them.
  EXPECT_EQ(index_entry_count("t", "ab"), 0u);
  EXPECT_EQ(index_entry_count("t", "cu"), 0u);
  // A table that is already empty is no error; the statement reports zero rows.
  EXPECT_EQ(run("DELETE FROM t"), 0u);
  // The emptied trees take new rows again.
  run(kFive);
  // The same keys and the same c values come back, so a leftover entry would show up as a
  // collision on cu or as a mismatch here.
  expect_indexes_consistent("t");
  EXPECT_EQ(index_entry_count("t", "ab"), 5u);
}

TEST_F(InsertTest, UpdateSeesRowsOfItsTransactionButNotItsOwnChanges) {
  // The rows are still uncommitted when the UPDATE runs, so it can find them only through its own
  // transaction.
  run_all({kPlain, "BEGIN", "INSERT INTO t VALUES (1, 1, 0, 'x'), (2, 2, 0, 'y')"});
  // Every target is collected before the first change, so a moved key is not met again.
  EXPECT_EQ(run("UPDATE t SET id = id + 10"), 2u);
  run("COMMIT");
  // Each key moves exactly once, 1 to 11 and 2 to 12. A row met again after its move would stand
  // at 21 or higher.
  EXPECT_EQ(row_texts("t"), (std::vector<std::string>{"11|1|0|x", "12|2|0|y"}));
}

// A table with an ANN index takes rows; the ANN tree keeps no entry per row, and an
// UPDATE or DELETE drops the table's persisted segments before its first change.
TEST_F(InsertTest, AnnIndexedTableTakesChangesAndLosesItsSegments) {
  // Column e stays NULL in every row and the UPDATE below sets only n, so the segments must go
  // even when the indexed vector is untouched.
  run_all({"CREATE TABLE t (id INTEGER PRIMARY KEY, e VECTOR(2), n INTEGER)",
           "CREATE INDEX e_ann ON t USING ann (e)",
           "INSERT INTO t (id, n) VALUES (1, 1), (2, 2), (3, 3)"});
  // Opens a new snapshot on each call and therefore sees what the last statement committed. The
  // result tells a missing segment table (no value) from one that exists but is empty (0).
  auto segment_rows = [&]() -> std::optional<std::uint64_t> {
    txn::ReadTxn snapshot = db->begin_read();
    std::uint64_t count = 0;
    auto walked =
        txn::snapshot_for_each(snapshot, "__annseg_t",
                               [&](std::span<const std::uint8_t>,
                                   std::span<const std::uint8_t>) -> txn::VisitorAnswer<void> {
                                 ++count;
                                 return {};
                               });
    if (!walked) return std::nullopt;
    return count;
  };
  auto seed_segments = [&] {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    (void)txn::create_table(*txn, "__annseg_t");
    std::vector<std::uint8_t> key = {1};
    ASSERT_TRUE(txn::table_insert(*txn, "__annseg_t", key, key, true).has_value());
    // The commit takes the transaction by move, so txn must not be used after it. Without the
    // commit, the snapshot in segment_rows would not see the entry.
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  };
  EXPECT_EQ(index_entry_count("t", "e_ann"), 0u);
  seed_segments();
  // Proves that the planted entry is visible; otherwise the check after the UPDATE could pass
  // without anything having been dropped.
  EXPECT_EQ(segment_rows(), 1u);
  EXPECT_EQ(run("UPDATE t SET n = n + 10 WHERE id = 2"), 1u);
  EXPECT_FALSE(segment_rows().has_value());
  // The UPDATE dropped the segment table, so it is planted again to give the DELETE something of
  // its own to drop.
  seed_segments();
  EXPECT_EQ(run("DELETE FROM t WHERE id = 3"), 1u);
  EXPECT_FALSE(segment_rows().has_value());
  EXPECT_EQ(row_texts("t").size(), 2u);
  EXPECT_EQ(index_entry_count("t", "e_ann"), 0u);
}

}  // namespace
}  // namespace keldorn::sql::testing

// The copy of one table into another of the same layout: which INSERTs it takes (every
// other goes the ordinary way, whose answers the SQL scripts compare), what it leaves
// in the catalog's written-tables record, and how it fails: on the transaction's marks
// and a set cancellation flag before reading, on the read budget, and on a key already
// in the target, with the batches written before that left in the transaction.
#include "keldorn-sql/executor/write/insert_copy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/executor/tests/write_failure_fixture.h"
#include "keldorn-sql/executor/write/insert_copy_tables.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql::testing {
namespace {

// Two groups of tests drive the copy at different depths. CopyChoice creates tables, parses one
// statement and asks insert_copy_tables whether it accepts it, without running it, so those tables
// need no rows. CopyPath fills real tables and either runs the INSERT on the connection or calls
// copy_table_rows on a write transaction it opened itself. In the second way the outcome is read
// by scanning the target through that same transaction, since nothing is committed.
constexpr const char* kSource = "CREATE TABLE a (id INTEGER PRIMARY KEY, n INTEGER, t TEXT)";
constexpr const char* kTarget = "CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT)";

// A case that names its own schema gets only that schema besides the source, so one that needs the
// plain target plus an index, view or trigger lists kTarget first itself.
struct ChoiceCase {
  const char* name;
  std::vector<const char*> schema;  // after the source; kTarget when empty
  const char* sql;
  bool copies;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChoiceCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyChoice : public InsertTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CopyChoice, OnlyAPlainCopyOfOneLayoutTakesIt) {
  // The source comes first in every case because later statements may refer to it, as the view
  // over a and the foreign key to a (id) do.
  run(kSource);
  if (GetParam().schema.empty()) run(kTarget);
  for (const char* sql : GetParam().schema) run(sql);
  auto parsed = parse_statement(GetParam().sql, false);
  ASSERT_TRUE(parsed.has_value());
  // The pointer leads into the parsed statement, so parsed has to outlive its use below.
  const auto* insert = parsed->get_if<InsertStmt>();
  ASSERT_NE(insert, nullptr);
  // Both answers are checked with one comparison: a refusal where a copy is expected fails the
  // test just as a wrongly accepted statement does.
  EXPECT_EQ(insert_copy_tables(conn->catalog(), *insert, nullptr).has_value(), GetParam().copies);
}

// The accepted cases come first, then refusals for the statement's shape, then mostly refusals for
// the target's definition. NOT NULL works one way: a NOT NULL source column may feed a nullable
// target, not the reverse. Some refusals look harmless: ColumnsOutOfOrder pairs every name
// correctly, MoreColumns supplies four values for four columns, and DroppedSlot ends with the same
// three visible columns as the source. They guard against a check that compares only names or
// counts.
INSTANTIATE_TEST_SUITE_P(
    Statements, CopyChoice,
    ::testing::Values(
        ChoiceCase{"SelectStar", {}, "INSERT INTO b SELECT * FROM a", true},
        ChoiceCase{"NamesInAnyLetterCase", {}, "INSERT INTO B (ID, N, t) SELECT * FROM A", true},
        ChoiceCase{"EachColumnInOrder", {}, "INSERT INTO b SELECT id, N, a.t FROM a", true},
        ChoiceCase{
            "ColumnsUnderTheAlias", {}, "INSERT INTO b SELECT x.id, x.n, x.t FROM a x", true},
        ChoiceCase{
            "ItemAliasesIgnored", {}, "INSERT INTO b SELECT id AS k, n, t AS u FROM a", true},
        ChoiceCase{"NotNullFromNullable",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, t TEXT)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"NotNullSourceIntoNullable",
                   {"CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, t TEXT)", kTarget},
                   "INSERT INTO b SELECT * FROM c",
                   true},
        ChoiceCase{
            "ColumnsOutOfOrder", {}, "INSERT INTO b (id, t, n) SELECT id, t, n FROM a", false},
        ChoiceCase{"SomeColumns", {}, "INSERT INTO b (id, n) SELECT id, n FROM a", false},
        ChoiceCase{"AnExpression", {}, "INSERT INTO b SELECT id + 0, n, t FROM a", false},
        ChoiceCase{"Where", {}, "INSERT INTO b SELECT * FROM a WHERE id > 1", false},
        ChoiceCase{"OrderAndLimit", {}, "INSERT INTO b SELECT * FROM a ORDER BY id LIMIT 2", false},
        ChoiceCase{"Distinct", {}, "INSERT INTO b SELECT DISTINCT * FROM a", false},
        ChoiceCase{"Join",
                   {},
                   "INSERT INTO b SELECT a.id, a.n, a.t FROM a JOIN a z ON a.id = z.id",
                   false},
        ChoiceCase{"Grouped", {}, "INSERT INTO b SELECT id, n, t FROM a GROUP BY id, n, t", false},
        ChoiceCase{"Union", {}, "INSERT INTO b SELECT * FROM a UNION SELECT * FROM a", false},
        ChoiceCase{"With", {}, "INSERT INTO b WITH w AS (SELECT * FROM a) SELECT * FROM a", false},
        ChoiceCase{"OnConflict", {}, "INSERT INTO b SELECT * FROM a ON CONFLICT DO NOTHING", false},
        ChoiceCase{"Returning", {}, "INSERT INTO b SELECT * FROM a RETURNING id", false},
        ChoiceCase{"Values", {}, "INSERT INTO b VALUES (1, 2, 'x')", false},
        ChoiceCase{"SelfCopy", {}, "INSERT INTO a SELECT * FROM a", false},
        ChoiceCase{"FromAView",
                   {kTarget, "CREATE VIEW v AS SELECT * FROM a"},
                   "INSERT INTO b SELECT * FROM v",
                   false},
        ChoiceCase{"TargetIndex",
                   {kTarget, "CREATE INDEX bn ON b (n)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"TargetTableCheck",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT, CHECK (n > 0))"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"TargetColumnCheck",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER CHECK (n > 0), t TEXT)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"TargetForeignKey",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER REFERENCES a (id), t TEXT)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{
            "TargetTrigger",
            {kTarget, "CREATE TRIGGER tr AFTER DELETE ON b FOR EACH ROW BEGIN SELECT 1; END"},
            "INSERT INTO b SELECT * FROM a",
            false},
        ChoiceCase{"OtherType",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n REAL, t TEXT)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"OtherCollation",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT COLLATE NOCASE)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"TargetDefault",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 1, t TEXT)"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"TargetStrict",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT) STRICT"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"OtherKey",
                   {"CREATE TABLE b (id INTEGER, n INTEGER, t TEXT, PRIMARY KEY (id, n))"},
                   "INSERT INTO b SELECT * FROM a",
                   false},
        ChoiceCase{"MoreColumns",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT, u TEXT)"},
                   "INSERT INTO b SELECT *, t FROM a",
                   false},
        ChoiceCase{"DroppedSlot",
                   {"CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, gone TEXT, t TEXT)",
                    "ALTER TABLE b DROP COLUMN gone"},
                   "INSERT INTO b SELECT * FROM a",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

class CopyPath : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    // Both tables start empty, so each test decides itself what the source holds and whether the
    // target already has a row.
    run_all({kSource, kTarget});
  }
  // Rows 1 ... count of the source, with n = id.
  void fill_source(int count) {
    // The recursive part adds a row while i is below count, so a count of 3 gives 1, 2, 3. The
    // first SELECT has no condition, so a count of 0 would still insert row 1.
    run(fmt::format(
        "INSERT INTO a WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < "
        "{}) SELECT i, i, 'r' FROM c",
        count));
  }
  // The order matters: the source goes first and the target second. The tables are looked up at
  // each call and not kept in the fixture.
  CopyTables tables() const {
    return CopyTables{get_table(conn->catalog(), "a"), get_table(conn->catalog(), "b")};
  }
  bool marked(std::string_view table) {
    // No set at all counts as not marked, so the pointer is tested before the lookup.
    auto set = conn->catalog().ann_marked_tables.shared();
    return set && (*set)->contains(std::string(table));
  }
  bool has_floor(std::string_view table) {
    // As in marked, a missing map means that no count is recorded for the table.
    auto floors = conn->catalog().ann_write_counts.shared();
    return floors && (*floors)->contains(std::string(table));
  }
  // Counts what this transaction sees, its own uncommitted writes included. A failed scan is
  // reported as a test failure, but the count reached so far is still returned.
  std::uint64_t entries_in(txn::WriteTxn& txn, std::string_view table) {
    std::uint64_t count = 0;
    auto counted =
        txn::table_scan_from(txn, table, {},
                             [&](std::span<const std::uint8_t>,
                                 std::span<const std::uint8_t>) -> txn::VisitorAnswer<bool> {
                               ++count;
                               // The answer true lets the scan go on to the next entry.
                               return true;
                             });
    EXPECT_TRUE(counted.has_value());
    return count;
  }
};

TEST_F(CopyPath, ACopyThatWroteRowsMarksTheTargetRewritten) {
  run("BEGIN");
  EXPECT_EQ(run("INSERT INTO b SELECT * FROM a"), 0u);
  EXPECT_FALSE(marked("b")) << "an empty copy leaves the record alone";
  EXPECT_FALSE(has_floor("b"));
  // The keys are given out of order, 7 before 5, and the source now has rows, so the same
  // statement that copied nothing before copies two.
  run("INSERT INTO a VALUES (7, 1, 'x'), (5, 2, 'y')");
  EXPECT_EQ(run("INSERT INTO b SELECT * FROM a"), 2u);
  EXPECT_TRUE(marked("b"));
  // The copy marks the table as a whole and records no write count for it.
  EXPECT_FALSE(has_floor("b"));
  run("ROLLBACK");
}

TEST_F(CopyPath, TheTransactionsMarksAndTheFlagComeFirst) {
  // The source needs rows here: with an empty one, a copy that ignored the marks would also leave
  // b empty and the last check would prove nothing.
  fill_source(10);
  struct Case {
    const char* name;
    // A plain function pointer is enough, since raise_cancel is a function and the other case's
    // lambda captures nothing.
    void (*spoil)(txn::WriteTxn&);
    const char* error;
  };
  const Case cases[] = {
      {"Cancelled", raise_cancel, "storage error: the operation was cancelled"},
      {"Failed", [](txn::WriteTxn& txn) { txn.state = txn::kTxnFailed; },
       "storage error: write transaction cannot be committed because an earlier mutation "
       "failed; roll it back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    c.spoil(*txn);
    auto copied = copy_table_rows(*txn, conn->catalog(), tables());
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().message(), c.error);
    // Both marks are cleared whichever case ran, so that neither can stop the counting scan, which
    // uses the same transaction.
    txn->state = txn::kTxnLive;
    txn->cancel.reset();
    EXPECT_EQ(entries_in(*txn, "b"), 0u);
  }
}

TEST_F(CopyPath, TheReadBudgetIsCharged) {
  fill_source(10);
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  // The budget is set on the transaction before the copy starts, and the ten source rows are
  // enough to exceed it.
  txn->read_budget = txn::new_read_budget(1024, 40);
  auto copied = copy_table_rows(*txn, conn->catalog(), tables());
  ASSERT_FALSE(copied.has_value());
  EXPECT_NE(copied.error().message().find("read materialization budget exceeded"),
            std::string::npos)
      << copied.error().message();
}

TEST_F(CopyPath, EarlierBatchesStayWrittenWhenAKeyIsPresent) {
  fill_source(6000);
  // This row is written before the transaction begins, so the copy meets it as a key that is
  // already there. Its n of -1 differs from the source's 5000, but the key alone decides.
  run("INSERT INTO b VALUES (5000, -1, 'there')");
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  auto copied = copy_table_rows(*txn, conn->catalog(), tables());
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().message(), "duplicate primary key");
  // The failed copy does not take back its own writes; a caller that wants them gone has to roll
  // the transaction back.
  EXPECT_EQ(entries_in(*txn, "b"), 5000u) << "rows 1 to 4999 and the one there before";
}

TEST_F(CopyPath, CopiesAcrossFullBatches) {
  // The counts lie just below, on and just above 4096, and 10000 is twice 4096 plus 1808. A last
  // batch that is nearly full, exactly full, a single row or partly filled is thus covered.
  for (int count : {4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(count);
    // fill_source starts at id 1 on each pass, so rows left from the pass before would make it
    // fail on a duplicate key.
    run("DELETE FROM a");
    run("DELETE FROM b");
    fill_source(count);
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    auto copied = copy_table_rows(*txn, conn->catalog(), tables());
    ASSERT_TRUE(copied.has_value()) << copied.error().message();
    // The returned count and the scanned count are checked separately, so a wrong counter cannot
    // hide a lost row.
    EXPECT_EQ(*copied, static_cast<std::uint64_t>(count));
    EXPECT_EQ(entries_in(*txn, "b"), static_cast<std::uint64_t>(count));
  }
}

}  // namespace
}  // namespace keldorn::sql::testing

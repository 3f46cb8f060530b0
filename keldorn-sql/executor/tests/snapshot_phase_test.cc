// CREATE INDEX and REFRESH MATERIALIZED VIEW CONCURRENTLY outside a transaction read
// on a snapshot and then write in a transaction of their own. A second connection
// writes in the window between the two, through the connection's between-phases
// hook: the index must be true of the table as committed when it is recorded (its
// entries gathered again after a commit), and the refresh must fail when the view's
// definition or storage schema changed, or else apply the rows its snapshot gave.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "keldorn-sql/executor/ddl/create_index.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {

// Holds two connections to one database. `conn` runs the statement under test, while `other`
// commits changes, or keeps a transaction open, around it and inside its window.
class SnapshotPhaseTest : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    auto opened = Connection::open(*db, insert_test_handlers());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    other = std::move(*opened);
  }
  void TearDown() override {
    // Opened on *db, so it is released before the base fixture tears down its own state.
    other.reset();
    InsertTest::TearDown();
  }

  // Each call uses the same connection, so a BEGIN run before the statement under test stays open
  // until a COMMIT in the window. A failing statement is reported and the remaining ones still
  // run.
  void run_other(const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
      auto result = other->execute(sql, {});
      EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    }
  }

  // Runs `sql` on the first connection with `window` run on the second between its
  // two phases; the failure message, "" on success.
  std::string run_with_window(const std::string& sql, const std::vector<std::string>& window) {
    int calls = 0;
    conn->set_between_phases_hook([&] {
      ++calls;
      // The first connection must be between transactions here, or the window's writes would not
      // fall between two separate phases.
      EXPECT_FALSE(conn->in_transaction());
      run_other(window);
    });
    std::string error = error_of(sql);
    // The hook refers to `calls` and `window` by reference, so it must not stay installed once
    // this function returns.
    conn->set_between_phases_hook(nullptr);
    // Exactly one call proves that the window opened. Without this check a statement that skipped
    // the hook could still match the expected error text.
    EXPECT_EQ(calls, 1) << sql;
    return error;
  }

  // Takes the connection as an argument so that a test can compare what both of them see. A failed
  // statement and a result without rows both give an empty list.
  std::vector<std::string> query_texts(Connection& c, std::string_view sql) {
    auto result = c.execute(sql, {});
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    std::vector<std::string> out;
    if (!result) return out;
    if (const auto* rows = std::get_if<QueryResult>(&result->node)) {
      for (const Row& row : rows->rows) out.push_back(render_row(row));
    }
    return out;
  }

  // Empty for a table without indexes and also for a table that no longer exists, which lets one
  // check serve a dropped column and a dropped table.
  std::vector<std::string> index_names(std::string_view table) {
    std::vector<std::string> names;
    if (const TableSchema* schema = get_table_ci(conn->catalog(), table)) {
      for (const IndexDef& index : schema->indexes) names.push_back(index.name);
    }
    return names;
  }

  std::unique_ptr<Connection> other;
};

// The second connection's statements: some before the first's statement starts (an
// open transaction holds the writer across the snapshot phase), the rest in the window.
struct IndexWindowCase {
  std::string name;
  // Run on the first connection, with `window` executed between its phases.
  std::string sql;
  std::vector<std::string> before;
  std::vector<std::string> window;
  std::string error;  // "" when the index is built
  std::string index;  // the index that exists afterwards, "" for none
  // Expected entry count of `index`; not looked at when `index` is empty.
  std::size_t entries = 0;
};

void PrintTo(const IndexWindowCase& c, std::ostream* os) {
  *os << c.name;
}

// Batches of a few entries, so that the snapshot gathers only the first of many and
// the write transaction goes on from where it stopped.
constexpr IndexBuildSettings kSmallBatches{nullptr, PopulateOptions{256}};

// The write phase: `gathered` carries what the snapshot phase collected, and execute_create_index
// takes it from there.
ExecResult create_in_small_batches(WriteTxn& txn, Connection& c, const CreateIndexStmt& create,
                                   SnapshotIndexEntries* gathered) {
  return execute_create_index(txn, c.catalog(), create, kSmallBatches, gathered);
}

// The snapshot phase, run with the same settings as the write phase above.
SqlResult<SnapshotIndexEntries> gather_in_small_batches(ReadTxn& snapshot, Connection& c,
                                                        const CreateIndexStmt& create) {
  return gather_index_on_snapshot(snapshot, c.catalog(), create, kSmallBatches);
}

// Replaces both phases together, so that neither falls back to the batch settings of
// insert_test_handlers.
const StatementHandlers& small_batch_handlers() {
  static const StatementHandlers handlers = [] {
    StatementHandlers copy = insert_test_handlers();
    copy.create_index = create_in_small_batches;
    copy.gather_index_entries = gather_in_small_batches;
    return copy;
  }();
  return handlers;
}

// The bool of the parameter selects the small-batch handlers, so every case runs once with each
// set of handlers.
class IndexBuildWindow : public SnapshotPhaseTest,
                         public ::testing::WithParamInterface<std::tuple<IndexWindowCase, bool>> {
 protected:
  void SetUp() override {
    SnapshotPhaseTest::SetUp();
    // The first connection is replaced before any statement or hook touches it. The second keeps
    // the ordinary handlers, so indexes it creates in the window are not built in small batches.
    if (std::get<1>(GetParam())) {
      auto opened = Connection::open(*db, small_batch_handlers());
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      conn = std::move(*opened);
    }
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)");
    std::string rows = "INSERT INTO t VALUES (0, 0, 'r0 word')";
    // Gives 200 rows with ids 0 to 199. Each value of a from 0 to 9 occurs 20 times, while b
    // differs in every row, so a unique index on b holds until a case adds a duplicate.
    for (int i = 1; i < 200; ++i) rows += fmt::format(", ({}, {}, 'r{} word')", i, i % 10, i);
    run(rows);
  }
};

TEST_P(IndexBuildWindow, RecordsAnIndexTrueOfTheCommittedTable) {
  const IndexWindowCase& c = std::get<0>(GetParam());
  run_other(c.before);
  EXPECT_EQ(run_with_window(c.sql, c.window), c.error);
  // Nothing more can be checked without an index, and in the case that drops the table there is no
  // `t` left to inspect.
  if (c.index.empty()) {
    EXPECT_TRUE(index_names("t").empty());
    return;
  }
  EXPECT_EQ(index_names("t"), std::vector<std::string>{c.index});
  EXPECT_EQ(index_entry_count("t", c.index), c.entries);
  // The count alone can be right while an entry is wrong: an update that changes an indexed value
  // leaves the number of entries as it was.
  expect_indexes_consistent("t");
}

// Counts follow from the 200 seeded rows. Deleting ids 0 to 49 leaves 150. For `a > 5`, the values
// 6 to 9 give 4 * 20 = 80 entries, and row 1 moving from a = 1 to a = 9 makes 81. Two terms per
// row give 400 postings, and 'fresh words' adds two more. 'r5 word' repeats the b of row 5, so the
// unique index fails. Where another t_a was created in the window, the 200 entries belong to that
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexBuildWindow,
    ::testing::Combine(
        ::testing::Values(
            IndexWindowCase{
                "NoWriteInBetween", "CREATE INDEX t_a ON t (a)", {}, {}, "", "t_a", 200},
            IndexWindowCase{"RowInsertedInBetween",
                            "CREATE INDEX CONCURRENTLY t_a ON t (a)",
                            {},
                            {"INSERT INTO t VALUES (1000, 3, 'new')"},
                            "",
                            "t_a",
                            201},
            IndexWindowCase{"RowsDeletedInBetween",
                            "CREATE INDEX t_a ON t (a)",
                            {},
                            {"DELETE FROM t WHERE id < 50"},
                            "",
                            "t_a",
                            150},
            IndexWindowCase{"RowUpdatedInBetween",
                            "CREATE INDEX t_ab ON t (a, b) WHERE a > 5",
                            {},
                            {"UPDATE t SET a = 9, b = 'moved' WHERE id = 1"},
                            "",
                            "t_ab",
                            81},
            // One posting per distinct term of a row: "r{i}" and "word".
            IndexWindowCase{"FullTextNoWriteInBetween",
                            "CREATE INDEX t_f ON t USING fts (b)",
                            {},
                            {},
                            "",
                            "t_f",
                            400},
            IndexWindowCase{"FullTextRowInsertedInBetween",
                            "CREATE INDEX t_f ON t USING fts (b)",
                            {},
                            {"INSERT INTO t VALUES (1000, 3, 'fresh words')"},
                            "",
                            "t_f",
                            402},
            IndexWindowCase{"DuplicateCommittedInBetween",
                            "CREATE UNIQUE INDEX t_b ON t (b)",
                            {},
                            {"INSERT INTO t VALUES (1000, 1, 'r5 word')"},
                            "unique constraint violated on index 't_b'",
                            "",
                            0},
            IndexWindowCase{"WriterHeldAcrossTheSnapshot",
                            "CREATE INDEX CONCURRENTLY t_a ON t (a)",
                            {"BEGIN", "INSERT INTO t VALUES (1000, 3, 'held')"},
                            {"COMMIT"},
                            "",
                            "t_a",
                            201},
            IndexWindowCase{"SameNameCreatedInBetween",
                            "CREATE INDEX t_a ON t (a)",
                            {},
                            {"CREATE INDEX t_a ON t (b)"},
                            "index 't_a' already exists",
                            "t_a",
                            200},
            IndexWindowCase{"SameNameCreatedInBetweenIfNotExists",
                            "CREATE INDEX IF NOT EXISTS t_a ON t (a)",
                            {},
                            {"CREATE INDEX t_a ON t (b)"},
                            "",
                            "t_a",
                            200},
            IndexWindowCase{"ColumnDroppedInBetween",
                            "CREATE INDEX t_a ON t (a)",
                            {},
                            {"ALTER TABLE t DROP COLUMN a"},
                            "column 'a' not found",
                            "",
                            0},
            IndexWindowCase{"TableDroppedInBetween",
                            "CREATE INDEX t_a ON t (a)",
                            {},
                            {"DROP TABLE t"},
                            "table 't' not found",
                            "",
                            0}),
        ::testing::Bool()),
    [](const auto& info) {
      // Combine yields each case twice, and test names within a suite must be unique, so the
      // small-batch run gets a suffix.
      return std::get<0>(info.param).name + (std::get<1>(info.param) ? "InSmallBatches" : "");
    });

// Within an open transaction both statements have to work on that transaction's own state,
// including rows it has not committed yet.
TEST_F(SnapshotPhaseTest, InsideATransactionThereIsNoWindow) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)");
  run("INSERT INTO t VALUES (1, 1), (2, 2)");
  run("CREATE MATERIALIZED VIEW m AS SELECT a, id FROM t");
  run("CREATE UNIQUE INDEX m_a ON m (a)");
  int calls = 0;
  conn->set_between_phases_hook([&] { ++calls; });
  run("BEGIN");
  // Uncommitted when the index is built and the view refreshed, so the third index entry and the
  // row 3|3 below show that both read the transaction's writes.
  run("INSERT INTO t VALUES (3, 3)");
  run("CREATE INDEX CONCURRENTLY t_a ON t (a)");
  run("REFRESH MATERIALIZED VIEW CONCURRENTLY m");
  run("COMMIT");
  conn->set_between_phases_hook(nullptr);
  // Zero calls for the two statements together: neither of them split into phases.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(index_entry_count("t", "t_a"), 3u);
  EXPECT_EQ(row_texts("m"), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
}

// A refresh whose snapshot saw each group's v summed at 1 per row (after the update
// before it), with the second connection's statements in the window.
struct RefreshWindowCase {
  std::string name;
  std::vector<std::string> before;
  std::vector<std::string> window;
  std::string error;                // "" when the refresh applies
  // Empty when the view itself is expected to be gone.
  std::vector<std::string> stored;  // the view's rows afterwards
};

void PrintTo(const RefreshWindowCase& c, std::ostream* os) {
  *os << c.name;
}

// Shared by SetUp and the case that drops and recreates the view, so the new view has the very
// same text and still counts as changed.
constexpr const char* kMatviewBody =
    "CREATE MATERIALIZED VIEW m AS SELECT g, SUM(v) AS s FROM base GROUP BY g";
// The sums as stored when the view was created, with v = 0 in each row. Finding them afterwards
// means that the refresh changed nothing.
const std::vector<std::string> kStale{"0|0", "1|0", "2|0"};
// Ten rows per group at v = 1, which is what the refresh's snapshot sees.
const std::vector<std::string> kFresh{"0|10", "1|10", "2|10"};
// Ten rows per group at v = 2, which only a view built after the second connection's update can
// hold.
const std::vector<std::string> kLater{"0|20", "1|20", "2|20"};
constexpr const char* kChanged =
    "invalid value: materialized view definition changed during concurrent refresh";

// Prepares a view that is out of date, so that the stored sums tell whether a refresh applied and
// which state of `base` it read.
class RefreshWindow : public SnapshotPhaseTest,
                      public ::testing::WithParamInterface<RefreshWindowCase> {
 protected:
  void SetUp() override {
    SnapshotPhaseTest::SetUp();
    run("CREATE TABLE base (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)");
    std::string rows = "INSERT INTO base VALUES (0, 0, 0)";
    // Ids 0 to 29 with g = id % 3 make three groups of ten rows.
    for (int i = 1; i < 30; ++i) rows += fmt::format(", ({}, {}, 0)", i, i % 3);
    run(rows);
    run(kMatviewBody);
    run("CREATE UNIQUE INDEX m_g ON m (g)");
    // Must come after the view is created: the view keeps sums of 0 while the base table already
    // gives 10 per group.
    run("UPDATE base SET v = 1");
  }
};

// The stored rows are checked for failing cases too, since a failed refresh must leave the view as
// the window's statements left it.
TEST_P(RefreshWindow, AppliesItsSnapshotOrFailsWhole) {
  const RefreshWindowCase& c = GetParam();
  run_other(c.before);
  EXPECT_EQ(run_with_window("REFRESH MATERIALIZED VIEW CONCURRENTLY m", c.window), c.error);
  // With the view dropped, the SELECTs below would fail, so the test ends after making sure that
  // the case expects no rows.
  if (get_matview(conn->catalog(), "m") == nullptr) {
    EXPECT_TRUE(c.stored.empty());
    return;
  }
  EXPECT_EQ(query_texts(*conn, "SELECT g, s FROM m ORDER BY g"), c.stored);
  // Asked on the second connection as well, to show that the result is committed and not just
  // visible to the connection that ran the refresh.
  EXPECT_EQ(query_texts(*other, "SELECT g, s FROM m ORDER BY g"), c.stored);
  expect_indexes_consistent("m");
}

// A plain refresh in the window stores sums of 20, yet the outer refresh still succeeds and puts
// back its snapshot's 10, because only the rows changed. Creating or dropping an index on the view
// changes its storage schema and fails the refresh, leaving sums of 0. The recreated view was
// filled after the update to v = 2, so it keeps 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshWindow,
    ::testing::Values(
        RefreshWindowCase{"NoWriteInBetween", {}, {}, "", kFresh},
        // Rows committed after the snapshot are not in the result.
        RefreshWindowCase{"BaseRowsWrittenInBetween", {}, {"UPDATE base SET v = 2"}, "", kFresh},
        RefreshWindowCase{"WriterHeldAcrossTheSnapshot",
                          {"BEGIN", "UPDATE base SET v = 2"},
                          {"COMMIT"},
                          "",
                          kFresh},
        RefreshWindowCase{"RefreshedInBetween",
                          {},
                          {"UPDATE base SET v = 2", "REFRESH MATERIALIZED VIEW m"},
                          "",
                          kFresh},
        RefreshWindowCase{
            "IndexCreatedOnTheStorage", {}, {"CREATE INDEX m_s ON m (s)"}, kChanged, kStale},
        RefreshWindowCase{"UniqueIndexDropped", {}, {"DROP INDEX m_g"}, kChanged, kStale},
        RefreshWindowCase{"ViewDroppedAndCreatedAgain",
                          {},
                          {"DROP MATERIALIZED VIEW m", "UPDATE base SET v = 2", kMatviewBody,
                           "CREATE UNIQUE INDEX m_g ON m (g)"},
                          kChanged,
                          kLater},
        RefreshWindowCase{
            "ViewDropped", {}, {"DROP MATERIALIZED VIEW m"}, "table 'm' not found", {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing

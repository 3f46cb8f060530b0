// Joins of stored tables on a read snapshot: tables read whole in key order, joined
// left to right, the joined rows and layout handed to the grouping stage.
#include "keldorn-sql/executor/join/join_stored_tables.h"

#include <gtest/gtest.h>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/executor/tests/group_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::testing;

// Every joined row as it comes, named by the joined layout.
SqlResult<QueryResult> all_rows(std::vector<Row> rows, const SelectRowsContext& context) {
  QueryResult out;
  for (const ColumnSchema& c : context.input_columns) out.columns.push_back(c.name);
  out.rows = std::move(rows);
  return out;
}

class JoinStoredTablesTest : public DdlTest {
 protected:
  void SetUp() override {
    DdlTest::SetUp();
    run("CREATE TABLE s (id INTEGER PRIMARY KEY, name TEXT, region_id INTEGER)");
    run("CREATE TABLE e (src_id INTEGER, dst_id INTEGER, w INTEGER, PRIMARY KEY (src_id, dst_id))");
    run("CREATE TABLE n (id INTEGER PRIMARY KEY, tag TEXT)");
    seed("s", {{I(1), T("one"), I(7)}, {I(2), T("two"), I(7)}, {I(3), T("three"), I(8)}});
    seed("e", {{I(1), I(2), I(10)}, {I(1), I(3), I(11)}, {I(2), I(1), I(12)}, {I(9), I(1), I(13)}});
  }

  // Rows written straight into the table's tree, committed.
  void seed(std::string_view table_name, std::vector<Row> rows) {
    const TableSchema* table = get_table(conn->catalog(), table_name);
    ASSERT_NE(table, nullptr) << table_name;
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    for (const Row& row : rows) {
      Row key_values, cells;
      for (std::size_t p : table->key_columns) key_values.push_back(row[p]);
      for (std::size_t logical : table->physical_to_logical) cells.push_back(row[logical]);
      std::vector<std::uint8_t> key, value;
      encode_key_row(key_values, key);
      ASSERT_TRUE(encode_row(cells, value).has_value());
      auto stored = txn::table_insert(*txn, table->name, key, value, true);
      ASSERT_TRUE(stored.has_value()) << stored.error().message();
    }
    auto committed = txn::commit(std::move(*txn));
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  }

  // The outcome with partners read by primary key where the join allows it, without,
  // and by the size rule: all three must agree.
  std::string select(std::string_view sql, bool grouped = false) {
    ParsedSelect parsed = parse_select(sql);
    if (parsed.select == nullptr) return "unparsed";
    txn::ReadTxn snapshot = db->begin_read();
    TableReadContext from{&snapshot, nullptr, snapshot.cancel()};
    SelectRowsStage stage =
        grouped ? SelectRowsStage(evaluate_aggregates) : SelectRowsStage(all_rows);
    std::vector<std::string> outcomes;
    for (PointReads mode : {PointReads::Never, PointReads::Always, PointReads::Auto}) {
      auto sources = resolve_join_sources(conn->catalog(), *parsed.select);
      if (!sources) return "error: " + sources.error().message();
      auto joined = join_stored_tables(from, parsed.select->joins, *sources, mode);
      if (!joined) {
        outcomes.push_back("error: " + joined.error().message());
        continue;
      }
      SelectRowsContext context;
      context.input_columns = joined->columns;
      context.stmt = parsed.select;
      context.row_width = joined->columns.size();
      outcomes.push_back(outcome(stage(std::move(joined->rows), context)));
    }
    EXPECT_EQ(outcomes[1], outcomes[0]) << sql << " (point reads forced)";
    EXPECT_EQ(outcomes[2], outcomes[0]) << sql << " (point reads by size)";
    EXPECT_EQ(outcome(execute_join_select(from, conn->catalog(), *parsed.select, stage)),
              outcomes[0]);
    return outcomes[0];
  }
};

TEST_F(JoinStoredTablesTest, EdgeListingJoinsBothEnds) {
  EXPECT_EQ(select("SELECT * FROM e JOIN s src ON src.id = e.src_id JOIN s d ON d.id = e.dst_id"),
            "(1, 2, 10, 1, 'one', 7, 2, 'two', 7), (1, 3, 11, 1, 'one', 7, 3, 'three', 8), "
            "(2, 1, 12, 2, 'two', 7, 1, 'one', 7)");
}

TEST_F(JoinStoredTablesTest, LeftJoinPadsInKeyOrder) {
  EXPECT_EQ(select("SELECT * FROM s LEFT JOIN e ON e.src_id = s.id"),
            "(1, 'one', 7, 1, 2, 10), (1, 'one', 7, 1, 3, 11), (2, 'two', 7, 2, 1, 12), "
            "(3, 'three', 8, NULL, NULL, NULL)");
}

TEST_F(JoinStoredTablesTest, RightJoinAppendsUnmatched) {
  EXPECT_EQ(select("SELECT * FROM s RIGHT JOIN e ON e.src_id = s.id"),
            "(1, 'one', 7, 1, 2, 10), (1, 'one', 7, 1, 3, 11), (2, 'two', 7, 2, 1, 12), "
            "(NULL, NULL, NULL, 9, 1, 13)");
}

TEST_F(JoinStoredTablesTest, EmptyRightTable) {
  EXPECT_EQ(select("SELECT * FROM s LEFT JOIN n ON n.id = s.id"),
            "(1, 'one', 7, NULL, NULL), (2, 'two', 7, NULL, NULL), (3, 'three', 8, NULL, NULL)");
  EXPECT_EQ(select("SELECT * FROM s RIGHT JOIN n ON n.id = s.id"), "");
}

TEST_F(JoinStoredTablesTest, ResidualOnWithParameterlessFilter) {
  EXPECT_EQ(select("SELECT * FROM e JOIN s a ON a.id = e.src_id AND a.region_id = 7 "
                   "JOIN s b ON b.id = e.dst_id AND b.region_id = 8"),
            "(1, 3, 11, 1, 'one', 7, 3, 'three', 8)");
}

TEST_F(JoinStoredTablesTest, JoinThenGroupBy) {
  EXPECT_EQ(select("SELECT s.region_id, COUNT(*), SUM(e.w) FROM e JOIN s ON s.id = e.src_id "
                   "GROUP BY s.region_id",
                   true),
            "(7, 3, 33)");
}

TEST_F(JoinStoredTablesTest, PointReadRouteCases) {
  seed("n", {{I(1), T("x")}, {I(3), T("z")}});
  // n is the small left side probing s by its INTEGER key; NULL and missing keys pad.
  EXPECT_EQ(select("SELECT * FROM n JOIN s ON s.id = n.id"),
            "(1, 'x', 1, 'one', 7), (3, 'z', 3, 'three', 8)");
  EXPECT_EQ(select("SELECT * FROM e LEFT JOIN n ON n.id = e.dst_id"),
            "(1, 2, 10, NULL, NULL), (1, 3, 11, 3, 'z'), (2, 1, 12, 1, 'x'), (9, 1, 13, 1, 'x')");
  EXPECT_EQ(select("SELECT * FROM e LEFT JOIN s ON s.id = e.dst_id AND s.region_id = 7"),
            "(1, 2, 10, 2, 'two', 7), (1, 3, 11, NULL, NULL, NULL), (2, 1, 12, 1, 'one', 7), "
            "(9, 1, 13, 1, 'one', 7)");
  EXPECT_EQ(select("SELECT * FROM e JOIN s ON e.src_id = s.id AND e.w > 10"),
            "(1, 3, 11, 1, 'one', 7), (2, 1, 12, 2, 'two', 7)");
}

TEST_F(JoinStoredTablesTest, MissingTableNamedAsWritten) {
  EXPECT_EQ(select("SELECT * FROM s JOIN Nope ON Nope.id = s.id"), "error: table 'Nope' not found");
}

TEST_F(JoinStoredTablesTest, AmbiguousBareColumnInOn) {
  EXPECT_EQ(select("SELECT * FROM s JOIN n ON id = 1"), "");
  EXPECT_EQ(select("SELECT * FROM s JOIN e ON id = e.src_id"),
            "(1, 'one', 7, 1, 2, 10), "
            "(1, 'one', 7, 1, 3, 11), (2, 'two', 7, 2, 1, 12)");
  seed("n", {{I(1), T("x")}});
  EXPECT_EQ(select("SELECT * FROM s JOIN n ON id = 1"), "error: column 'id' is ambiguous");
}

TEST_F(JoinStoredTablesTest, CancelledSnapshotIsInterrupted) {
  ParsedSelect parsed = parse_select("SELECT * FROM s JOIN e ON e.src_id = s.id");
  txn::ReadTxn snapshot = db->begin_read();
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  snapshot.set_cancel(flag);
  TableReadContext from{&snapshot, nullptr, snapshot.cancel()};
  EXPECT_EQ(outcome(execute_join_select(from, conn->catalog(), *parsed.select, all_rows)),
            "error: storage error: the operation was cancelled");
}

}  // namespace
}  // namespace keldorn::sql

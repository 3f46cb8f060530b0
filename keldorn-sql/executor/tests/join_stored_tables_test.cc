// Joins of stored tables on a read snapshot: tables read whole in key order, joined
// left to right, the joined rows and layout handed to the grouping stage.
#include "keldorn-sql/executor/join/join_stored_tables.h"

#include <gtest/gtest.h>

#include "keldorn-page/leaf_node.h"
#include "keldorn-page/page.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/executor/tests/group_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/tests/publish_stub.h"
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
    // Duplicate, NULL and dangling references to s.
    run("CREATE TABLE k (kid INTEGER PRIMARY KEY, ref INTEGER, note TEXT)");
    seed("k", {{I(1), I(1), T("a")},
               {I(2), N(), T("b")},
               {I(3), I(1), T("c")},
               {I(4), I(3), T("d")},
               {I(5), I(9), T("e")},
               {I(6), I(2), T("f")}});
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

  // One chain's outcome with the given routes.
  std::string joined_outcome(const TableReader& from, const SelectStmt& select,
                             const SelectRowsStage& stage, JoinRoutes routes) {
    auto sources = resolve_join_sources(conn->catalog(), select);
    if (!sources) return "error: " + sources.error().message();
    const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
    const std::optional<JoinNeededColumns> needed =
        routes.prune_columns ? join_needed_columns(select, *sources) : std::nullopt;
    auto joined = join_stored_tables(from, select.joins, *sources, where, routes,
                                     needed ? &*needed : nullptr);
    if (!joined) return "error: " + joined.error().message();
    SelectRowsContext context;
    context.input_columns = joined->columns;
    context.stmt = &select;
    context.row_width = joined->columns.size();
    context.where_applied = joined->where_applied;
    return outcome(stage(std::move(joined->rows), context));
  }

  // The outcome on the snapshot and inside a write transaction, with partners read by
  // primary key where the join allows it, without, and by the size rule, each with the
  // first table narrowed by the WHERE clause and read whole, and (past the bare joined
  // rows, where undecoded columns show) with decoding pruned and not: all must agree.
  // The stage is every joined row as it comes, the grouped stage, or the whole rest of
  // the SELECT (WHERE, grouping, ordering, projection).
  enum class Stage { Joined, Grouped, Rest };
  std::string select(std::string_view sql, Stage which = Stage::Joined) {
    ParsedSelect parsed = parse_select(sql);
    if (parsed.select == nullptr) return "unparsed";
    SelectRowsStage stage = which == Stage::Grouped ? SelectRowsStage(evaluate_aggregates)
                            : which == Stage::Rest  ? SelectRowsStage(execute_group_by)
                                                    : SelectRowsStage(all_rows);
    std::string first;
    {
      txn::ReadTxn snapshot = db->begin_read();
      TableReader from(snapshot, snapshot.cancel());
      first =
          joined_outcome(from, *parsed.select, stage, JoinRoutes{PointReads::Never, false, false});
    }
    const bool prunable = which != Stage::Joined;
    auto compare = [&](const TableReader& from, const char* chain) {
      for (bool prune : {false, prunable}) {
        for (bool narrow : {false, true}) {
          for (PointReads mode :
               {PointReads::Never, PointReads::Always, PointReads::EachKey, PointReads::Auto}) {
            EXPECT_EQ(joined_outcome(from, *parsed.select, stage, JoinRoutes{mode, narrow, prune}),
                      first)
                << sql << " (" << chain << ", point reads " << static_cast<int>(mode)
                << ", narrowed " << narrow << ", pruned " << prune << ")";
          }
        }
      }
      EXPECT_EQ(outcome(execute_join_select(from, conn->catalog(), *parsed.select, stage,
                                            JoinRoutes{PointReads::Auto, true, prunable})),
                first)
          << sql << " (" << chain << ")";
    };
    {
      txn::ReadTxn snapshot = db->begin_read();
      compare(TableReader(snapshot, snapshot.cancel()), "snapshot");
    }
    {
      auto txn = db->begin_write();
      EXPECT_TRUE(txn.has_value());
      if (txn) compare(TableReader(*txn, nullptr), "write transaction");
    }
    return first;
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
                   Stage::Grouped),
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

struct RouteCase {
  const char* name;
  const char* sql;
  const char* expected;
};

class JoinRoutesTest : public JoinStoredTablesTest,
                       public ::testing::WithParamInterface<RouteCase> {};

// select() checks every route on both chains against the plain one.
TEST_P(JoinRoutesTest, EveryRouteGivesTheSameRows) {
  EXPECT_EQ(select(GetParam().sql, Stage::Rest), GetParam().expected) << GetParam().sql;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinRoutesTest,
    ::testing::Values(
        RouteCase{"InnerDuplicateAndNullKeys", "SELECT k.kid, s.name FROM k JOIN s ON s.id = k.ref",
                  "(1, 'one'), (3, 'one'), (4, 'three'), (6, 'two')"},
        RouteCase{"LeftPadsNullAndDangling",
                  "SELECT k.kid, s.name FROM k LEFT JOIN s ON s.id = k.ref",
                  "(1, 'one'), (2, NULL), (3, 'one'), (4, 'three'), (5, NULL), (6, 'two')"},
        RouteCase{"RightResidual",
                  "SELECT k.kid, s.id FROM k RIGHT JOIN s ON s.id = k.ref AND k.kid > 3",
                  "(4, 3), (6, 2), (NULL, 1)"},
        RouteCase{"FullResidual",
                  "SELECT k.kid, s.id FROM k FULL JOIN s ON s.id = k.ref AND s.region_id = 7",
                  "(1, 1), (2, NULL), (3, 1), (4, NULL), (5, NULL), (6, 2), (NULL, 3)"},
        RouteCase{
            "WhereRangeOnFirst",
            "SELECT k.kid, s.name FROM k JOIN s ON s.id = k.ref WHERE k.kid >= 2 AND k.kid < 5",
            "(3, 'one'), (4, 'three')"},
        RouteCase{"WhereRealBoundOnIntegerKey",
                  "SELECT k.kid FROM k JOIN s ON s.id = k.ref WHERE k.kid > 2.5", "(3), (4), (6)"},
        RouteCase{"WherePointOnFirstLeft",
                  "SELECT k.kid, s.name FROM k LEFT JOIN s ON s.id = k.ref WHERE k.kid = 5",
                  "(5, NULL)"},
        RouteCase{"WhereBareNameOfFirstOnly",
                  "SELECT k.kid FROM k JOIN s ON s.id = k.ref WHERE kid BETWEEN 2 AND 4",
                  "(3), (4)"},
        RouteCase{"WhereOnBothTables",
                  "SELECT k.kid FROM k JOIN s ON s.id = k.ref WHERE k.kid > 1 AND s.region_id = 7",
                  "(3), (6)"},
        RouteCase{"WherePrefixOfCompositeKey",
                  "SELECT e.dst_id, s.name FROM e JOIN s ON s.id = e.dst_id WHERE e.src_id = 1",
                  "(2, 'two'), (3, 'three')"},
        RouteCase{
            "WhereRightSideMissing",
            "SELECT k.kid FROM k LEFT JOIN s ON s.id = k.ref WHERE s.id IS NULL AND k.kid < 6",
            "(2), (5)"},
        RouteCase{"WhereOnFirstUnderRightJoin",
                  "SELECT k.kid, s.id FROM k RIGHT JOIN s ON s.id = k.ref WHERE k.kid = 4",
                  "(4, 3)"},
        RouteCase{"WhereOnFirstUnderCross",
                  "SELECT k.kid, s.id FROM k CROSS JOIN s WHERE k.kid <= 2",
                  "(1, 1), (1, 2), (1, 3), (2, 1), (2, 2), (2, 3)"},
        RouteCase{"ThreeTablesWithRange",
                  "SELECT k.kid, e.dst_id FROM k JOIN s ON s.id = k.ref JOIN e ON e.src_id = s.id "
                  "WHERE k.kid < 5",
                  "(1, 2), (1, 3), (3, 2), (3, 3)"},
        RouteCase{"InequalityJoinWithRange",
                  "SELECT k.kid, s.id FROM k JOIN s ON s.id < k.ref WHERE k.kid >= 4",
                  "(4, 1), (4, 2), (5, 1), (5, 2), (5, 3), (6, 1)"},
        RouteCase{"WhereBareNameOfSecondTable",
                  "SELECT k.kid FROM k JOIN s ON s.id = k.ref WHERE id = 3", "(4)"},
        RouteCase{"AmbiguousBareNameStillRefused",
                  "SELECT a.id FROM s a JOIN s b ON b.id = a.id WHERE id = 2",
                  "error: column 'id' is ambiguous"},
        // The evaluator reads a label's missing column as the one bare column of that
        // name, here the first table's; every route agrees with it.
        RouteCase{"FirstTableColumnUnderAnotherLabel",
                  "SELECT k.kid FROM k JOIN s ON s.id = k.ref WHERE s.kid = 3", "(3)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A wide right table of which a join reads one column: a VIRTUAL column (pulling in the
// column it is computed from), a DEFAULT filling rows written before an ADD COLUMN, a
// residual ON and a middle table read only by its key. Pruned and whole decoding agree.
class WideRightTableTest : public JoinStoredTablesTest {
 protected:
  void SetUp() override {
    JoinStoredTablesTest::SetUp();
    run("CREATE TABLE w (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c TEXT, d INTEGER, "
        "v INTEGER GENERATED ALWAYS AS (d * 2) VIRTUAL, z INTEGER DEFAULT 7)");
    // Rows 1 and 2 are stored without their last cell, as rows written before z existed.
    const TableSchema* table = get_table(conn->catalog(), "w");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->physical_to_logical.back(), 6u);
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    const Row short_rows[] = {{I(1), I(11), T("b1"), T("c1"), I(5), N(), N()},
                              {I(2), I(12), T("b2"), T("c2"), I(6), N(), N()}};
    for (const Row& row : short_rows) {
      Row cells;
      for (std::size_t i = 0; i + 1 < table->physical_to_logical.size(); ++i) {
        cells.push_back(row[table->physical_to_logical[i]]);
      }
      std::vector<std::uint8_t> key, value;
      encode_key_row(std::span<const Value>(&row[0], 1), key);
      ASSERT_TRUE(encode_row(cells, value).has_value());
      ASSERT_TRUE(txn::table_insert(*txn, table->name, key, value, true).has_value());
    }
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
    run("INSERT INTO w (id, a, b, c, d, z) VALUES (3, 13, 'b3', 'c3', 7, 70)");
  }
};

TEST_F(WideRightTableTest, OneColumnReadGivesTheSameRows) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT k.kid, w.v FROM k JOIN w ON w.id = k.ref", "(1, 10), (3, 10), (4, 14), (6, 12)"},
      {"SELECT k.kid, w.z FROM k LEFT JOIN w ON w.id = k.ref",
       "(1, 7), (2, NULL), (3, 7), (4, 70), (5, NULL), (6, 7)"},
      {"SELECT w.c, COUNT(*) FROM k JOIN w ON w.id = k.ref GROUP BY w.c",
       "('c1', 2), ('c2', 1), ('c3', 1)"},
      {"SELECT k.note FROM k JOIN w ON w.id = k.ref AND w.v > 10 ORDER BY w.b", "('f'), ('d')"},
      {"SELECT k.kid FROM k JOIN w ON w.id = k.ref JOIN s ON s.id = w.id WHERE w.v >= 12",
       "(4), (6)"},
      {"SELECT w.z, s.name FROM w JOIN s ON s.id = w.id", "(7, 'one'), (7, 'two'), (70, 'three')"},
      {"SELECT COUNT(*) FROM k JOIN w ON w.id = k.ref", "(4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.sql, Stage::Rest), c.expected) << c.sql;
}

// Partners whose keys lie in several runs: close keys, gaps wider than a walk spans,
// keys absent before the first, between and past the last stored key, duplicates and
// NULL. Every route reads the same partners.
class ScatteredKeysTest : public JoinStoredTablesTest {
 protected:
  void SetUp() override {
    JoinStoredTablesTest::SetUp();
    run("CREATE TABLE p (id INTEGER PRIMARY KEY, v TEXT)");
    run("INSERT INTO p VALUES (1, 'p1'), (2, 'p2'), (3, 'p3'), (4, 'p4'), (5, 'p5'), "
        "(6, 'p6'), (7, 'p7'), (8, 'p8'), (30, 'p30'), (31, 'p31'), (100, 'p100'), "
        "(101, 'p101'), (200, 'p200')");
    run("CREATE TABLE q (qid INTEGER PRIMARY KEY, ref INTEGER)");
    run("INSERT INTO q VALUES (1, 6), (2, 3), (3, 100), (4, NULL), (5, 1000), (6, 31), "
        "(7, -5), (8, 3), (9, 200), (10, 50), (11, 9)");
  }
};

TEST_F(ScatteredKeysTest, EveryRunFindsItsPartners) {
  EXPECT_EQ(select("SELECT q.qid, p.v FROM q JOIN p ON p.id = q.ref", Stage::Rest),
            "(1, 'p6'), (2, 'p3'), (3, 'p100'), (6, 'p31'), (8, 'p3'), (9, 'p200')");
  EXPECT_EQ(select("SELECT q.qid, p.v FROM q LEFT JOIN p ON p.id = q.ref", Stage::Rest),
            "(1, 'p6'), (2, 'p3'), (3, 'p100'), (4, NULL), (5, NULL), (6, 'p31'), (7, NULL), "
            "(8, 'p3'), (9, 'p200'), (10, NULL), (11, NULL)");
  EXPECT_EQ(select("SELECT q.qid, p.v FROM q JOIN p ON p.id = q.ref AND p.v <> 'p3'", Stage::Rest),
            "(1, 'p6'), (3, 'p100'), (6, 'p31'), (9, 'p200')");
}

// Partners whose kept cells are NULL, or kept in another order than they are stored,
// and a partner whose key is kept beside its cells.
TEST_F(ScatteredKeysTest, PartnersKeepTheirCellsInThePickedOrder) {
  run("CREATE TABLE r (id INTEGER PRIMARY KEY, x TEXT, y INTEGER, z TEXT)");
  run("INSERT INTO r VALUES (3, 'x3', 30, NULL), (6, NULL, 60, 'z6'), (9, 'x9', NULL, 'z9'), "
      "(31, 'x31', 310, 'z31'), (100, 'x100', 1000, 'z100')");
  EXPECT_EQ(select("SELECT q.qid, r.z, r.x FROM q JOIN r ON r.id = q.ref", Stage::Rest),
            "(1, 'z6', NULL), (2, NULL, 'x3'), (3, 'z100', 'x100'), (6, 'z31', 'x31'), "
            "(8, NULL, 'x3'), (11, 'z9', 'x9')");
  EXPECT_EQ(select("SELECT r.y, q.qid, r.id FROM q LEFT JOIN r ON r.id = q.ref", Stage::Rest),
            "(60, 1, 6), (30, 2, 3), (1000, 3, 100), (NULL, 4, NULL), (NULL, 5, NULL), "
            "(310, 6, 31), (NULL, 7, NULL), (30, 8, 3), (NULL, 9, NULL), (NULL, 10, NULL), "
            "(NULL, 11, 9)");
}

// What each table decodes and what the last join keeps, or "all" when nothing is pruned.
// Partners stored as no statement writes them: another kind in a cell before the
// picked one, so fixed offsets do not hold (this text holds, where the next cell would
// start after an INTEGER, what looks like a text cell of its own), and a row whose last
// cell is cut short. Every route reads the first alike and refuses the second with the
// same error.
TEST_F(ScatteredKeysTest, CraftedPartnerCellsReadAlike) {
  run("CREATE TABLE r (id INTEGER PRIMARY KEY, y INTEGER, z TEXT)");
  std::string decoy = "abcd";
  decoy += static_cast<char>(cell_tag::kText);
  decoy += std::string("\x02\x00\x00\x00ok", 6);
  seed("r", {{I(3), T(decoy), T("z3")}, {I(6), I(60), T("z6")}, {I(31), I(310), T("z31")}});
  EXPECT_EQ(select("SELECT q.qid, r.z FROM q JOIN r ON r.id = q.ref", Stage::Rest),
            "(1, 'z6'), (2, 'z3'), (6, 'z31'), (8, 'z3')");
  const TableSchema* table = get_table(conn->catalog(), "r");
  ASSERT_NE(table, nullptr);
  {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    std::vector<std::uint8_t> key, value;
    const Value id = I(9);
    encode_key_row(std::span<const Value>(&id, 1), key);
    ASSERT_TRUE(encode_row(Row{I(90), T("z9")}, value).has_value());
    value.pop_back();
    ASSERT_TRUE(txn::table_insert(*txn, table->name, key, value, true).has_value());
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }
  EXPECT_EQ(select("SELECT q.qid, r.z FROM q JOIN r ON r.id = q.ref", Stage::Rest),
            "error: invalid value: truncated column value");
}

TEST_F(JoinStoredTablesTest, NeededColumnsPerSource) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT * FROM k JOIN s ON s.id = k.ref", "all"},
      {"SELECT id FROM s a JOIN s b ON b.id = a.id", "all"},
      {"SELECT a.name FROM s a JOIN s b ON b.id = a.id WHERE id = 2", "all"},
      {"SELECT a.name FROM s a JOIN s b ON b.id = a.id ORDER BY region_id", "all"},
      {"SELECT s.name FROM k JOIN s ON s.id = k.ref", "[1] [0 1] out [4]"},
      {"SELECT COUNT(*) FROM k JOIN s ON s.id = k.ref", "[1] [0] out []"},
      {"SELECT kid FROM k JOIN s ON s.id = k.ref WHERE s.region_id = 7 ORDER BY k.note",
       "[0 1 2] [0 2] out [0 2 5]"},
      {"SELECT s.name FROM k JOIN s ON s.id = k.ref GROUP BY s.region_id HAVING MAX(k.kid) > 1",
       "[0 1] [0 1 2] out [0 4 5]"},
      {"SELECT k.kid FROM k JOIN s ON s.id = k.ref JOIN e ON e.src_id = s.id",
       "[0 1] [0] [0] out [0]"},
  };
  for (const Case& c : cases) {
    ParsedSelect parsed = parse_select(c.sql);
    ASSERT_NE(parsed.select, nullptr) << c.sql;
    auto sources = resolve_join_sources(conn->catalog(), *parsed.select);
    ASSERT_TRUE(sources.has_value()) << c.sql;
    const auto needed = join_needed_columns(*parsed.select, *sources);
    std::string got = "all";
    if (needed) {
      got.clear();
      auto list = [&](const std::vector<std::size_t>& positions) {
        got += "[";
        for (std::size_t i = 0; i < positions.size(); ++i) {
          got += (i ? " " : "") + std::to_string(positions[i]);
        }
        got += "]";
      };
      for (const auto& per : needed->per_source) {
        list(per);
        got += " ";
      }
      got += "out ";
      list(needed->output);
    }
    EXPECT_EQ(got, c.expected) << c.sql;
  }
}

// A leaf cell of n rewritten on disk to claim an overflow value of 4 bytes: too short
// to hold a reference, so both chains stop with DatabaseCorrupted instead of reading
// past the value.
TEST_F(JoinStoredTablesTest, ShortOverflowReferenceIsCorruption) {
  seed("n", {{I(1), T("x")}, {I(2), T("y")}});
  const TableSchema* n = get_table(conn->catalog(), "n");
  ASSERT_NE(n, nullptr);
  {
    txn::ReadTxn snapshot = db->begin_read();
    auto entry = snapshot.open_read_table(n->name);
    ASSERT_TRUE(entry.has_value());
    auto body = snapshot.read_txn_page(entry->root_page);
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(page::page_type(**body), static_cast<std::uint16_t>(page::PageType::Leaf));
    page::PageBody crafted = **body;
    auto cell = page::leaf_read_cell(crafted, 1);
    ASSERT_TRUE(cell.has_value());
    const std::vector<std::uint8_t> key(cell->key.begin(), cell->key.end());
    const std::uint8_t short_ref[] = {1, 0, 0, 0};
    ASSERT_TRUE(page::update_cell(crafted, 1, key, page::ValType::Overflow, short_ref).value());
    txn::testing::write_page_to_file(db->manager(), entry->root_page, crafted);
  }
  const char* sql = "SELECT * FROM s JOIN n ON n.id = s.id";
  ParsedSelect parsed = parse_select(sql);
  for (bool in_write : {false, true}) {
    std::string got;
    if (in_write) {
      auto txn = db->begin_write();
      ASSERT_TRUE(txn.has_value());
      got = outcome(execute_join_select(TableReader(*txn, nullptr), conn->catalog(), *parsed.select,
                                        all_rows));
    } else {
      txn::ReadTxn snapshot = db->begin_read();
      got = outcome(execute_join_select(TableReader(snapshot, snapshot.cancel()), conn->catalog(),
                                        *parsed.select, all_rows));
    }
    EXPECT_EQ(got, "error: " + SqlError::storage(StorageError::database_corrupted()).message())
        << (in_write ? "write transaction" : "snapshot");
  }
}

TEST_F(JoinStoredTablesTest, CancelledSnapshotIsInterrupted) {
  ParsedSelect parsed = parse_select("SELECT * FROM s JOIN e ON e.src_id = s.id");
  txn::ReadTxn snapshot = db->begin_read();
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  snapshot.set_cancel(flag);
  TableReader from(snapshot, snapshot.cancel());
  EXPECT_EQ(outcome(execute_join_select(from, conn->catalog(), *parsed.select, all_rows)),
            "error: storage error: the operation was cancelled");
}

}  // namespace
}  // namespace keldorn::sql

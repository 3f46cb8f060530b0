/*
 * Checks ORDER BY ... LIMIT answered by keeping just the best k rows against the general path,
 * which decodes, filters and sorts the whole table. store writes encoded keys and rows, run plans
 * a statement and executes it over two kinds of transaction, and reference computes the same
 * answer the long way, so both can be compared as text. Two more suites need no database: one
 * prints the plan made by plan_topk, the other checks the row cap from is_pk_ordered_query.
 * Schemas are built by hand and not stored, so a test must pass one that fits the bytes it wrote.
 */
#include "keldorn-sql/executor/topk/topk_scan.h"

#include <gtest/gtest.h>

#include <random>

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/executor/helpers/sort_rows.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/topk/plan_topk.h"
#include "keldorn-sql/executor/topk/project_topk_rows.h"
#include "keldorn-sql/types/condition_truth.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

// Both parts are already encoded: key holds the first column of the schema, row the columns after
// it.
struct Entry {
  Bytes key;
  Bytes row;
};

std::string result_text(const QueryResult& r) {
  std::string out;
  for (const Row& row : r.rows) out += row_text(row);
  return out;
}

// A table written through the storage layer, read back by both drivers.
class TopKScanTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override {
    db = create(false, false);
    ASSERT_NE(db, nullptr);
  }

  void store(const std::vector<Entry>& entries) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(txn::create_table(*txn, "t").has_value());
    for (const Entry& e : entries) {
      ASSERT_TRUE(txn::table_insert(*txn, "t", e.key, e.row, true).has_value());
    }
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  // Read from a snapshot and inside a write transaction; they must agree. An error
  // comes back as its message.
  std::string run(const TableSchema& table, const std::string& sql,
                  const buffer::CancelFlag* cancel = nullptr) {
    SelectStmt select = select_of(sql);
    auto plan = plan_topk(select, table);
    // There are three outcomes: an error, an empty optional when the strategy does not apply, or a
    // plan. All of them leave through the same string as the rows, so a test can compare each as
    // text.
    if (!plan) return plan.error().message();
    if (!*plan) return "declined";
    txn::ReadTxn snapshot = db->begin_read();
    auto read = topk_scan(**plan, table, select, TableReader(snapshot, cancel));
    // This transaction is never committed; it gives the second reader another source for the same
    // rows and ends with the function.
    auto txn = db->begin_write();
    EXPECT_TRUE(txn.has_value());
    auto written = topk_scan(**plan, table, select, TableReader(*txn, cancel));
    std::string a = read ? result_text(*read) : read.error().message();
    std::string b = written ? result_text(*written) : written.error().message();
    EXPECT_EQ(a, b) << "snapshot and write-transaction reads differ: " << sql;
    return a;
  }

  // The general path: every row decoded, the full stable sort, OFFSET, LIMIT, select list.
  std::string reference(const TableSchema& table, const std::string& sql) {
    SelectStmt select = select_of(sql);
    std::vector<Row> rows;
    txn::ReadTxn snapshot = db->begin_read();
    std::optional<SqlError> failed;
    // The visitor can answer only that it failed, so the decoding error itself is kept in failed
    // and read after the walk.
    auto visitor = [&](std::span<const std::uint8_t> key,
                       std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
      auto row = decode_row(table, key, value, RowContext{&row_expression_evaluator(), nullptr});
      if (!row) {
        failed = row.error();
        return std::unexpected(txn::VisitorFailed{});
      }
      rows.push_back(std::move(*row));
      return {};
    };
    (void)txn::snapshot_for_each(snapshot, "t", visitor);
    if (failed) return failed->message();
    if (select.where_clause) {
      ColumnMap columns = build_column_map(table.columns);
      std::vector<Row> kept;
      for (Row& row : rows) {
        EvalContext context;
        context.columns = &columns;
        context.row = row;
        auto truth = eval_expr(*select.where_clause, context);
        if (!truth) return truth.error().message();
        // The row may be moved out only now that the evaluation is done with it. A NULL result, as
        // for x >= 2 on a NULL x, drops the row just as false does.
        if (condition_truth(*truth)) kept.push_back(std::move(row));
      }
      rows = std::move(kept);
    }
    // Sorting comes before projection because ORDER BY may name a column that the select list
    // leaves out, as in SELECT id ... ORDER BY x.
    auto sorted =
        sort_rows(std::move(rows), select.order_by, build_column_map(table.columns), nullptr);
    if (!sorted) return sorted.error().message();
    auto projected = project_topk_rows(table, select, std::move(*sorted), nullptr);
    return projected ? result_text(*projected) : projected.error().message();
  }

  std::shared_ptr<Database> db;
};

TableSchema people() {
  return table_of({{"id"}, {"x"}, {"name", ValueTag::Text, "", "", true, Collation::NoCase}});
}

// (id, x, name): x has NULLs and duplicates, names differ in letter case.
std::vector<Entry> people_rows() {
  // By ascending x the ids run 2, 5 (NULL), 4 (1), 6 (2), then 1, 3, 7 (all 3). By name without
  // regard to case they run 6 (NULL), 3, 4, 1, 5, 2, 7. Expected results ordered by x or name can
  // be read off these two sequences.
  return {
      {key_of({I(1)}), row_of({I(3), T("b")})}, {key_of({I(2)}), row_of({N(), T("C")})},
      {key_of({I(3)}), row_of({I(3), T("A")})}, {key_of({I(4)}), row_of({I(1), T("a")})},
      {key_of({I(5)}), row_of({N(), T("B")})},  {key_of({I(6)}), row_of({I(2), N()})},
      {key_of({I(7)}), row_of({I(3), T("c")})},
  };
}

struct QueryCase {
  std::string name;
  std::string sql;
  std::string expected;
  // The reference sorts over the table's columns, so it cannot see output aliases.
  bool check_reference = true;
  // The strategy declines the statement; only the general path answers it.
  bool declined = false;
};

class TopKQueryTest : public TopKScanTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(TopKQueryTest, Answers) {
  store(people_rows());
  TableSchema table = people();
  // For a declined case the expected rows are compared with reference alone, so such a case must
  // leave check_reference true or its rows would go untested.
  EXPECT_EQ(run(table, GetParam().sql), GetParam().declined ? "declined" : GetParam().expected);
  if (GetParam().check_reference) {
    EXPECT_EQ(reference(table, GetParam().sql), GetParam().expected);
  }
}

// Ties go to the earlier key: three rows have x = 3, and ORDER BY x DESC LIMIT 2 keeps 1 and 3,
// not 7. LIMIT 100 OFFSET 5 on seven rows leaves the last two of the x order, 3 and 7. NOT BETWEEN
// 2 AND 3 is NULL for a NULL x, so just id 4 with x = 1 remains. Equality on name ignores case, so
// 'b' matches ids 1 and 5, and the NULL x of 5 sorts first.
INSTANTIATE_TEST_SUITE_P(
    Edges, TopKQueryTest,
    ::testing::Values(
        QueryCase{"LimitZeroReadsNothing", "SELECT id FROM t ORDER BY x LIMIT 0", ""},
        QueryCase{"NegativeLimit", "SELECT id FROM t ORDER BY x LIMIT -1", ""},
        QueryCase{"StorageOrderOffset", "SELECT id FROM t ORDER BY id LIMIT 3 OFFSET 2",
                  "[3][4][5]"},
        QueryCase{"KeyDescending", "SELECT id FROM t ORDER BY id DESC LIMIT 2", "[7][6]"},
        QueryCase{"NullsFirstAscendingTiesEarliest", "SELECT id FROM t ORDER BY x LIMIT 4",
                  "[2][5][4][6]"},
        QueryCase{"NullsLastDescending", "SELECT id FROM t ORDER BY x DESC LIMIT 5",
                  "[1][3][7][6][4]"},
        QueryCase{"DescNullsFirst", "SELECT id FROM t ORDER BY x DESC NULLS FIRST LIMIT 3",
                  "[2][5][1]"},
        QueryCase{"TiesAtTheCutKeepEarliest", "SELECT id FROM t ORDER BY x DESC LIMIT 2", "[1][3]"},
        QueryCase{"NoCaseColumn", "SELECT name FROM t ORDER BY name LIMIT 4",
                  "[NULL]['A']['a']['b']"},
        QueryCase{"ExplicitNoCase", "SELECT id FROM t ORDER BY name COLLATE NOCASE LIMIT 3",
                  "[6][3][4]"},
        QueryCase{"OrdinalOverWildcard", "SELECT * FROM t ORDER BY 2 LIMIT 1", "[2, NULL, 'C']"},
        QueryCase{"OffsetPastTheRows", "SELECT id FROM t ORDER BY x LIMIT 2 OFFSET 10", ""},
        QueryCase{"FewerRowsThanK", "SELECT id FROM t ORDER BY x LIMIT 100 OFFSET 5", "[3][7]"},
        QueryCase{"WhereBeforeTheHeap", "SELECT id FROM t WHERE x >= 2 ORDER BY x LIMIT 3",
                  "[6][1][3]"},
        QueryCase{"WhereNoCaseEqualityIsNotPushed",
                  "SELECT id FROM t WHERE name = 'b' ORDER BY x LIMIT 3", "[5][1]", true, true},
        QueryCase{"WhereBetweenBeforeTheHeap",
                  "SELECT id FROM t WHERE x BETWEEN 2 AND 3 ORDER BY name LIMIT 3", "[6][3][1]"},
        QueryCase{"WhereBetweenReversedIsEmpty",
                  "SELECT id FROM t WHERE x BETWEEN 3 AND 2 ORDER BY name LIMIT 3", ""},
        QueryCase{"WhereNotBetweenSkipsNulls",
                  "SELECT id FROM t WHERE x NOT BETWEEN 2 AND 3 ORDER BY id LIMIT 5", "[4]"},
        QueryCase{"WhereRealBoundOnIntegers",
                  "SELECT id FROM t WHERE x < 2.5 ORDER BY id DESC LIMIT 5", "[6][4]"},
        QueryCase{"WhereConstantFirst", "SELECT id FROM t WHERE 2 >= x ORDER BY name LIMIT 5",
                  "[6][4]"},
        QueryCase{"WhereTwoConjunctsDeclines",
                  "SELECT id FROM t WHERE x > 1 AND id > 2 ORDER BY x LIMIT 3", "[6][3][7]", true,
                  true},
        QueryCase{"WhereKeyRangeDeclines", "SELECT id FROM t WHERE id > 1 ORDER BY x LIMIT 2",
                  "[2][5]", true, true},
        QueryCase{"AliasNamesTheColumn", "SELECT x AS v, id FROM t ORDER BY v LIMIT 1 OFFSET 3",
                  "[2, 6]", false}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST_F(TopKScanTest, NoCaseKeyTakesTheHeapPath) {
  // The first column, and so the key, is text here. Byte by byte 'B' (0x42) is below 'a' (0x61),
  // yet NOCASE puts 'a' first; reading in plain byte order would return ['B']['a'].
  TableSchema table = table_of({{"name", ValueTag::Text, "", "", true, Collation::NoCase}, {"v"}});
  store({{key_of({T("B")}), row_of({I(1)})}, {key_of({T("a")}), row_of({I(2)})}});
  EXPECT_EQ(run(table, "SELECT name FROM t ORDER BY name LIMIT 2"), "['a']['B']");
}

TEST_F(TopKScanTest, ShortRowsSortByTheDefault) {
  TableSchema table = table_of({{"id"}, {"x"}, {"c", ValueTag::Integer, "", "7"}, {"d"}});
  // Row 1 stores x alone, so c reads as its default 7 and d, which has none, as NULL. Ordered by c
  // the values are 1, 7, 9, hence ids 3, 1, 2. For d DESC only id 2 has a value; the absent d of
  // row 1 ties with the stored NULL of row 3, and key order decides.
  store({{key_of({I(1)}), row_of({I(0)})},
         {key_of({I(2)}), row_of({I(0), I(9), I(5)})},
         {key_of({I(3)}), row_of({I(0), I(1), N()})}});
  EXPECT_EQ(run(table, "SELECT id FROM t ORDER BY c LIMIT 3"), "[3][1][2]");
  EXPECT_EQ(run(table, "SELECT id FROM t ORDER BY d DESC LIMIT 3"), "[2][1][3]");
}

TEST_F(TopKScanTest, NotAnIntegerKey) {
  TableSchema table = table_of({{"id"}, {"x"}});
  // The stored key is text while the schema expects an integer. Planning looks at the schema
  // alone, so the mismatch surfaces during the scan.
  store({{key_of({T("zz")}), row_of({I(1)})}});
  EXPECT_EQ(run(table, "SELECT id FROM t ORDER BY id DESC LIMIT 1"),
            "invalid value: not an integer key");
}

TEST_F(TopKScanTest, SetFlagIsInterruptedBeforeReading) {
  store(people_rows());
  // The flag is set before the scan starts. The two queries sort by a row column and by the key,
  // so the check has to hold for both sources.
  buffer::CancelFlag flag{1};
  for (const char* sql :
       {"SELECT id FROM t ORDER BY x LIMIT 2", "SELECT id FROM t ORDER BY id LIMIT 2"}) {
    EXPECT_EQ(run(people(), sql, &flag), "storage error: the operation was cancelled") << sql;
  }
}

TEST_F(TopKScanTest, MissingTableIsAStorageError) {
  SelectStmt select = select_of("SELECT id FROM t ORDER BY x LIMIT 2");
  TableSchema table = people();
  // Planning succeeds because it takes just the statement and the schema. No call to store has
  // created t, so the failure belongs to the scan.
  auto plan = plan_topk(select, table);
  ASSERT_TRUE(plan && *plan);
  txn::ReadTxn snapshot = db->begin_read();
  auto r = topk_scan(**plan, table, select, TableReader(snapshot, nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SqlErrorKind::Storage);
}

// Generated tables: every query the strategy accepts gives the general path's rows.
TEST_F(TopKScanTest, GeneratedTablesMatchTheGeneralPath) {
  // The fixed seed gives the same table on each run, as the C++ standard lays down the output of
  // mt19937. Adding, dropping or reordering a draw below changes the rows from there on.
  std::mt19937 rng(17);
  const char* names[] = {"a", "A", "b", "B", "c", "x "};
  std::vector<Entry> entries;
  for (int id = 1; id <= 1500; ++id) {
    // Twenty values spread over 1500 rows give many equal sort keys, so the queries also test
    // which of the tied rows survive the limit. About one x in five is NULL.
    Value x = rng() % 5 == 0 ? N() : I(static_cast<std::int64_t>(rng() % 20));
    Value name = rng() % 9 == 0 ? N() : T(names[rng() % 6]);
    if (rng() % 10 == 0) {
      entries.push_back({key_of({I(id)}), row_of({x})});  // short row: name absent
    } else {
      entries.push_back({key_of({I(id)}), row_of({x, name})});
    }
  }
  store(entries);
  TableSchema table = people();
  // x is at most 19, so x > 100 selects nothing. LIMIT 5000 asks for more than the 1500 rows, and
  // OFFSET 1400 LIMIT 7 returns ids 1401 to 1407.
  const char* queries[] = {
      "SELECT id FROM t ORDER BY x LIMIT 10",
      "SELECT id FROM t ORDER BY x DESC LIMIT 25 OFFSET 3",
      "SELECT id, x FROM t ORDER BY x NULLS LAST LIMIT 300",
      "SELECT id FROM t ORDER BY x DESC NULLS FIRST LIMIT 1",
      "SELECT id, name FROM t ORDER BY name LIMIT 40",
      "SELECT id FROM t ORDER BY name DESC LIMIT 1000 OFFSET 100",
      "SELECT id FROM t ORDER BY name COLLATE BINARY LIMIT 17",
      "SELECT * FROM t ORDER BY id LIMIT 7 OFFSET 1400",
      "SELECT id FROM t ORDER BY id DESC LIMIT 12",
      "SELECT id FROM t ORDER BY x LIMIT 5000",
      "SELECT id, x FROM t WHERE x > 7 ORDER BY name LIMIT 30",
      "SELECT id FROM t WHERE x > 100 ORDER BY name LIMIT 5",
      "SELECT id FROM t WHERE x < 10 ORDER BY id LIMIT 9",
      "SELECT id FROM t WHERE 11 >= x ORDER BY name COLLATE BINARY LIMIT 25",
      "SELECT id FROM t WHERE x <> 3 ORDER BY x DESC LIMIT 60",
      "SELECT id FROM t WHERE x BETWEEN 4 AND 11 ORDER BY name LIMIT 25",
      "SELECT id FROM t WHERE x NOT BETWEEN 4.5 AND 11 ORDER BY id DESC LIMIT 25",
      "SELECT id FROM t WHERE x BETWEEN 11 AND 4 ORDER BY x LIMIT 25",
      "SELECT id FROM t WHERE x = 7.0 ORDER BY id LIMIT 25",
      "SELECT id FROM t WHERE x - 3 > 10 ORDER BY name LIMIT 25",
      "SELECT id FROM t WHERE id <> 700 ORDER BY x LIMIT 25",
  };
  // Not one predicate the walk can test: the general path answers these.
  const char* declined[] = {
      "SELECT id FROM t WHERE name = 'a' ORDER BY x DESC LIMIT 50",
      "SELECT id FROM t WHERE name >= 'B' AND x <> 3 ORDER BY x LIMIT 40 OFFSET 5",
      "SELECT id FROM t WHERE 4 < x AND x <= 11 ORDER BY name COLLATE BINARY LIMIT 25",
      "SELECT id FROM t WHERE x IS NULL OR x = 2 ORDER BY name LIMIT 20",
      "SELECT id FROM t WHERE name > 5 ORDER BY x LIMIT 9",
      "SELECT id FROM t WHERE x > NULL ORDER BY x LIMIT 9",
      "SELECT id FROM t WHERE id > 1400 ORDER BY x LIMIT 9",
  };
  for (const char* sql : declined) EXPECT_EQ(run(table, sql), "declined") << sql;
  for (const char* sql : queries) {
    // This checks acceptance too: a query the strategy turned down would yield the word
    // "declined", which differs from a printed list of rows.
    EXPECT_EQ(run(table, sql), reference(table, sql)) << sql;
  }
}

struct PlanCase {
  std::string name;
  std::string sql;
  std::string expected;  // "declined", an error, or "source/position/k/desc/nulls/collation"
};

std::string plan_text(const TopKPlan& p) {
  std::string filter;
  // The number printed depends on the source: key_index counts within the key, the slot within the
  // stored row. So x, the second column of the table, prints as row 0.
  auto site = [](KeySource source, std::size_t key_index, std::size_t slot) {
    return source == KeySource::Key ? fmt::format("key {}", key_index)
                                    : fmt::format("row {}", slot);
  };
  if (const KeyPredicate* compare = p.filter.compare()) {
    // Only > and <> have a spelling, the two comparisons found in the expected plans; another
    // operator prints as ?, so a new case that uses one needs a branch here.
    const char* op = compare->op == BinaryOperator::Gt      ? ">"
                     : compare->op == BinaryOperator::NotEq ? "<>"
                                                            : "?";
    // The constant is read as an integer, so a plan case with a comparison must use an integer
    // literal.
    filter = fmt::format(" where {} {} {}",
                         site(compare->source, compare->key_index, compare->physical_position), op,
                         compare->constant.as_integer());
  } else if (const KeyRange* range = p.filter.between()) {
    // A range prints its site but not its bounds; the tests that read rows cover the effect of the
    // bounds.
    filter = fmt::format(" where {} between",
                         site(range->source, range->key_index, range->physical_position));
  }
  return fmt::format("{}/{}/{}/{}/{}/{}{}", p.key_source == KeySource::Key ? "key" : "row",
                     p.key_position, p.k, p.descending ? 1 : 0, p.nulls_first ? 1 : 0, p.collation,
                     filter);
}

class TopKPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(TopKPlanTest, Plans) {
  TableSchema table = table_of({{"id"},
                                {"x"},
                                {"name", ValueTag::Text, "", "", true, Collation::NoCase},
                                {"v", ValueTag::Integer, "x * 2"},
                                {"r", ValueTag::Real, "", "random()"}});
  // The parsed statement is a temporary that is gone once plan holds its result, so nothing
  // plan_text reads may point into it.
  auto plan = plan_topk(select_of(GetParam().sql), table);
  std::string got = !plan ? plan.error().message() : (*plan ? plan_text(**plan) : "declined");
  EXPECT_EQ(got, GetParam().expected);
}

// k is LIMIT plus OFFSET, the rows needed before the offset is skipped: LIMIT 10 OFFSET 5 gives
// 15. A negative offset counts as 0, so LIMIT 2 OFFSET -4 gives 2, while LIMIT 0 gives 0 even with
// OFFSET 4. Without a NULLS clause, ascending order puts NULLs first and descending order last.
// COLLATE NOCASE sets the collation field to 1 even on x, which is declared without it. A LIMIT of
// the wrong type is an error, not a decline.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopKPlanTest,
    ::testing::Values(
        PlanCase{"KeyColumn", "SELECT * FROM t ORDER BY id LIMIT 3", "key/0/3/0/1/0"},
        PlanCase{"RowColumnWithOffset", "SELECT * FROM t ORDER BY x DESC LIMIT 10 OFFSET 5",
                 "row/0/15/1/0/0"},
        PlanCase{"DeclaredNoCase", "SELECT * FROM t ORDER BY name NULLS LAST LIMIT 1",
                 "row/1/1/0/0/1"},
        PlanCase{"ExplicitCollate", "SELECT * FROM t ORDER BY x COLLATE NOCASE LIMIT 1",
                 "row/0/1/0/1/1"},
        PlanCase{"OrdinalOverWildcard", "SELECT * FROM t ORDER BY 3 LIMIT 2", "row/1/2/0/1/1"},
        PlanCase{"QualifiedColumn", "SELECT * FROM t ORDER BY t.x LIMIT 2", "row/0/2/0/1/0"},
        PlanCase{"LimitZero", "SELECT * FROM t ORDER BY x LIMIT 0 OFFSET 4", "row/0/0/0/1/0"},
        PlanCase{"NegativeOffset", "SELECT * FROM t ORDER BY x LIMIT 2 OFFSET -4", "row/0/2/0/1/0"},
        PlanCase{"NoLimit", "SELECT * FROM t ORDER BY x", "declined"},
        PlanCase{"TwoTerms", "SELECT * FROM t ORDER BY x, id LIMIT 2", "declined"},
        PlanCase{"Expression", "SELECT * FROM t ORDER BY lower(name) LIMIT 2", "declined"},
        PlanCase{"VirtualColumn", "SELECT * FROM t ORDER BY v LIMIT 2", "declined"},
        PlanCase{"VolatileDefault", "SELECT * FROM t ORDER BY r LIMIT 2", "declined"},
        PlanCase{"Distinct", "SELECT DISTINCT x FROM t ORDER BY x LIMIT 2", "declined"},
        PlanCase{"Aggregate", "SELECT count(*) FROM t ORDER BY x LIMIT 2", "declined"},
        PlanCase{"GroupBy", "SELECT x FROM t GROUP BY x ORDER BY x LIMIT 2", "declined"},
        PlanCase{"WhereTestedOnEachEntry", "SELECT * FROM t WHERE x > 1 ORDER BY x LIMIT 2",
                 "row/0/2/0/1/0 where row 0 > 1"},
        PlanCase{"WhereOnAColumnWithoutIndex", "SELECT * FROM t WHERE x > 1 ORDER BY id LIMIT 2",
                 "key/0/2/0/1/0 where row 0 > 1"},
        PlanCase{"WhereBetween", "SELECT * FROM t WHERE x BETWEEN 1 AND 4 ORDER BY id LIMIT 2",
                 "key/0/2/0/1/0 where row 0 between"},
        PlanCase{"WhereOnTheKeyWithoutARange", "SELECT * FROM t WHERE id <> 1 ORDER BY x LIMIT 2",
                 "row/0/2/0/1/0 where key 0 <> 1"},
        PlanCase{"WhereTwoConjuncts", "SELECT * FROM t WHERE x > 1 AND id > 2 ORDER BY x LIMIT 2",
                 "declined"},
        PlanCase{"WhereOr", "SELECT * FROM t WHERE x = 1 OR x = 2 ORDER BY x LIMIT 2", "declined"},
        PlanCase{"WhereKeyRange", "SELECT * FROM t WHERE id > 1 ORDER BY x LIMIT 2", "declined"},
        PlanCase{"WhereKeyLookup", "SELECT * FROM t WHERE id = 1 ORDER BY x LIMIT 2", "declined"},
        PlanCase{"WhereCollatedColumn", "SELECT * FROM t WHERE name = 'a' ORDER BY x LIMIT 2",
                 "declined"},
        PlanCase{"WhereVirtualColumn", "SELECT * FROM t WHERE v = 2 ORDER BY x LIMIT 2",
                 "declined"},
        PlanCase{"AggregateInWhere", "SELECT * FROM t WHERE count(*) > 1 ORDER BY x LIMIT 2",
                 "declined"},
        PlanCase{"OrdinalPastTheList", "SELECT id FROM t ORDER BY 2 LIMIT 2", "declined"},
        PlanCase{"TextLimit", "SELECT * FROM t ORDER BY x LIMIT 'a'",
                 "type mismatch: expected INTEGER, got TEXT"}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

struct CapCase {
  std::string name;
  std::string sql;
  // The number of rows a walk in key order has to read, or nullopt when no such cap applies. 0 is
  // a real cap and must not be confused with nullopt.
  std::optional<std::uint64_t> expected;
};

class TopKPkOrderedTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(TopKPkOrderedTest, Caps) {
  TableSchema table =
      table_of({{"id"}, {"x"}, {"name", ValueTag::Text, "", "", true, Collation::NoCase}});
  EXPECT_EQ(is_pk_ordered_query(select_of(GetParam().sql), table), GetParam().expected);
}

// LIMIT 5 OFFSET 2 must read 7 rows to return 5, and negative parts count as 0. Without ORDER BY
// storage order will do, so the cap is the limit itself. In SELECT x AS id ... ORDER BY id the
// alias wins over the key column, so a walk in key order would give the wrong rows. A text LIMIT
// gives nullopt here, whereas plan_topk reports it as an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopKPkOrderedTest,
    ::testing::Values(
        CapCase{"NoOrder", "SELECT * FROM t LIMIT 5", 5},
        CapCase{"KeyAscending", "SELECT * FROM t ORDER BY id LIMIT 5 OFFSET 2", 7},
        CapCase{"NegativeParts", "SELECT * FROM t ORDER BY id LIMIT -1 OFFSET -3", 0},
        CapCase{"NoLimit", "SELECT * FROM t ORDER BY id", std::nullopt},
        CapCase{"Descending", "SELECT * FROM t ORDER BY id DESC LIMIT 5", std::nullopt},
        CapCase{"OtherColumn", "SELECT * FROM t ORDER BY x LIMIT 5", std::nullopt},
        CapCase{"AliasOfAnother", "SELECT x AS id FROM t ORDER BY id LIMIT 5", std::nullopt},
        CapCase{"Distinct", "SELECT DISTINCT id FROM t LIMIT 5", std::nullopt},
        CapCase{"Aggregate", "SELECT count(*) FROM t LIMIT 5", std::nullopt},
        CapCase{"BadLimit", "SELECT * FROM t LIMIT 'a'", std::nullopt}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql

// Aggregates and groups folded as the scan goes against the general pipeline that materialises the
// rows first, over one seeded random table: the same columns, the same values to the
// bit, and the same first error, for NULLs, empty inputs, DISTINCT, FILTER, collations,
// mixed and overflowing sums, short rows and every access path; on a snapshot, inside a
// write transaction and under cancellation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/select/count_from_catalog.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {

// The expected strategy is checked apart from the answers, so a statement that silently drifts to
// the general path fails even though both answers would then agree.
struct StreamCase {
  const char* name;
  const char* sql;
  // The strategy that takes the statement (General: both roads are the same).
  SelectStrategyCode code = SelectStrategyCode::StreamAggregate;
};

constexpr SelectStrategyCode General = SelectStrategyCode::General;
constexpr SelectStrategyCode Grouped = SelectStrategyCode::StreamGroupBy;

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.sql;
}

// WithParamInterface is mixed in beside SelectTest so that the fixture's database helpers and the
// parameter are both at hand. The TEST_F cases below use the same class without a parameter, so
// shared members must not call GetParam.
class StreamAggregateTest : public SelectTest, public ::testing::WithParamInterface<StreamCase> {
 protected:
  void SetUp() override {
    // GoogleTest calls only this override, so the base's own preparation runs just because of this
    // call, and it must come before the first statement.
    SelectTest::SetUp();
    run("CREATE TABLE s (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, r REAL, "
        "t TEXT COLLATE NOCASE, iv INTERVAL, big INTEGER, m INTEGER, d INTEGER DEFAULT 7)");
    run("CREATE TABLE e (id INTEGER PRIMARY KEY, v INTEGER)");
    run("CREATE TABLE ix (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER)");
    // The index exists before the rows go in, so the inserts, and later the changes made inside
    // the transaction, have to keep it up to date. It covers a and b but not c, which makes a = 3
    // AND c = 1 need the row itself.
    run("CREATE INDEX ix_ab ON ix (a, b)");
    // A fixed seed repeats the same draws on a rerun. Each pick advances the one generator, so
    // adding or removing a draw changes the values that follow it.
    std::mt19937 random(20261217);
    // Gives 0 to n - 1, so n must be above zero; pick(2001) - 1000 spans -1000 to 1000.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Under NOCASE 'abc' and 'ABC' tie, so MIN and MAX have to choose between two different
    // spellings, and the roads agree only if they keep the same one. 'B ' differs from 'b' by its
    // trailing space as well as its case.
    const char* words[] = {"'abc'", "'ABC'", "'Abd'", "'b'", "'B '", "NULL", "''"};
    std::string values;
    for (int id = 1; id <= 1500; ++id) {
      // One draw in ten is NULL and the rest spread over 40 keys, about 34 rows a key. That is
      // close to the bound in the COUNT(*) > 30 cases, so groups can fall on either side of it.
      const std::string k = pick(10) == 0 ? "NULL" : std::to_string(pick(40));
      const std::string v = pick(8) == 0 ? "NULL" : std::to_string(pick(2001) - 1000);
      // Values from -100.25 to 99.25 are multiples of a quarter, which a double holds and adds
      // exactly at this size, so SUM(r) does not depend on the order of the rows.
      const std::string r = pick(6) == 0 ? "NULL" : fmt::format("{}.25", pick(200) - 100);
      // Days run from 0 to 29 and hours from -24 to 23, so an interval can mix signs; about one in
      // five is NULL.
      const std::string iv =
          pick(5) == 0 ? "NULL"
                       : fmt::format("INTERVAL '{} days {} hours'", pick(30), pick(48) - 24);
      // Beyond the 64-bit range on the way, back inside at the end.
      const std::string big = id <= 4   ? "4000000000000000000"
                              : id <= 8 ? "-4000000000000000000"
                                        : "1";
      // Mostly integers, one text and one real among them.
      const std::string m = id == 777 ? "'x'" : id == 901 ? "2.5" : std::to_string(id % 13);
      // The running sum of big is 4, 8, 12, 16 times 10^18 over ids 1 to 4, passing the 64-bit
      // limit of about 9.22 times 10^18 at id 3; ids 5 to 8 bring it back to 0 and the 1492 ones
      // of ids 9 to 1500 end it at 1492. d is an explicit NULL for ids divisible by 4, which is
      // not replaced by the DEFAULT 7.
      values +=
          fmt::format("{}({}, {}, {}, {}, {}, {}, {}, {}, {})", values.empty() ? "" : ", ", id, k,
                      v, r, words[pick(7)], iv, big, m, id % 4 ? std::to_string(id % 9) : "NULL");
    }
    run(fmt::format("INSERT INTO s VALUES {}", values));
    std::string indexed;
    for (int id = 1; id <= 600; ++id) {
      // Column a lies in 0 to 4, so a = 9 is an empty index range; b is NULL about once in nine,
      // and such entries must not count under b <= 30.
      const std::string b = pick(9) == 0 ? "NULL" : std::to_string(pick(60));
      indexed +=
          fmt::format("{}({}, {}, {}, {})", indexed.empty() ? "" : ", ", id, pick(5), b, pick(3));
    }
    run(fmt::format("INSERT INTO ix VALUES {}", indexed));
    // Rows stored before d was added: shorter, read with d's DEFAULT.
    run("INSERT INTO s (id, k, v) VALUES (1501, 3, 5), (1502, NULL, NULL)");
  }

  // The statement's answer on one road: its rows shown, or its error.
  struct Answer {
    std::vector<std::string> columns;
    std::vector<Row> rows;
    std::string error;
  };

  // Only choice differs between the two roads; the reader, catalog and statement are the same, and
  // the CTE scope is empty.
  Answer answer(const SelectStmt& stmt, const TableReader& from, StrategyChoice choice) {
    auto result = execute_select(from, conn->catalog(), stmt, CteScope{}, choice);
    // A failed statement yields no columns or rows, so two failures are compared by their message
    // alone.
    if (!result) return {{}, {}, result.error().message()};
    return {result->columns, std::move(result->rows), ""};
  }

  // Rows are compared by position, so grouped statements without ORDER BY must also come out in
  // the same order on both roads. Two equal errors count as agreement.
  static void expect_same(const Answer& chosen, const Answer& general, const char* sql) {
    EXPECT_EQ(chosen.error, general.error) << sql;
    EXPECT_EQ(chosen.columns, general.columns) << sql;
    // Must be an assertion that stops: the loop indexes general.rows with the length of
    // chosen.rows. It leaves only this helper, so the caller goes on to its next comparison.
    ASSERT_EQ(chosen.rows.size(), general.rows.size()) << sql;
    for (std::size_t i = 0; i < chosen.rows.size(); ++i) {
      ASSERT_EQ(chosen.rows[i].size(), general.rows[i].size()) << sql;
      for (std::size_t j = 0; j < chosen.rows[i].size(); ++j) {
        EXPECT_TRUE(identical(chosen.rows[i][j], general.rows[i][j]))
            << sql << ": column " << j << " " << display_value(chosen.rows[i][j]) << " against "
            << display_value(general.rows[i][j]);
      }
    }
  }

  // Returns a reference into the query, so the parsed statement has to outlive it. std::get throws
  // if the body is not a plain SELECT.
  static const SelectStmt& select_of(const SelectQuery& query) {
    return *std::get<Box<SelectStmt>>(query.body.node);
  }
};

// Each statement is answered twice from the same reader, once by the chosen strategy and once by
// the general path, first on a read snapshot and then inside a write transaction. Using one reader
// for a pair matters: both roads must see the same rows for the comparison to mean anything.
TEST_P(StreamAggregateTest, GivesTheGeneralPathsAnswer) {
  const StreamCase& c = GetParam();
  auto parsed = parse_statement(c.sql, false);
  ASSERT_TRUE(parsed.has_value()) << c.sql << ": " << parsed.error().message();
  const SelectStmt& stmt = select_of(*parsed->get_if<SelectQuery>());
  // The lookup gets the lower-cased table name; stmt.from is dereferenced, so a case has to name a
  // table in FROM, one of those made in SetUp.
  const TableSchema* table = get_table_ci(conn->catalog(), base::ascii_lower(*stmt.from));
  ASSERT_NE(table, nullptr);
  auto strategy = choose_select_strategy(stmt, *table);
  ASSERT_TRUE(strategy.has_value()) << strategy.error().message();
  // Cast to int so a mismatch prints as a number. Being an EXPECT, a wrong strategy does not stop
  // the answers from being compared.
  EXPECT_EQ(static_cast<int>(strategy->code), static_cast<int>(c.code)) << c.sql;

  txn::ReadTxn snapshot = db->begin_read();
  const TableReader on_snapshot(snapshot, nullptr);
  expect_same(answer(stmt, on_snapshot, StrategyChoice::Chosen),
              answer(stmt, on_snapshot, StrategyChoice::GeneralOnly), c.sql);

  // Inside a write transaction, over rows it changed itself.
  run("BEGIN");
  // The changes touch what the cases read: v and t of the 15 rows whose ids are multiples of 97,
  // up to 1455, then 16 deletions from s. A NULL v stays NULL under v + 1.
  run("UPDATE s SET v = v + 1, t = 'abc' WHERE id % 97 = 0");
  run("DELETE FROM s WHERE id % 89 = 0");
  // Row 5000 has a = 3 and b = 50 and adds one to the count of a = 3 AND b > 10; row 5001 has a =
  // 2 and a NULL b, which b >= 5 must skip. Neither id is a multiple of 7, so both survive the
  // delete that follows.
  run("INSERT INTO ix VALUES (5000, 3, 50, 1), (5001, 2, NULL, 0)");
  run("DELETE FROM ix WHERE id % 7 = 0");
  ASSERT_NE(conn->write_transaction(), nullptr);
  // This reader sees the uncommitted changes above, whereas the snapshot opened before BEGIN keeps
  // the earlier state.
  const TableReader in_write(*conn->write_transaction(), nullptr);
  expect_same(answer(stmt, in_write, StrategyChoice::Chosen),
              answer(stmt, in_write, StrategyChoice::GeneralOnly), c.sql);
  run("ROLLBACK");
}

// Several cases depend on the data built in SetUp. In s, id > 5000 matches nothing, as ids end at
// 1502, so the aggregates run over no rows, and ORDER BY 1 / COUNT(v) over that range divides by a
// count of 0. The condition 10 / (id - 1000) > 0 divides by zero only at id 1000, past 999 ids
// where it can be evaluated. SUM(m) meets the text at id 777, which FILTER (WHERE id < 700) keeps
// out.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamAggregateTest,
    ::testing::Values(
        StreamCase{"EveryKind", "SELECT COUNT(*), COUNT(v), SUM(v), AVG(v), MIN(v), MAX(v) FROM s"},
        StreamCase{"KeyRange",
                   "SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM s WHERE id BETWEEN 200 AND 900"},
        StreamCase{"KeyPoint", "SELECT COUNT(*), SUM(v) FROM s WHERE id = 77"},
        StreamCase{"EmptyRange",
                   "SELECT COUNT(*), COUNT(v), SUM(v), AVG(r), MIN(t), MAX(iv) "
                   "FROM s WHERE id > 5000"},
        StreamCase{"EmptyTable", "SELECT COUNT(*), SUM(v), MAX(v) FROM e"},
        StreamCase{"FilteredScan", "SELECT COUNT(*), SUM(r), AVG(v) FROM s WHERE k > 20 AND v < 0"},
        StreamCase{"WhereOnText", "SELECT COUNT(*), MAX(id) FROM s WHERE t = 'ABC'"},
        StreamCase{"Reals", "SELECT SUM(r), AVG(r), MIN(r), MAX(r) FROM s"},
        StreamCase{"NocaseExtremesKeepTheFirst", "SELECT MIN(t), MAX(t), COUNT(t) FROM s"},
        StreamCase{"ExplicitCollation", "SELECT MAX(t COLLATE BINARY), MIN(t COLLATE RTRIM) FROM s",
                   General},
        StreamCase{"Intervals", "SELECT SUM(iv), AVG(iv), MIN(iv), MAX(iv) FROM s"},
        StreamCase{"Distinct",
                   "SELECT COUNT(DISTINCT t), SUM(DISTINCT k), AVG(DISTINCT v), "
                   "MAX(DISTINCT t) FROM s",
                   General},
        StreamCase{"Filter",
                   "SELECT COUNT(*) FILTER (WHERE v > 0), SUM(v) FILTER (WHERE k = 3), "
                   "MIN(r) FILTER (WHERE t IS NULL) FROM s",
                   General},
        StreamCase{"ExpressionArguments",
                   "SELECT SUM(LENGTH(t)), MAX(v * 2 + k), AVG(CASE WHEN v > 0 THEN r END) FROM s",
                   General},
        StreamCase{"ExpressionsOverAggregates",
                   "SELECT SUM(v) + COUNT(*) AS n, COALESCE(MAX(v), 0) - MIN(v), 1 FROM s",
                   General},
        StreamCase{"ShortRowsReadTheirDefault", "SELECT SUM(d), COUNT(d), MIN(d) FROM s"},
        StreamCase{"BeyondSixtyFourBitsOnTheWay", "SELECT SUM(big) FROM s"},
        StreamCase{"Overflow", "SELECT COUNT(*), SUM(big) FILTER (WHERE id <= 4) FROM s", General},
        StreamCase{"MixedTypesFail", "SELECT COUNT(*), SUM(m) FROM s"},
        StreamCase{"MixedTypesPastTheFilter", "SELECT SUM(m) FILTER (WHERE id < 700) FROM s",
                   General},
        StreamCase{"RealAmongIntegers", "SELECT SUM(m), AVG(m) FILTER (WHERE id < 777) FROM s",
                   General},
        StreamCase{"NumbersThenIntervalsFail",
                   "SELECT SUM(CASE WHEN id = 600 THEN iv ELSE v END) FROM s", General},
        StreamCase{"ArgumentErrorOutranksAnEarlierFoldError",
                   "SELECT SUM(CASE WHEN id = 10 THEN t ELSE CAST(v AS TEXT) || 1 / (id - 1400) "
                   "END) FROM s",
                   General},
        StreamCase{"FilterErrorOutranksAnEarlierArgumentError",
                   "SELECT SUM(1 / (id - 5)) FILTER (WHERE 1 / (id - 1300) > 0) FROM s", General},
        StreamCase{"ErrorOfTheFirstItemWins",
                   "SELECT SUM(m), SUM(big) FILTER (WHERE id < 3) FROM s", General},
        StreamCase{"ErrorAfterTheAggregates", "SELECT SUM(v) / (COUNT(*) - COUNT(*)) FROM s",
                   General},
        StreamCase{"WhereErrorMidScan",
                   "SELECT COUNT(*), SUM(v) FROM s WHERE 10 / (id - 1000) > 0"},
        StreamCase{"LimitZero", "SELECT SUM(v) FROM s LIMIT 0"},
        StreamCase{"OffsetOne", "SELECT SUM(v), MAX(t) FROM s WHERE k = 2 OFFSET 1"},
        StreamCase{"BadLimit", "SELECT SUM(v) FROM s LIMIT 'a'"},
        StreamCase{"DistinctOfOneRow", "SELECT DISTINCT COUNT(*), MAX(k) FROM s"},
        StreamCase{"IndexCountEquality", "SELECT COUNT(*) FROM ix WHERE a = 3"},
        StreamCase{"IndexCountRange", "SELECT COUNT(*) AS n FROM ix WHERE a = 3 AND b > 10"},
        StreamCase{"IndexCountBounds",
                   "SELECT COUNT(*), COUNT(*) FROM ix WHERE a = 2 AND b >= 5 AND b < 40"},
        StreamCase{"IndexCountSkipsNullsUnderABound",
                   "SELECT COUNT(*) FROM ix WHERE a = 1 AND b <= 30"},
        StreamCase{"IndexCountEmpty", "SELECT COUNT(*) FROM ix WHERE a = 9"},
        StreamCase{"IndexCountLimitZero", "SELECT COUNT(*) FROM ix WHERE a = 3 LIMIT 0"},
        StreamCase{"IndexWalkWithAnotherConjunct", "SELECT COUNT(*) FROM ix WHERE a = 3 AND c = 1"},
        StreamCase{"IndexWalkFilteredCount",
                   "SELECT COUNT(*) FILTER (WHERE c > 0), SUM(b) FROM ix WHERE a = 3", General},
        StreamCase{"BareColumnBesideAnAggregate", "SELECT k, COUNT(*) FROM s", General},
        StreamCase{"Having", "SELECT SUM(v) FROM s HAVING COUNT(*) > 3", General},
        StreamCase{"OrderedAggregate", "SELECT SUM(v) FROM s ORDER BY 1"},
        StreamCase{"OrderedByAnotherAggregateLimited",
                   "SELECT SUM(v), MIN(t) FROM s ORDER BY MAX(k) DESC LIMIT 1"},
        // An ORDER BY expression is evaluated on the one row, so its failure is the
        // statement's; one that reads a row goes to the general path.
        StreamCase{"OrderByUnknownColumn", "SELECT SUM(v) AS q FROM s ORDER BY zz", General},
        StreamCase{"CountOrderedByUnknownColumn", "SELECT COUNT(*) FROM s ORDER BY zz", General},
        StreamCase{"OrderByFailingConstant", "SELECT SUM(v) FROM s ORDER BY 1 / 0"},
        StreamCase{"CountOrderedByFailingConstant", "SELECT COUNT(*) FROM s ORDER BY 1 / 0"},
        StreamCase{"OrderByFailsUnderLimitZero", "SELECT MAX(t) FROM s ORDER BY 1 / 0 LIMIT 0"},
        StreamCase{"OrderByFailingAggregateOfItsOwn", "SELECT COUNT(*) FROM s ORDER BY SUM(m)"},
        StreamCase{"SelectListFailsBeforeOrderBy",
                   "SELECT SUM(m) FROM s ORDER BY 1 / (COUNT(*) - COUNT(*))"},
        StreamCase{"OrderByOverAnEmptyRange",
                   "SELECT SUM(v) FROM s WHERE id > 5000 ORDER BY 1 / COUNT(v)"},
        StreamCase{"OrderByCountOfAnIndexRange",
                   "SELECT COUNT(*) FROM ix WHERE a = 9 ORDER BY 1 / COUNT(*)"},
        StreamCase{"OrderByOverTheIndex", "SELECT SUM(b) FROM ix ORDER BY 1 / (MIN(a) - MIN(a))"},
        StreamCase{"OrderByRowColumn", "SELECT SUM(v) FROM s ORDER BY 10 / (id - 1)", General},
        StreamCase{"OrderByVolatileCall", "SELECT SUM(v) FROM s ORDER BY RANDOM()", General},
        StreamCase{"JsonAggregate", "SELECT JSON_AGG(v) FROM s WHERE id < 20", General},
        StreamCase{"NestedAggregate", "SELECT SUM(MAX(v)) FROM s", General},
        StreamCase{"GroupByWithNullGroup",
                   "SELECT k, COUNT(*), SUM(v), AVG(r), MIN(t) FROM s "
                   "GROUP BY k",
                   Grouped},
        StreamCase{"GroupByKeyOrderArrives", "SELECT id % 3, SUM(v) FROM s GROUP BY id", General},
        StreamCase{"GroupByUnderRange",
                   "SELECT k, MAX(iv), COUNT(DISTINCT t) FROM s "
                   "WHERE id BETWEEN 100 AND 400 GROUP BY 1",
                   General},
        StreamCase{"GroupByShortRows", "SELECT d, COUNT(*), SUM(v) FROM s GROUP BY d", Grouped},
        StreamCase{"GroupByFilteredEmpty", "SELECT k, COUNT(*) FROM s WHERE v > 5000 GROUP BY k",
                   Grouped},
        StreamCase{"GroupByExpressionOverKey",
                   "SELECT k * 10 + 1 AS kk, SUM(v) FILTER (WHERE r > 0) FROM s GROUP BY k",
                   General},
        StreamCase{"GroupByDistinctOutput", "SELECT DISTINCT COUNT(*) > 30 FROM s GROUP BY k",
                   General},
        StreamCase{"GroupByLimitOffset", "SELECT k, SUM(v) FROM s GROUP BY k LIMIT 4 OFFSET 3",
                   General},
        StreamCase{"GroupByOverflowInOneGroup", "SELECT big, SUM(big) FROM s GROUP BY big",
                   Grouped},
        StreamCase{"GroupByErrorOfALaterGroupFirstInOrder", "SELECT k, SUM(m) FROM s GROUP BY k",
                   Grouped},
        StreamCase{"GroupByKeyNotInteger", "SELECT m, COUNT(*) FROM s GROUP BY m", Grouped},
        StreamCase{"GroupOrderByAggregateTiesInKeyOrder",
                   "SELECT k, COUNT(*) > 30 FROM s GROUP BY k ORDER BY 2 DESC", General},
        StreamCase{"GroupOrderByKeyDescending",
                   "SELECT k, SUM(v) FROM s GROUP BY k ORDER BY k DESC", Grouped},
        StreamCase{"GroupOrderByKeyNullsLast",
                   "SELECT k, MAX(t) FROM s GROUP BY k ORDER BY k NULLS LAST", Grouped},
        StreamCase{"GroupOrderByAliasThenLimit",
                   "SELECT k, SUM(v) AS total FROM s GROUP BY k ORDER BY total, 1 LIMIT 5 OFFSET 2",
                   General},
        StreamCase{"GroupOrderByCollatedAggregate",
                   "SELECT k, MIN(t) AS low FROM s WHERE v > 0 GROUP BY k ORDER BY low DESC",
                   Grouped},
        StreamCase{"GroupOrderByKeyNotInOutput",
                   "SELECT COUNT(*), SUM(v) FROM s GROUP BY k ORDER BY k DESC", General},
        StreamCase{"GroupOrderedDistinct",
                   "SELECT DISTINCT COUNT(*) > 30 AS big FROM s GROUP BY k ORDER BY big", General},
        StreamCase{"GroupOrderedFailingGroup", "SELECT k, SUM(m) FROM s GROUP BY k ORDER BY 2",
                   Grouped},
        StreamCase{"GroupOrderByAnotherColumn", "SELECT k, COUNT(*) FROM s GROUP BY k ORDER BY v",
                   General},
        StreamCase{"GroupOrderByAnAggregateExpression",
                   "SELECT k, COUNT(*) FROM s GROUP BY k ORDER BY SUM(v)", General},
        // ix_ab holds a, b and id: its entries stand in for the rows, met in (a, b, id)
        // order, for aggregates whose answer does not depend on the order.
        StreamCase{"AggregateOverTheIndex",
                   "SELECT COUNT(*), COUNT(b), SUM(b), MIN(b), MAX(a), SUM(id) FROM ix"},
        StreamCase{"AverageOverTheIndexTakesTheTableOrder", "SELECT AVG(b), SUM(a) FROM ix"},
        // ix_ab holds a and id: its entries stand in for the rows, met in (a, b, id) order.
        StreamCase{"GroupByIndexLeadingPart",
                   "SELECT a, MAX(id), MIN(id), COUNT(*), COUNT(a) FROM ix GROUP BY a", Grouped},
        StreamCase{"GroupByIndexSecondPartArrivesOutOfOrder",
                   "SELECT b, MAX(id), COUNT(*), MIN(b) FROM ix GROUP BY b", Grouped},
        StreamCase{"GroupByIndexSumTakesTheTableOrder",
                   "SELECT a, SUM(b), MAX(id) FROM ix GROUP BY a", Grouped},
        StreamCase{"GroupByIndexDistinctCountTakesTheTableOrder",
                   "SELECT a, COUNT(DISTINCT b) FROM ix GROUP BY a", General},
        StreamCase{"GroupByIndexLimitOffset",
                   "SELECT b, MAX(id) FROM ix GROUP BY b LIMIT 3 OFFSET 2", General},
        StreamCase{"GroupByIndexDistinctOutput",
                   "SELECT DISTINCT COUNT(*) > 100 FROM ix GROUP BY a", General}),
    [](const auto& info) { return std::string(info.param.name); });

// The catalog's count answers a lone COUNT(*) with nothing filtering or grouping the
// rows, LIMIT, OFFSET and an ORDER BY of the output applied to its row; it declines
// every other statement (an ORDER BY expression among them, which is evaluated), and
// the dispatcher reports that as a failure when the chooser had picked it.
TEST_F(StreamAggregateTest, CountFromCatalogDeclinesAnyOtherShape) {
  // The column and rows members are read only when answers is true; the declining cases leave the
  // defaults.
  struct CountCase {
    const char* sql;
    bool answers;
    const char* column = "";
    std::size_t rows = 0;
  };
  // The one counted row goes through LIMIT and OFFSET: LIMIT 0 and OFFSET 1 both leave 0 rows,
  // with the column name still expected. Ordering by 1 or by the alias n changes nothing on a
  // single row.
  const CountCase cases[] = {
      {"SELECT COUNT(*) FROM s", true, "COUNT(*)", 1},
      {"SELECT COUNT(*) AS n FROM s LIMIT 0", true, "n", 0},
      {"SELECT COUNT(*) FROM s ORDER BY 1 OFFSET 1", true, "COUNT(*)", 0},
      {"SELECT COUNT(*) AS n FROM s ORDER BY n DESC", true, "n", 1},
      {"SELECT COUNT(*) FROM s ORDER BY zz", false},
      {"SELECT COUNT(*) FROM s ORDER BY 1 / 0", false},
      {"SELECT COUNT(*) FROM s WHERE k > 0", false},
      {"SELECT COUNT(*), 1 FROM s", false},
      {"SELECT COUNT(v) FROM s", false},
      {"SELECT COUNT(*) FROM s GROUP BY k", false},
      {"SELECT COUNT(*) FROM s HAVING COUNT(*) > 0", false},
  };
  txn::ReadTxn snapshot = db->begin_read();
  const TableReader from(snapshot, nullptr);
  for (const CountCase& c : cases) {
    auto parsed = parse_statement(c.sql, false);
    ASSERT_TRUE(parsed.has_value()) << c.sql;
    auto counted = count_star_from_catalog(from, "s", select_of(*parsed->get_if<SelectQuery>()));
    // Declining is a success holding an empty optional, not an error, so both levels are checked
    // before the answer is dereferenced.
    ASSERT_TRUE(counted.has_value()) << c.sql << ": " << counted.error().message();
    ASSERT_EQ(counted->has_value(), c.answers) << c.sql;
    if (!c.answers) continue;
    EXPECT_EQ((*counted)->columns, std::vector<std::string>{c.column}) << c.sql;
    EXPECT_EQ((*counted)->rows.size(), c.rows) << c.sql;
  }
}

// A cancelled statement ends with the interruption on both roads, not with a row.
TEST_F(StreamAggregateTest, CancelledStatementIsInterrupted) {
  auto parsed = parse_statement("SELECT COUNT(*), SUM(v) FROM s WHERE k > 3", false);
  ASSERT_TRUE(parsed.has_value());
  const SelectStmt& stmt = select_of(*parsed->get_if<SelectQuery>());
  // Raised before either road starts, so cancellation is met regardless of how long the scan would
  // take.
  buffer::CancelFlag cancel{1};
  txn::ReadTxn snapshot = db->begin_read();
  const TableReader from(snapshot, &cancel);
  Answer chosen = answer(stmt, from, StrategyChoice::Chosen);
  // Needed before the comparison: two successful answers would both have an empty error and
  // compare equal.
  EXPECT_FALSE(chosen.error.empty());
  EXPECT_EQ(chosen.error, answer(stmt, from, StrategyChoice::GeneralOnly).error);
}

}  // namespace
}  // namespace keldorn::sql::testing

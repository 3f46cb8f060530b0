// WHERE clauses pushed down to one column's bytes against the evaluator's own verdict,
// over one seeded table: each clause runs in the shapes of every strategy that pushes
// it (a scan, the top-k walk in both of its modes, the folded aggregate and the folded
// groups), and each answer, rows or first error, must equal that of the same statement
// whose WHERE only the evaluator can judge. The clauses cover NULLs, INTEGER against
// REAL on both sides, NaN, large integers beside the double they round to, texts with
// and without a collation, dates from text, empty and reversed ranges, NOT BETWEEN, an
// offset on the column, rows stored before a column was added, parameters, and clauses
// that are not pushed at all (OR, AND, NULL constants).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {

struct PushedCase {
  const char* name;
  const char* where;
  // Whether the top-k walk takes the ordered statements (one pushed predicate, read
  // by no key lookup or key range).
  bool top_k = true;
};

void PrintTo(const PushedCase& c, std::ostream* os) {
  *os << c.where;
}

// $1 = 5, $2 = 2.5, $3 = 'abc', $4 = NaN, $5 = '2024-01-20'.
std::vector<Value> parameters() {
  return {Value::integer(5), Value::real(2.5), Value::text("abc"),
          Value::real(std::numeric_limits<double>::quiet_NaN()), Value::text("2024-01-20")};
}

class PushedPredicateTest : public SelectTest, public ::testing::WithParamInterface<PushedCase> {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    run("CREATE TABLE p (id INTEGER PRIMARY KEY, g INTEGER, n INTEGER, r REAL, s TEXT, "
        "c TEXT COLLATE NOCASE, d DATE)");
    // An index sends the rows through the real INSERT, which stores each in its type.
    run("CREATE INDEX p_s ON p (s)");
    std::mt19937 random(5501);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* words[] = {"'abc'", "'ABC'", "'abd'", "'b'", "'B '", "NULL", "''"};
    auto batch = [&](int from, int to) {
      std::string values;
      for (int id = from; id <= to; ++id) {
        std::string n = pick(8) == 0 ? "NULL" : std::to_string(pick(41) - 20);
        if (id == 50) n = "9007199254740993";
        if (id == 51) n = "9007199254740992";
        std::string r = pick(6) == 0 ? "NULL" : fmt::format("{}.5", pick(60) - 30);
        if (id == 60) r = "CAST('NaN' AS REAL)";
        if (id == 61) r = "9007199254740992.0";
        if (id % 97 == 0) r = "2";
        const std::string d = pick(7) == 0 ? "NULL" : fmt::format("'2024-01-{:02}'", 1 + pick(28));
        values += fmt::format("{}({}, {}, {}, {}, {}, {}, {})", values.empty() ? "" : ", ", id,
                              pick(5), n, r, words[pick(7)], words[pick(7)], d);
      }
      run(fmt::format("INSERT INTO p (id, g, n, r, s, c, d) VALUES {}", values));
    };
    batch(1, 700);
    // Rows stored before `late` existed read its DEFAULT.
    run("ALTER TABLE p ADD COLUMN late INTEGER DEFAULT 7");
    batch(701, 1200);
    run("UPDATE p SET late = id % 3 + 6 WHERE id > 1000");
  }

  // The rows of a statement, or its error, as text.
  std::string answer(const std::string& sql) {
    auto result = conn->execute(sql, parameters());
    if (!result) return "error: " + result.error().message();
    const auto* rows = std::get_if<QueryResult>(&result->node);
    if (rows == nullptr) return "not a query";
    return scan_testing::rows_text(rows->rows);
  }

  SelectStrategyCode strategy_of(const std::string& sql) {
    const std::vector<Value> params = parameters();
    StatementParamsScope scope(params);
    const SelectStmt stmt = scan_testing::select_of(sql);
    const TableSchema* table = get_table_ci(conn->catalog(), "p");
    EXPECT_NE(table, nullptr);
    auto strategy = choose_select_strategy(stmt, *table);
    EXPECT_TRUE(strategy.has_value()) << sql;
    return strategy ? strategy->code : SelectStrategyCode::General;
  }
};

const char* kShapes[] = {
    "SELECT id, n, r, late FROM p WHERE {}",
    "SELECT id, r FROM p WHERE {} ORDER BY id LIMIT 9",
    "SELECT id, s FROM p WHERE {} ORDER BY id DESC LIMIT 9 OFFSET 2",
    "SELECT COUNT(*), SUM(n), MIN(r), MAX(d), COUNT(late) FROM p WHERE {}",
    "SELECT g, COUNT(*), SUM(late), MAX(n) FROM p WHERE {} GROUP BY g",
};

TEST_P(PushedPredicateTest, AnswersAsTheEvaluatorJudges) {
  const PushedCase& c = GetParam();
  // The evaluator judges a CASE over the clause; no planner pushes it down.
  const std::string judged = fmt::format("CASE WHEN ({}) THEN 1 END = 1", c.where);
  for (const char* shape : kShapes) {
    const std::string sql = fmt::format(fmt::runtime(shape), c.where);
    const std::string reference = fmt::format(fmt::runtime(shape), judged);
    EXPECT_EQ(answer(sql), answer(reference)) << sql;
  }
  for (const char* shape : {kShapes[1], kShapes[2]}) {
    const std::string sql = fmt::format(fmt::runtime(shape), c.where);
    EXPECT_EQ(strategy_of(sql) == SelectStrategyCode::TopKScan, c.top_k) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, PushedPredicateTest,
    ::testing::Values(
        PushedCase{"IntegerCell", "n > 3"}, PushedCase{"IntegerParameter", "n >= $1"},
        PushedCase{"ParameterFirst", "$1 < n"}, PushedCase{"RealConstantOnIntegers", "n = 2.5"},
        PushedCase{"RealParameterOnIntegers", "n < $2"},
        PushedCase{"IntegerConstantOnReals", "r > 10"}, PushedCase{"IntegerEqualToReals", "r = 2"},
        PushedCase{"LargeIntegerAgainstItsDouble", "n = 9007199254740992.0"},
        PushedCase{"LargeIntegerOnReals", "r >= 9007199254740993"},
        PushedCase{"NaNEquality", "r = $4"}, PushedCase{"NaNInequality", "r <> $4"},
        PushedCase{"NaNOrdering", "r < $4"}, PushedCase{"RealRange", "r BETWEEN -20 AND 20.5"},
        PushedCase{"NotBetweenMixed", "n NOT BETWEEN -2.5 AND 10"},
        PushedCase{"ReversedRangeIsEmpty", "n BETWEEN 30 AND -30"},
        PushedCase{"ReversedNotBetweenTakesAll", "n NOT BETWEEN 30 AND -30"},
        PushedCase{"EmptyRange", "n > 1000"},
        PushedCase{"NullBound", "n BETWEEN NULL AND 5", false},
        PushedCase{"NullConstant", "n >= NULL", false}, PushedCase{"BinaryText", "s = 'abc'"},
        PushedCase{"TextParameter", "s > $3"}, PushedCase{"TextRange", "s BETWEEN 'A' AND 'b'"},
        PushedCase{"CollatedText", "c = 'abc'", false},
        PushedCase{"CollatedRange", "c BETWEEN 'a' AND 'b'", false},
        PushedCase{"TextAgainstIntegers", "n = 'x'", false},
        PushedCase{"DateFromText", "d >= '2024-01-10'"}, PushedCase{"DateFromParameter", "d < $5"},
        PushedCase{"DefaultOfOlderRows", "late = 7"}, PushedCase{"DefaultExcluded", "late <> 7"},
        PushedCase{"DefaultInARange", "late BETWEEN 7 AND 8"},
        PushedCase{"KeyOutsideARange", "id <> 3"},
        PushedCase{"KeyRangeIsNotWalkedWhole", "id > 1100", false},
        PushedCase{"KeyRangeConstantFirst", "50 > id", false},
        PushedCase{"KeyBetween", "id BETWEEN 40 AND 90", false},
        PushedCase{"OffsetOnTheColumn", "n + 1 > 10"},
        PushedCase{"OffsetConstantFirst", "10 < n - 1"},
        PushedCase{"Conjunction", "n > 3 AND r > 0", false},
        PushedCase{"Disjunction", "n > 3 OR r > 0", false}),
    [](const ::testing::TestParamInfo<PushedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing

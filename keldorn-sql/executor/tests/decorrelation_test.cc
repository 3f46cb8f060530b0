// Correlated subqueries answered from one read of their inner table, or by a point read
// planned once, give what running them per outer row gives, on seeded random tables: NULL keys and
// values, duplicate keys, empty inner tables, NOCASE keys, NOT IN over NULLs, a scalar subquery
// matching two rows (its error); outer rows probed as they are read from their stored entries,
// with keys past long cells, added after rows were stored, VIRTUAL or collated. Each shape is run
// as written (decorrelated) and with a LIMIT the answer cannot feel, which keeps the subquery per
// row; both must agree row for row or fail with the same message. The outer rows may also be those
// of a WITH entry. Inside a write transaction (a SELECT after BEGIN, the source of INSERT ...
// SELECT, DELETE's and UPDATE's WHERE) every row is judged by the whole WHERE, its correlated
// scalar subqueries, EXISTS and IN answered from keyed reads: the same rows, the same NULL of an
// IN and the same failure at the same row as the run per row (two inner rows for a row's key, a
// division by zero met for some keys or inner rows only, or in an IN's left operand), REAL keys
// meeting INTEGER ones too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

struct Shape {
  std::string name;
  // `{}` stands for the subquery's tail: empty as written, a LIMIT for the per-row run.
  std::string sql;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"Exists", "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"NotExists",
       "SELECT id FROM o WHERE NOT EXISTS (SELECT 1 FROM t WHERE o.k = t.k{}) ORDER BY id"},
      {"ExistsWithResidual",
       "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w > o.v{}) ORDER BY "
       "id"},
      {"ExistsInnerFilterAndPlainConjunct",
       "SELECT id FROM o WHERE o.v > 2 AND EXISTS (SELECT tid FROM t WHERE k = o.k AND w < 5{}) "
       "ORDER BY id"},
      {"ExistsTwoKeys",
       "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w = o.v{}) ORDER BY "
       "id"},
      {"ExistsNocaseKey",
       "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.s = o.s{}) ORDER BY id"},
      {"ExistsBinaryOuterKeyFirst",
       "SELECT id FROM o WHERE NOT EXISTS (SELECT 1 FROM t WHERE o.b = t.s{}) ORDER BY id"},
      {"ExistsOverView",
       "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM tv WHERE tv.k = o.k AND tv.w > o.v{}) "
       "ORDER BY id"},
      {"NotExistsOverViewNocase",
       "SELECT id FROM o WHERE NOT EXISTS (SELECT 1 FROM tv AS x WHERE x.s = o.s AND w < 3{}) "
       "ORDER BY id"},
      {"In", "SELECT id FROM o WHERE o.v IN (SELECT w FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"NotIn",
       "SELECT id FROM o WHERE o.v NOT IN (SELECT w FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"NotInNocase",
       "SELECT id FROM o WHERE o.b NOT IN (SELECT s FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"InAndExists",
       "SELECT id FROM o WHERE o.v IN (SELECT w FROM t WHERE t.k = o.k{}) AND NOT EXISTS "
       "(SELECT 1 FROM t WHERE t.w = o.k{}) ORDER BY id"},
      {"ScalarMax",
       "SELECT id FROM o WHERE o.v < (SELECT max(w) FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"ScalarCountEqualsZero",
       "SELECT id FROM o WHERE 0 = (SELECT count(*) FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"ScalarCountRight",
       "SELECT id FROM o WHERE o.v >= (SELECT count(*) FROM t WHERE t.k = o.k{}) ORDER BY id"},
      {"ScalarPlainInWhere",
       "SELECT id FROM o WHERE o.v = (SELECT w FROM t WHERE t.tid = o.k{}) ORDER BY id"},
      {"SelectListCount",
       "SELECT id, (SELECT count(*) FROM t WHERE t.k = o.k{}) FROM o ORDER BY id"},
      {"SelectListSumAliased",
       "SELECT id, (SELECT sum(w) FROM t WHERE t.k = o.k{}) AS total, v FROM o ORDER BY id"},
      {"SelectListPlainMayFail",
       "SELECT id, (SELECT w FROM t WHERE t.k = o.k{}) FROM o ORDER BY id"},
      {"SelectListPlainByKey",
       "SELECT id, (SELECT w FROM t WHERE t.tid = o.k{}), (SELECT count(*) FROM t WHERE t.s = "
       "o.s{}) FROM o WHERE o.v <> 3 ORDER BY id"},
      {"SelectListPointReadByExpression",
       "SELECT id, (SELECT w FROM t WHERE t.tid = o.k * 2 - 1{}), (SELECT s FROM t AS x WHERE "
       "o.v / 2.0 = x.tid{}) FROM o ORDER BY id"},
      {"WherePointReadByExpression",
       "SELECT id FROM o WHERE o.v < (SELECT w FROM t WHERE tid = o.k + 1{}) ORDER BY id"},
      {"SelectListNocaseGroups",
       "SELECT id, (SELECT count(*) FROM t WHERE o.s = t.b{}) FROM o ORDER BY id"},
  };
  return all;
}

// WHEREs over o judged on every row inside a write transaction.
const std::vector<Shape>& write_transaction_shapes() {
  static const std::vector<Shape> all = {
      {"PlainScalarBesidePlainConjunct", "(SELECT t.w FROM t WHERE t.k = o.k{}) = 2 AND o.v < 4"},
      {"PlainScalarAfterPlainConjunct", "o.v < 4 AND 2 = (SELECT t.w FROM t WHERE t.k = o.k{})"},
      {"PlainScalarOfFewInnerRows",
       "(SELECT w FROM t WHERE t.k = o.k AND t.tid < 4{}) IS NOT NULL OR o.v = 0"},
      {"CountBelowOuterValue", "o.v >= (SELECT count(*) FROM t WHERE t.k = o.k{})"},
      {"CountOfNoRowsIsZero", "(SELECT count(*) FROM t WHERE t.k = o.k{}) = 0"},
      {"MaxUnderNocaseKeys", "(SELECT max(w) FROM t WHERE t.s = o.s{}) > 1"},
      {"CountOfBinaryOuterKeyAgainstNocaseColumn",
       "(SELECT count(*) FROM t WHERE o.b = t.s{}) = 1"},
      {"CountOfNocaseOuterKeyAgainstBinaryColumn",
       "(SELECT count(*) FROM t WHERE o.s = t.b{}) = 1"},
      {"PlainTextKeyWithInnerFilter", "(SELECT w FROM t WHERE t.b = o.b AND t.w > 4{}) IS NULL"},
      {"TwoKeys", "(SELECT sum(w) FROM t WHERE t.k = o.k AND t.s = o.s{}) > 3"},
      {"RealKeysAgainstIntegerKeys", "(SELECT count(*) FROM t WHERE t.r = o.k{}) > 0"},
      {"ValueDividesByZeroForSomeKeys",
       "(SELECT 12 / (t.w - 3) FROM t WHERE t.k = o.k AND t.tid < 5{}) > 1"},
      {"InnerFilterDividesByZero",
       "(SELECT count(*) FROM t WHERE t.k = o.k AND 12 / (t.w - 3) > 1{}) > 0"},
      {"ScalarUnderCase",
       "CASE WHEN o.v > 3 THEN (SELECT w FROM t WHERE t.k = o.k{}) ELSE 0 END = 1"},
      {"ScalarInsideArithmetic", "coalesce((SELECT min(w) FROM t WHERE t.k = o.k{}), 9) + o.v > 6"},
      {"ScalarWithVolatileFilter",
       "(SELECT count(*) FROM t WHERE t.k = o.k AND random() IS NOT NULL{}) > 1"},
      {"ExistsBesideScalar",
       "EXISTS (SELECT 1 FROM t WHERE t.k = o.k{}) AND (SELECT count(*) FROM t WHERE t.w = "
       "o.v{}) < 3"},
      {"NotExistsUnderOr", "NOT EXISTS (SELECT 1 FROM t WHERE t.s = o.s{}) OR o.v = 1"},
      {"ExistsWithInnerFilterUnderNot",
       "NOT (EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w < 3{})) AND o.k IS NOT NULL"},
      {"ExistsBeyondItsKeys",
       "EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w > o.v{}) OR (SELECT count(*) FROM t "
       "WHERE t.k = o.v{}) = 2"},
      {"In", "o.v IN (SELECT w FROM t WHERE t.k = o.k{})"},
      {"NotInBesidePlainConjunct", "o.v NOT IN (SELECT w FROM t WHERE t.k = o.k{}) AND o.id > 2"},
      {"NotInOverNullsIsNull", "(o.b NOT IN (SELECT s FROM t WHERE t.k = o.k{})) IS NULL"},
      {"InOfTextAgainstNocaseColumn",
       "o.b IN (SELECT s FROM t WHERE t.k = o.k{}) = (o.v > 2) OR o.v IS NULL"},
      {"InOfRealValues", "o.v IN (SELECT r FROM t WHERE t.k = o.k{})"},
      {"InLeftDividesByZero", "12 / (o.v - 3) IN (SELECT w FROM t WHERE t.s = o.s{})"},
      {"InTwoKeysUnderNot",
       "NOT (o.k IN (SELECT w FROM t WHERE t.k = o.v AND t.b = o.b{})) AND o.v < 5"},
  };
  return all;
}

// Over o's rows read from their stored entries, where the probes' key columns sit past a
// cell of up to 20,000 bytes, were added after half the rows were stored (DEFAULT or
// NULL for those), are VIRTUAL, or are text under NOCASE; an IN's left operand and the
// conjuncts beyond an EXISTS's keys read the long cell, and each row comes back whole.
const std::vector<Shape>& stored_row_shapes() {
  static const std::vector<Shape> all = {
      {"ExistsOnAddedColumn", "WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.v{})"},
      {"NotExistsOnAddedNocaseColumn", "WHERE NOT EXISTS (SELECT 1 FROM t WHERE o.n = t.b{})"},
      {"ExistsOnAddedColumnWithoutDefault", "WHERE EXISTS (SELECT 1 FROM t WHERE t.w = o.m{})"},
      {"ExistsOnVirtualColumn", "WHERE EXISTS (SELECT 1 FROM t WHERE t.w = o.g{})"},
      {"ExistsResidualReadsTheLongCell",
       "WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w < length(o.big) % 7{})"},
      {"NotExistsNocaseKeyAfterTheLongCell",
       "WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.s = o.s AND t.w > o.v{})"},
      {"InLeftReadsTheLongCell", "WHERE length(o.big) % 5 IN (SELECT w FROM t WHERE t.s = o.s{})"},
      {"NotInOnAddedColumns", "WHERE o.v NOT IN (SELECT w FROM t WHERE t.k = o.k AND t.b = o.n{})"},
      {"PlainConjunctsFirst",
       "WHERE length(big) > 100 AND EXISTS (SELECT 1 FROM t WHERE t.s = o.n{}) AND o.v > 1"},
      {"CellTestedConjunctAndTwoProbesOnOneColumn",
       "WHERE o.k IS NOT NULL AND EXISTS (SELECT 1 FROM t WHERE t.k = o.k{}) AND o.k NOT IN "
       "(SELECT w FROM t WHERE t.s = o.s{})"},
      {"ProbeBesideScalarComparison",
       "WHERE o.v IN (SELECT w FROM t WHERE t.k = o.k{}) AND o.g >= (SELECT count(*) FROM t "
       "WHERE t.k = o.v{})"},
  };
  return all;
}

std::string rendered(const SqlResult<ExecutionResult>& result) {
  if (!result) return "error: " + result.error().message();
  const auto* rows = std::get_if<QueryResult>(&result->node);
  if (rows == nullptr) return "no rows";
  std::string out = fmt::format("{}\n", fmt::join(rows->columns, "|"));
  for (const Row& row : rows->rows) out += render_row(row) + "\n";
  return out;
}

std::string maybe_null(std::mt19937& gen, std::string value) {
  return std::uniform_int_distribution<int>(0, 5)(gen) == 0 ? "NULL" : value;
}

class DecorrelatedAnswers : public InsertTest, public ::testing::WithParamInterface<int> {
 protected:
  // o: 0..40 rows, t: 0..60 rows, small key domains so keys repeat and miss.
  void seed_tables(int seed) {
    run_all(
        {"CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, s TEXT COLLATE "
         "NOCASE, b TEXT)",
         "CREATE TABLE t (tid INTEGER PRIMARY KEY, k INTEGER, w INTEGER, s TEXT COLLATE "
         "NOCASE, b TEXT, r REAL)",
         "CREATE TABLE sink (id INTEGER PRIMARY KEY)"});
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    auto small = [&](int hi) {
      return std::to_string(std::uniform_int_distribution<int>(0, hi)(gen));
    };
    const char* texts[] = {"'a'", "'A'", "'b'", "'B '", "'c'"};
    auto text = [&] { return std::string(texts[std::uniform_int_distribution<int>(0, 4)(gen)]); };
    const int outer = std::uniform_int_distribution<int>(0, 40)(gen);
    const int inner = seed % 5 == 0 ? 0 : std::uniform_int_distribution<int>(0, 60)(gen);
    for (int i = 1; i <= outer; ++i) {
      run(fmt::format("INSERT INTO o VALUES ({}, {}, {}, {}, {})", i, maybe_null(gen, small(6)),
                      maybe_null(gen, small(6)), maybe_null(gen, text()), maybe_null(gen, text())));
    }
    const char* reals[] = {"1.0", "2.5", "3.0", "-0.0", "4.0"};
    auto real = [&] { return std::string(reals[std::uniform_int_distribution<int>(0, 4)(gen)]); };
    for (int i = 1; i <= inner; ++i) {
      run(fmt::format("INSERT INTO t VALUES ({}, {}, {}, {}, {}, {})", i, maybe_null(gen, small(6)),
                      maybe_null(gen, small(6)), maybe_null(gen, text()), maybe_null(gen, text()),
                      maybe_null(gen, real())));
    }
  }

  // o's keys past a long cell, in columns added after half its rows, or VIRTUAL.
  void seed_stored_row_tables(int seed) {
    run_all(
        {"CREATE TABLE o (id INTEGER PRIMARY KEY, big TEXT, k INTEGER, s TEXT COLLATE NOCASE, g "
         "INTEGER GENERATED ALWAYS AS (k * 2) VIRTUAL)",
         "CREATE TABLE t (tid INTEGER PRIMARY KEY, k INTEGER, w INTEGER, s TEXT COLLATE "
         "NOCASE, b TEXT)"});
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    auto pick = [&](int hi) { return std::uniform_int_distribution<int>(0, hi)(gen); };
    const char* texts[] = {"'a'", "'A'", "'b'", "'B '", "'c'"};
    auto text = [&] { return std::string(texts[pick(4)]); };
    const std::size_t lengths[] = {0, 3, 101, 3000, 20000};
    auto big = [&] {
      return maybe_null(gen, fmt::format("'{}'", std::string(lengths[pick(4)], 'x')));
    };
    auto add_columns = [&] {
      run_all({"ALTER TABLE o ADD COLUMN v INTEGER DEFAULT 2",
               "ALTER TABLE o ADD COLUMN n TEXT COLLATE NOCASE DEFAULT 'A'",
               "ALTER TABLE o ADD COLUMN m INTEGER"});
    };
    const int outer = pick(40);
    for (int i = 1; i <= outer / 2; ++i) {
      run(fmt::format("INSERT INTO o (id, big, k, s) VALUES ({}, {}, {}, {})", i, big(),
                      maybe_null(gen, std::to_string(pick(6))), maybe_null(gen, text())));
    }
    add_columns();
    for (int i = outer / 2 + 1; i <= outer; ++i) {
      run(fmt::format("INSERT INTO o (id, big, k, s, v, n, m) VALUES ({}, {}, {}, {}, {}, {}, {})",
                      i, big(), maybe_null(gen, std::to_string(pick(6))), maybe_null(gen, text()),
                      maybe_null(gen, std::to_string(pick(6))), maybe_null(gen, text()),
                      maybe_null(gen, std::to_string(pick(12)))));
    }
    const int inner = seed % 5 == 0 ? 0 : pick(60);
    for (int i = 1; i <= inner; ++i) {
      run(fmt::format("INSERT INTO t VALUES ({}, {}, {}, {}, {})", i,
                      maybe_null(gen, std::to_string(pick(6))),
                      maybe_null(gen, std::to_string(pick(12))), maybe_null(gen, text()),
                      maybe_null(gen, text())));
    }
  }

  // Each shape as written (decorrelated) and with a LIMIT that keeps its subqueries per
  // row give the same rows, or fail with the same message.
  void expect_decorrelated_equal_per_row(std::span<const Shape> shapes, std::string_view head,
                                         std::string_view tail) {
    for (const Shape& shape : shapes) {
      const std::string sql = fmt::format("{}{}{}", head, shape.sql, tail);
      const std::string decorrelated = fmt::format(fmt::runtime(sql), "", "");
      const std::string per_row =
          fmt::format(fmt::runtime(sql), " LIMIT 1000000", " LIMIT 1000000");
      // The output names of unaliased items hold their text: the LIMIT is no part of it.
      std::string expected = rendered(conn->execute(per_row, {}));
      for (std::size_t at; (at = expected.find(" LIMIT 1000000")) != std::string::npos;) {
        expected.erase(at, 14);
      }
      EXPECT_EQ(rendered(conn->execute(decorrelated, {})), expected)
          << shape.name << " seed " << GetParam();
    }
  }
};

TEST_P(DecorrelatedAnswers, EqualPerRowEvaluation) {
  seed_tables(GetParam());
  expect_decorrelated_equal_per_row(shapes(), "", "");
}

// What one statement over `where` answers inside a transaction, with what it left in o
// and sink, the transaction rolled back afterwards.
std::string answer_in_transaction(Connection& conn, std::string_view statement,
                                  std::string_view where) {
  std::string out = rendered(conn.execute("BEGIN", {}));
  out += rendered(conn.execute(fmt::format(fmt::runtime(statement), where), {}));
  for (const char* table : {"o", "sink"}) {
    out += rendered(conn.execute(fmt::format("SELECT * FROM {} ORDER BY 1", table), {}));
  }
  return out + rendered(conn.execute("ROLLBACK", {}));
}

TEST_P(DecorrelatedAnswers, WriteTransactionKeyedReadsEqualPerRowEvaluation) {
  seed_tables(GetParam());
  const char* statements[] = {
      "SELECT id FROM o WHERE {} ORDER BY id",
      "INSERT INTO sink SELECT id FROM o WHERE {}",
      "DELETE FROM o WHERE {}",
      "UPDATE o SET v = v + 10 WHERE {}",
  };
  for (const Shape& shape : write_transaction_shapes()) {
    const std::string keyed = fmt::format(fmt::runtime(shape.sql), "", "");
    const std::string per_row =
        fmt::format(fmt::runtime(shape.sql), " LIMIT 1000000", " LIMIT 1000000");
    for (const char* statement : statements) {
      EXPECT_EQ(answer_in_transaction(*conn, statement, keyed),
                answer_in_transaction(*conn, statement, per_row))
          << shape.name << " seed " << GetParam() << ": " << statement;
    }
  }
}

TEST_P(DecorrelatedAnswers, StoredRowProbesEqualPerRowEvaluation) {
  seed_stored_row_tables(GetParam());
  expect_decorrelated_equal_per_row(
      stored_row_shapes(), "SELECT id, length(big), substr(big, 1, 2), k, s, g, v, n, m FROM o ",
      " ORDER BY id");
}

// The same shapes with the outer rows those of a WITH entry over o, under an alias and
// under the entry's own name (which hides the table): decorrelated over the entry's rows,
// they give what the table's rows give per row.
TEST_P(DecorrelatedAnswers, EntryRowsEqualPerRowEvaluationOverTheTable) {
  seed_tables(GetParam());
  const std::pair<const char*, const char*> entries[] = {
      {"WITH oc AS (SELECT * FROM o) ", " FROM oc AS o "},
      {"WITH o AS (SELECT * FROM o) ", " FROM o "},
  };
  for (const Shape& shape : shapes()) {
    const std::string per_row =
        fmt::format(fmt::runtime(shape.sql), " LIMIT 1000000", " LIMIT 1000000");
    std::string expected = rendered(conn->execute(per_row, {}));
    for (std::size_t at; (at = expected.find(" LIMIT 1000000")) != std::string::npos;) {
      expected.erase(at, 14);
    }
    for (const auto& [with, from] : entries) {
      std::string over_entry = fmt::format(fmt::runtime(shape.sql), "", "");
      const std::size_t at = over_entry.find(" FROM o ");
      ASSERT_NE(at, std::string::npos) << shape.name;
      over_entry = with + over_entry.replace(at, 8, from);
      EXPECT_EQ(rendered(conn->execute(over_entry, {})), expected)
          << shape.name << " seed " << GetParam() << ": " << over_entry;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DecorrelatedAnswers, ::testing::Range(0, 40),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return fmt::format("Seed{}", info.param);
                         });

}  // namespace
}  // namespace keldorn::sql::testing

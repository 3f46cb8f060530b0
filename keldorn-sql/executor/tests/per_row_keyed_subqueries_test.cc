// A WHERE judged on every row inside a write transaction (a SELECT after BEGIN, the
// source of INSERT ... SELECT, DELETE's and UPDATE's WHERE) answers its correlated
// scalar subqueries, EXISTS and IN from keyed reads of their inner tables, and must
// give what running them once per row gives: the same rows, the same NULL of an IN,
// and the same failure (a plain scalar subquery finding two rows for a row's key, a
// division by zero met for some keys or inner rows only, or in an IN's left operand).
// Each shape runs as written and with a LIMIT its answer cannot feel, which keeps
// every subquery run per row, over seeded random tables with NULL keys, repeated and
// missing keys, NOCASE and binary text keys meeting each other, REAL keys meeting
// INTEGER ones, and empty inner tables.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {
namespace per_row_keyed {

struct Shape {
  const char* name;
  // A WHERE over o; `{}` stands for each subquery's tail: empty, or the LIMIT.
  const char* where;
};

const Shape kShapes[] = {
    {"PlainScalarBesidePlainConjunct", "(SELECT t.w FROM t WHERE t.k = o.k{}) = 2 AND o.v < 4"},
    {"PlainScalarAfterPlainConjunct", "o.v < 4 AND 2 = (SELECT t.w FROM t WHERE t.k = o.k{})"},
    {"PlainScalarOfFewInnerRows",
     "(SELECT w FROM t WHERE t.k = o.k AND t.tid < 4{}) IS NOT NULL OR o.v = 0"},
    {"CountBelowOuterValue", "o.v >= (SELECT count(*) FROM t WHERE t.k = o.k{})"},
    {"CountOfNoRowsIsZero", "(SELECT count(*) FROM t WHERE t.k = o.k{}) = 0"},
    {"MaxUnderNocaseKeys", "(SELECT max(w) FROM t WHERE t.s = o.s{}) > 1"},
    {"CountOfBinaryOuterKeyAgainstNocaseColumn", "(SELECT count(*) FROM t WHERE o.b = t.s{}) = 1"},
    {"CountOfNocaseOuterKeyAgainstBinaryColumn", "(SELECT count(*) FROM t WHERE o.s = t.b{}) = 1"},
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

std::string maybe_null(std::mt19937& gen, std::string value) {
  return std::uniform_int_distribution<int>(0, 5)(gen) == 0 ? "NULL" : std::move(value);
}

class PerRowKeyedSubqueries : public InsertTest, public ::testing::WithParamInterface<int> {
 protected:
  // o: 0..40 rows, t: 0..60 rows over small key domains, so keys repeat and miss.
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
    const char* reals[] = {"1.0", "2.5", "3.0", "-0.0", "4.0"};
    auto real = [&] { return std::string(reals[std::uniform_int_distribution<int>(0, 4)(gen)]); };
    const int outer = std::uniform_int_distribution<int>(0, 40)(gen);
    const int inner = seed % 5 == 0 ? 0 : std::uniform_int_distribution<int>(0, 60)(gen);
    for (int i = 1; i <= outer; ++i) {
      run(fmt::format("INSERT INTO o VALUES ({}, {}, {}, {}, {})", i, maybe_null(gen, small(6)),
                      maybe_null(gen, small(6)), maybe_null(gen, text()), maybe_null(gen, text())));
    }
    for (int i = 1; i <= inner; ++i) {
      run(fmt::format("INSERT INTO t VALUES ({}, {}, {}, {}, {}, {})", i, maybe_null(gen, small(6)),
                      maybe_null(gen, small(6)), maybe_null(gen, text()), maybe_null(gen, text()),
                      maybe_null(gen, real())));
    }
  }

  std::string rendered(const SqlResult<ExecutionResult>& result) {
    if (!result) return "error: " + result.error().message();
    const auto* rows = std::get_if<QueryResult>(&result->node);
    if (rows == nullptr) return "no rows";
    std::string out;
    for (const Row& row : rows->rows) out += render_row(row) + "\n";
    return out;
  }

  // What one statement over `where` answers inside a transaction, with what it left in
  // o and sink, the transaction rolled back afterwards.
  std::string answer(std::string_view statement, std::string_view where) {
    run("BEGIN");
    std::string out = rendered(conn->execute(fmt::format(fmt::runtime(statement), where), {}));
    for (const char* table : {"o", "sink"}) {
      out += fmt::format("{}:", table);
      auto left = conn->execute(fmt::format("SELECT * FROM {} ORDER BY 1", table), {});
      out += rendered(left);
    }
    run("ROLLBACK");
    return out;
  }
};

TEST_P(PerRowKeyedSubqueries, AnswerAsRunPerRow) {
  seed_tables(GetParam());
  const char* statements[] = {
      "SELECT id FROM o WHERE {} ORDER BY id",
      "INSERT INTO sink SELECT id FROM o WHERE {}",
      "DELETE FROM o WHERE {}",
      "UPDATE o SET v = v + 10 WHERE {}",
  };
  for (const Shape& shape : kShapes) {
    const std::string keyed = fmt::format(fmt::runtime(shape.where), "", "");
    const std::string per_row =
        fmt::format(fmt::runtime(shape.where), " LIMIT 1000000", " LIMIT 1000000");
    for (const char* statement : statements) {
      EXPECT_EQ(answer(statement, keyed), answer(statement, per_row))
          << shape.name << " seed " << GetParam() << ": " << statement;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PerRowKeyedSubqueries, ::testing::Range(0, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return fmt::format("Seed{}", info.param);
                         });

}  // namespace per_row_keyed
}  // namespace
}  // namespace keldorn::sql::testing

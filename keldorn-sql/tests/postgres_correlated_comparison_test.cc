// Generated scripts of correlated subqueries that the engine and PostgreSQL 15 must agree
// on: EXISTS, NOT EXISTS, IN, NOT IN and scalar subqueries reading the outer row in
// WHERE filters, select lists, UPDATE SET values and DELETE filters (some over the table
// being changed), and data-changing WITH entries and bodies whose RETURNING rows the
// rest of the query reads. Each statement must succeed or fail on both sides alike (a
// scalar subquery may return two rows), a statement's rows must be equal, and after
// every script the tables must hold the same rows. No statement reads a table that a
// data-changing entry of the same statement changes, where PostgreSQL's one snapshot
// and the engine's order of entries differ. Without a PostgreSQL cluster the test skips.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/tests/postgres_cluster.h"
#include "keldorn-sql/tests/postgres_script_comparison.h"

namespace keldorn::sql::testing {
namespace {

constexpr int kScripts = 30;
constexpr int kStatementsPerScript = 12;

std::string maybe_null(Numbers& n, std::uint32_t bound) {
  return n.next(7) == 0 ? "NULL" : std::to_string(n.next(bound) + 1);
}

// A condition on an o row that reads t (or o itself) through a subquery. Every draw is
// made in its own statement, so the text does not hang on argument evaluation order.
std::string predicate(Numbers& n) {
  const std::uint32_t kind = n.next(9);
  const std::uint32_t limit = n.next(50);
  const std::uint32_t id = n.next(8) + 1;
  switch (kind) {
    case 0:
      return fmt::format("EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w > {})", limit);
    case 1:
      return "NOT EXISTS (SELECT 1 FROM t WHERE t.k = o.k)";
    case 2:
      return "o.v < (SELECT max(w) FROM t WHERE t.k = o.k)";
    case 3:
      return "o.id IN (SELECT tid FROM t WHERE t.w > o.v)";
    case 4:
      return fmt::format("o.k NOT IN (SELECT k FROM t WHERE t.w < {})", limit);
    case 5:
      return fmt::format("(SELECT count(*) FROM t WHERE t.k = o.k) = {}", id % 3);
    case 6:
      return "EXISTS (SELECT 1 FROM o AS p WHERE p.k = o.k AND p.id <> o.id)";
    case 7:
      return fmt::format("o.id > {} AND o.k IN (SELECT k FROM t WHERE t.w >= o.v)", id);
    default:
      return fmt::format("o.id = {} OR o.v > (SELECT min(w) FROM t WHERE t.k = o.k)", id);
  }
}

// An INTEGER value per o row read through a subquery; kind 6 may find two rows.
std::string scalar(Numbers& n) {
  switch (n.next(8)) {
    case 0:
      return "(SELECT max(w) FROM t WHERE t.k = o.k)";
    case 1:
      return "COALESCE((SELECT min(w) FROM t WHERE t.k = o.k), -1)";
    case 2:
      return "(SELECT count(*) FROM t WHERE t.w > o.v)";
    case 3:
      return "(SELECT sum(v) FROM o AS p WHERE p.id < o.id)";
    case 4:
      return "CASE WHEN o.k IS NULL THEN 0 ELSE (SELECT count(*) FROM t WHERE t.k = o.k) END";
    case 5:
      return "CASE WHEN EXISTS (SELECT 1 FROM t WHERE t.k = o.k) THEN o.v + 1 ELSE o.v - 1 END";
    case 6:
      return "(SELECT w FROM t WHERE t.k = o.k)";
    default:
      return "o.v + (SELECT count(*) FROM o AS p WHERE p.k = o.k)";
  }
}

std::string statement(Numbers& n, int& next_id) {
  const int id = next_id++;
  const std::uint32_t kind = n.next(12);
  const std::string where = predicate(n);
  const std::string value = scalar(n);
  const std::string k = maybe_null(n, 5);
  const std::uint32_t w = n.next(50);
  switch (kind) {
    case 0:
      return fmt::format("SELECT o.id FROM o WHERE {} ORDER BY o.id", where);
    case 1:
      return fmt::format("SELECT o.id, {} FROM o ORDER BY o.id", value);
    case 2:
      return fmt::format("UPDATE o SET v = {}", value);
    case 3:
      return fmt::format("UPDATE o SET v = {}, k = o.k + 1 WHERE {}", value, where);
    case 4:
      return fmt::format("DELETE FROM o WHERE {}", where);
    case 5:
      return fmt::format(
          "WITH d AS (DELETE FROM o WHERE {} RETURNING id, k, v) INSERT INTO lg SELECT * FROM d",
          where);
    case 6:
      return fmt::format(
          "WITH c AS (UPDATE o SET v = {} WHERE {} RETURNING id, v) SELECT id, v FROM c ORDER BY "
          "id",
          value, where);
    case 7:
      return fmt::format(
          "WITH d AS (DELETE FROM t WHERE w < {} RETURNING tid, w) SELECT tid, w FROM d ORDER BY "
          "tid",
          w);
    case 8:
      return fmt::format("INSERT INTO t VALUES ({}, {}, {})", id, k, w);
    case 9:
      return fmt::format(
          "WITH a AS (SELECT {} AS id, CAST({} AS INTEGER) AS k, {} AS v), i AS (INSERT INTO o "
          "SELECT * FROM a RETURNING id, k) SELECT id, k FROM i",
          id, k, w);
    case 10:
      return fmt::format(
          "WITH c AS (UPDATE t SET w = w + 1 WHERE k = {} RETURNING tid), d AS (DELETE FROM lg "
          "WHERE v > {} RETURNING id) SELECT (SELECT count(*) FROM c), (SELECT count(*) FROM d)",
          k, w);
    default:
      return fmt::format("SELECT count(*) FROM o WHERE {}", where);
  }
}

std::vector<ComparedScript> generated_scripts() {
  Numbers n(11);
  std::vector<ComparedScript> scripts;
  for (int s = 0; s < kScripts; ++s) {
    ComparedScript script;
    script.schema = {
        "CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)",
        "CREATE TABLE t (tid INTEGER PRIMARY KEY, k INTEGER, w INTEGER)",
        "CREATE TABLE lg (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)",
    };
    std::string rows;
    for (int id = 1; id <= 8; ++id) {
      const std::string k = maybe_null(n, 4);
      const std::uint32_t v = n.next(50);
      rows += fmt::format("{}({}, {}, {})", id == 1 ? "" : ", ", id, k, v);
    }
    script.schema.push_back("INSERT INTO o VALUES " + rows);
    rows.clear();
    for (int id = 1; id <= 8; ++id) {
      const std::string k = maybe_null(n, 5);
      const std::uint32_t w = n.next(50);
      rows += fmt::format("{}({}, {}, {})", id == 1 ? "" : ", ", id, k, w);
    }
    script.schema.push_back("INSERT INTO t VALUES " + rows);
    int next_id = 100;
    for (int i = 0; i < kStatementsPerScript; ++i) {
      script.statements.push_back(statement(n, next_id));
    }
    scripts.push_back(std::move(script));
  }
  return scripts;
}

class PostgresCorrelated : public InsertTest {};

TEST_F(PostgresCorrelated, GeneratedScriptsAgreeOnErrorsRowsAndTables) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<ComparedScript> scripts = generated_scripts();
  ASSERT_GE(scripts.size() * kStatementsPerScript, 300u);
  compare_with_postgres(*cluster, scripts, ScriptComparison{{"o", "t", "lg"}, true},
                        [&](const std::string& sql) { return conn->execute(sql, {}); });
}

}  // namespace
}  // namespace keldorn::sql::testing

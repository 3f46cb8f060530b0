// Generated foreign-key scripts that the engine and PostgreSQL 15 must agree on: a parent
// with a primary and a unique key, a child referencing both and a grandchild referencing
// the child, each key with its own random ON DELETE and ON UPDATE action, then random
// INSERTs, UPDATEs and DELETEs on all three tables. Each statement must succeed or fail
// on both sides alike, and after every script the three tables must hold the same rows.
// PostgreSQL runs as a throw-away cluster; without one the test skips.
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
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace postgres_foreign_key_comparison_test {

constexpr int kScripts = 40;
constexpr int kStatementsPerScript = 12;

std::string action(Numbers& n) {
  const char* actions[] = {"NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT"};
  return actions[n.next(5)];
}

std::string maybe(Numbers& n, std::uint32_t bound) {
  return n.next(6) == 0 ? "NULL" : std::to_string(n.next(bound) + 1);
}

// Every draw is made in its own statement, so the scripts do not hang on the order a
// compiler evaluates arguments in.
std::string statement(Numbers& n, int& next_id) {
  const int id = next_id++;
  const std::uint32_t kind = n.next(10);
  const std::string first = maybe(n, 8);
  const std::string second = maybe(n, 8);
  const std::uint32_t key = n.next(7) + 1;
  switch (kind) {
    case 0:
      return fmt::format("INSERT INTO p VALUES ({}, {})", id, key + 5);
    case 1:
    case 2:
      return fmt::format("INSERT INTO c VALUES ({}, {}, {})", id, first, second);
    case 3:
      return fmt::format("INSERT INTO g VALUES ({}, {})", id, first);
    case 4:
      return fmt::format("DELETE FROM p WHERE id = {}", key);
    case 5:
      return fmt::format("DELETE FROM p WHERE id > {}", key);
    case 6:
      return fmt::format("UPDATE p SET id = id + 20 WHERE id = {}", key);
    case 7:
      return fmt::format("UPDATE p SET code = code + 20 WHERE code >= {}", key);
    case 8:
      return fmt::format("UPDATE c SET pid = {}, pcode = {} WHERE id = {}", first, second, key);
    default:
      return fmt::format("DELETE FROM c WHERE id = {}", key);
  }
}

std::vector<ComparedScript> generated_scripts() {
  Numbers n(7);
  std::vector<ComparedScript> scripts;
  for (int s = 0; s < kScripts; ++s) {
    ComparedScript script;
    std::string actions[6];
    for (std::string& a : actions) a = action(n);
    script.schema = {
        "CREATE TABLE p (id INTEGER PRIMARY KEY, code INTEGER UNIQUE)",
        fmt::format("CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER DEFAULT 1 REFERENCES p "
                    "(id) ON DELETE {} ON UPDATE {}, pcode INTEGER REFERENCES p (code) ON DELETE "
                    "{} ON UPDATE {})",
                    actions[0], actions[1], actions[2], actions[3]),
        fmt::format("CREATE TABLE g (id INTEGER PRIMARY KEY, cid INTEGER REFERENCES c (id) ON "
                    "DELETE {} ON UPDATE {})",
                    actions[4], actions[5]),
        "INSERT INTO p VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 7)",
        "INSERT INTO c VALUES (1, 1, 1), (2, 1, 2), (3, 2, NULL), (4, NULL, 3), (5, 3, 3), (6, "
        "4, 5), (7, 5, 5), (8, 6, 1)",
        "INSERT INTO g VALUES (1, 1), (2, 1), (3, 2), (4, 5), (5, 7), (6, NULL)",
    };
    int next_id = 100;
    for (int i = 0; i < kStatementsPerScript; ++i)
      script.statements.push_back(statement(n, next_id));
    scripts.push_back(std::move(script));
  }
  return scripts;
}

class PostgresForeignKeys : public InsertTest {};

TEST_F(PostgresForeignKeys, GeneratedScriptsAgreeOnErrorsAndRows) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  const std::vector<ComparedScript> scripts = generated_scripts();
  ASSERT_GE(scripts.size() * kStatementsPerScript, 300u);
  compare_with_postgres(*cluster, scripts, ScriptComparison{{"p", "c", "g"}, false},
                        [&](const std::string& sql) { return conn->execute(sql, {}); });
}

}  // namespace postgres_foreign_key_comparison_test
}  // namespace
}  // namespace keldorn::sql::testing

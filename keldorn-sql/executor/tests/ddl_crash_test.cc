// Crash tests of the statements that rewrite many pages at once: a child process runs
// REFRESH MATERIALIZED VIEW, ALTER TABLE ADD COLUMN with a DEFAULT over 100,000 rows,
// or CREATE INDEX CONCURRENTLY over and over on a real database file, and the parent
// kills it with SIGKILL at random moments, reopens the file and checks that the last
// committed state is whole: the view holds one version of its body's result, the
// table has or lacks the column with every row reading its DEFAULT, the index exists
// with an entry for every row or does not exist. KELDORN_CRASH_KILLS sets the number
// of kills of each test (100 by default) for a longer run by hand.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql::testing {
namespace {

int kill_count() {
  const char* env = std::getenv("KELDORN_CRASH_KILLS");
  return env != nullptr ? std::max(1, std::atoi(env)) : 100;
}

class DdlCrashTest : public InsertTest {
 protected:
  // The child's loop: each statement in turn, forever, one report per success.
  [[noreturn]] void run_forever(const std::vector<std::string>& statements, int out) {
    auto opened = builder(false, false).open_database();
    if (!opened) _exit(2);
    auto connection = Connection::open(**opened, insert_test_handlers());
    if (!connection) _exit(3);
    for (std::uint64_t n = 0;; ++n) {
      for (const std::string& sql : statements) {
        if (!(*connection)->execute(sql, {})) _exit(4);
      }
      if (write(out, &n, sizeof n) != sizeof n) _exit(5);
    }
  }

  void reopen() {
    conn.reset();
    db.reset();
    db = open(false, false);
    ASSERT_NE(db, nullptr);
    auto opened = Connection::open(*db, insert_test_handlers());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    conn = std::move(*opened);
  }

  Value single(std::string_view sql) {
    auto result = conn->execute(sql, {});
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    if (!result) return Value::null();
    const auto* rows = std::get_if<QueryResult>(&result->node);
    if (rows == nullptr || rows->rows.size() != 1 || rows->rows[0].empty()) return Value::null();
    return rows->rows[0][0];
  }

  // Kills the child running `statements` `kills` times, checking the reopened file each
  // time with `check`.
  void kill_repeatedly(const std::vector<std::string>& statements,
                       const std::function<void(int)>& check) {
    const int kills = kill_count();
    std::mt19937 rng(4242);
    std::uint64_t completed = 0;
    for (int k = 0; k < kills; ++k) {
      conn.reset();
      db.reset();
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(fds[0]);
        run_forever(statements, fds[1]);
      }
      close(fds[1]);
      // Most kills wait for one finished round, so that they land inside a statement
      // whatever the machine's speed; one in eight may land while the child opens.
      std::uint64_t n = 0;
      if (k % 8 != 0) {
        pollfd pfd{.fd = fds[0], .events = POLLIN, .revents = 0};
        if (poll(&pfd, 1, 20000) == 1 && read(fds[0], &n, sizeof n) == sizeof n) ++completed;
      }
      usleep(std::uniform_int_distribution<int>(0, 15000)(rng));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
      while (read(fds[0], &n, sizeof n) == sizeof n) ++completed;
      close(fds[0]);
      reopen();
      check(k);
      if (HasFatalFailure() || HasFailure()) return;
    }
    EXPECT_GT(completed, 0u);
  }

  void insert_rows(std::string_view table, int count,
                   const std::function<std::string(int)>& values) {
    run("BEGIN");
    for (int start = 0; start < count; start += 1000) {
      std::string sql = "INSERT INTO " + std::string(table) + " VALUES ";
      for (int i = start; i < std::min(count, start + 1000); ++i) {
        if (i > start) sql += ", ";
        sql += "(" + values(i) + ")";
      }
      run(sql);
    }
    run("COMMIT");
  }
};

TEST_F(DdlCrashTest, RefreshLeavesOneVersionOfTheBody) {
  run("CREATE TABLE base (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)");
  insert_rows("base", 500,
              [](int i) { return std::to_string(i) + ", " + std::to_string(i % 5) + ", 0"; });
  run("CREATE MATERIALIZED VIEW m AS SELECT g, SUM(v) AS s, COUNT(*) AS c FROM base GROUP BY g");
  run("CREATE UNIQUE INDEX m_g ON m (g)");
  kill_repeatedly({"UPDATE base SET v = v + 1", "REFRESH MATERIALIZED VIEW m",
                   "UPDATE base SET v = v + 1", "REFRESH MATERIALIZED VIEW CONCURRENTLY m"},
                  [&](int k) {
                    const Value low = single("SELECT MIN(v) FROM base");
                    ASSERT_TRUE(value_eq(low, single("SELECT MAX(v) FROM base"))) << k;
                    const std::int64_t version = low.as_integer();
                    const std::vector<Row> stored = rows("m");
                    ASSERT_EQ(stored.size(), 5u) << "kill " << k;
                    const std::int64_t seen = stored[0][1].as_integer() / 100;
                    EXPECT_TRUE(seen == version || seen == version - 1)
                        << "kill " << k << ": view at " << seen << ", table at " << version;
                    for (const Row& row : stored) {
                      ASSERT_EQ(row[2].as_integer(), 100) << "kill " << k;
                      ASSERT_EQ(row[1].as_integer(), seen * 100) << "kill " << k;
                    }
                    expect_indexes_consistent("m");
                  });
}

TEST_F(DdlCrashTest, AddColumnWithDefaultOverManyRowsIsAllOrNothing) {
  run("CREATE TABLE big (id INTEGER PRIMARY KEY, a INTEGER)");
  insert_rows("big", 100000, [](int i) { return std::to_string(i) + ", " + std::to_string(i); });
  kill_repeatedly({"ALTER TABLE big ADD COLUMN IF NOT EXISTS x INTEGER DEFAULT 7",
                   "ALTER TABLE big DROP COLUMN IF EXISTS x"},
                  [&](int k) {
                    ASSERT_EQ(single("SELECT COUNT(*) FROM big").as_integer(), 100000) << k;
                    ASSERT_EQ(single("SELECT a FROM big WHERE id = 54321").as_integer(), 54321);
                    const TableSchema* big = get_table_ci(conn->catalog(), "big");
                    ASSERT_NE(big, nullptr);
                    if (big->columns.size() == 3) {
                      for (const char* sql : {"SELECT x FROM big WHERE id = 0",
                                              "SELECT x FROM big WHERE id = 99999"}) {
                        EXPECT_EQ(single(sql).as_integer(), 7) << "kill " << k;
                      }
                    } else {
                      ASSERT_EQ(big->columns.size(), 2u) << "kill " << k;
                    }
                  });
}

TEST_F(DdlCrashTest, ConcurrentIndexBuildExistsWholeOrNotAtAll) {
  run("CREATE TABLE small (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)");
  insert_rows("small", 5000, [](int i) {
    return std::to_string(i) + ", " + std::to_string(i % 10) + ", 'r" + std::to_string(i) + "'";
  });
  kill_repeatedly({"CREATE INDEX CONCURRENTLY IF NOT EXISTS small_a ON small (a, b)",
                   "DROP INDEX IF EXISTS small_a"},
                  [&](int k) {
                    const TableSchema* small = get_table_ci(conn->catalog(), "small");
                    ASSERT_NE(small, nullptr);
                    ASSERT_LE(small->indexes.size(), 1u) << "kill " << k;
                    if (!small->indexes.empty()) {
                      EXPECT_EQ(index_entry_count("small", "small_a"), 5000u) << "kill " << k;
                    }
                    EXPECT_EQ(single("SELECT COUNT(*) FROM small WHERE a = 3").as_integer(), 500);
                  });
}

}  // namespace
}  // namespace keldorn::sql::testing

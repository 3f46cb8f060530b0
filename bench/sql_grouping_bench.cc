// Grouping and joins through Connection::execute beside SQLite 3.40 (prepared, warm,
// in-memory) on the same data: t holds 100,000 rows (id, a = id % 10000, b = id % 7),
// u 10,000 rows (id, name, grp = id % 50). New parameters each iteration keep any
// result cache out of the figures; the join with GROUP BY covers all but a few rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "bench/sql_bench_databases.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::memory_sqlite;
using keldorn::bench::OurDatabase;
using keldorn::bench::sqlite_seed;
using keldorn::bench::sqlite_text;

// Each benchmark pairs one query text with a window width and hands both to the runner of one
// engine. A runner seeds its database on its first call and keeps it for later benchmarks, which
// can share it because the queries only read. The same row functions fill both databases, and
// next_start gives both runners the same sequence of windows, so the engines answer the same
// questions over the same rows.
constexpr std::int64_t kTRows = 100000;
constexpr std::int64_t kURows = 10000;

Row t_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id % kURows), Value::integer(id % 7)};
}
Row u_row(std::int64_t id) {
  return Row{Value::integer(id), Value::text(fmt::format("name {}", id)), Value::integer(id % 50)};
}

OurDatabase* grouping_data() {
  auto* d = new OurDatabase();
  d->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER)");
  d->exec("CREATE TABLE u (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER)");
  d->seed("t", kTRows, t_row);
  d->seed("u", kURows, u_row);
  return d;
}

sqlite3* sqlite_with_data() {
  sqlite3* db = memory_sqlite(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER);"
      "CREATE TABLE u (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER);"
      "BEGIN");
  // The setup script ends with BEGIN, so both seeds run inside that open transaction until the
  // COMMIT below.
  sqlite_seed(db, "t", kTRows, t_row);
  sqlite_seed(db, "u", kURows, u_row);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// A window of `width` ids starting somewhere new each iteration.
std::int64_t next_start(std::int64_t& n, std::int64_t width) {
  // The step 7919 shares no factor with the moduli used here, so every start comes up before one
  // repeats. Width 10,000 gives modulus 90,000 and starts 7919, 15838 and so on up to 87109, then
  // 5028; width 99,990 gives modulus 10 and starts 9, 8, 7. A width equal to kTRows would divide
  // by zero.
  n = (n + 7919) % (kTRows - width);
  return n;
}

// a repeats every 10,000 ids, so a full window of that width makes 100 groups of 100 rows.
constexpr const char* kGroupSql =
    "SELECT a % 100, COUNT(*), SUM(b) FROM t WHERE id >= $1 AND id < $2 GROUP BY a % 100";
constexpr const char* kJoinSql =
    "SELECT t.id, u.name FROM t JOIN u ON u.id = t.a WHERE t.id >= $1 AND t.id < $2";
constexpr const char* kJoinGroupSql =
    "SELECT u.grp, COUNT(*) FROM t JOIN u ON u.id = t.a WHERE t.id >= $1 AND t.id < $2 "
    "GROUP BY u.grp";

void run_keldorn(benchmark::State& state, const char* sql, std::int64_t width) {
  // Seeding happens before the loop starts the clock, so it stays out of the figures.
  static OurDatabase* bench = grouping_data();
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int64_t start = next_start(n, width);
    Value params[] = {Value::integer(start), Value::integer(start + width)};
    auto result = bench->conn->execute(sql, params);
    if (!result) {
      // SkipWithError does not leave a range-for loop by itself, hence the break.
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void run_sqlite(benchmark::State& state, const char* sql, std::int64_t width) {
  static sqlite3* db = sqlite_with_data();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sqlite_text(sql).c_str(), -1, &stmt, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int64_t start = next_start(n, width);
    sqlite3_bind_int64(stmt, 1, start);
    sqlite3_bind_int64(stmt, 2, start + width);
    // SQLite computes rows as it is stepped, so the statement must be drained for the whole query
    // to be timed.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    }
    // Without the reset, the next iteration's binds would fail with SQLITE_MISUSE.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

void BM_GroupByKeyRange10k(benchmark::State& s) {
  run_keldorn(s, kGroupSql, 10000);
}
void BM_SqliteGroupByKeyRange10k(benchmark::State& s) {
  run_sqlite(s, kGroupSql, 10000);
}
void BM_Join1000Rows(benchmark::State& s) {
  run_keldorn(s, kJoinSql, 1000);
}
void BM_SqliteJoin1000Rows(benchmark::State& s) {
  run_sqlite(s, kJoinSql, 1000);
}
void BM_JoinGroupBy(benchmark::State& s) {
  run_keldorn(s, kJoinGroupSql, kTRows - 10);
}
void BM_SqliteJoinGroupBy(benchmark::State& s) {
  run_sqlite(s, kJoinGroupSql, kTRows - 10);
}

BENCHMARK(BM_GroupByKeyRange10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteGroupByKeyRange10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join1000Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteJoin1000Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinGroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteJoinGroupBy)->Unit(benchmark::kMillisecond);

}  // namespace

// Subqueries and reads inside a write transaction through Connection::execute, beside
// SQLite 3.40 (prepared, warm, in-memory) on the same data: t holds 100,000 rows
// (id, a = id % 10000), u 10,000 rows (id, grp = id % 50). New parameters each
// iteration keep any result cache out of the figures: an IN over a subquery that
// selects one group of u (200 ids, 2,000 rows of t), a point SELECT by key inside
// BEGIN ... COMMIT, and a DELETE of the 1,000 rows of t whose ids one group of g
// (10,000 rows: id = 10 n, grp = n % 10) names, and an UPDATE of 1,000 rows of u whose
// SET value is a correlated subquery reading t by key (beside the same UPDATE with a
// plain SET value, its floor), each inside BEGIN and rolled back outside the timing.
// Two correlated SELECTs read w (100 rows: id, k = 97 id % 10000, grp = id % 4) by its
// unindexed column k, which SQLite walks per outer row and we read once: an EXISTS over
// the 100,000 rows of t, and a scalar COUNT in the select list over the 10,000 rows of u.
// A correlated scalar comparison judged on every row inside a write transaction, as the
// source of INSERT ... SELECT and as a DELETE's WHERE: 5,000 rows of s (k, v = k % 100)
// against 5,000 of r (id, k = 7 id % 5000, g = id % 10), unindexed on r.k, answered from
// one keyed read of r, beside the same statement whose subquery carries a LIMIT its answer
// cannot feel, which keeps it run once per row of s (the path before the keyed read).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "bench/sql_bench_databases.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_subquery_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::memory_sqlite;
using keldorn::bench::OurDatabase;
using keldorn::bench::sqlite_seed;
using keldorn::bench::sqlite_text;

constexpr std::int64_t kTRows = 100000;
constexpr std::int64_t kURows = 10000;
constexpr std::int64_t kGroups = 50;
constexpr std::int64_t kGRows = 10000;
constexpr std::int64_t kGGroups = 10;
constexpr std::int64_t kWRows = 100;
constexpr std::int64_t kWGroups = 4;

Row t_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id % kURows)};
}
Row u_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id % kGroups)};
}
Row g_row(std::int64_t n) {
  return Row{Value::integer(n * 10), Value::integer(n % kGGroups)};
}
constexpr std::int64_t kSRows = 5000;
Row s_row(std::int64_t k) {
  return Row{Value::integer(k), Value::integer(k % 100)};
}
Row r_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(7 * id % kSRows), Value::integer(id % 10)};
}
Row w_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(97 * id % kURows), Value::integer(id % kWGroups)};
}

OurDatabase& keldorn_data() {
  static OurDatabase* data = [] {
    auto* d = new OurDatabase();
    d->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)");
    d->exec("CREATE TABLE u (id INTEGER PRIMARY KEY, grp INTEGER)");
    d->seed("t", kTRows, t_row);
    d->seed("u", kURows, u_row);
    d->exec("CREATE TABLE g (id INTEGER PRIMARY KEY, grp INTEGER)");
    d->seed("g", kGRows, g_row);
    d->exec("CREATE TABLE w (id INTEGER PRIMARY KEY, k INTEGER, grp INTEGER)");
    d->seed("w", kWRows, w_row);
    d->exec("CREATE TABLE s (k INTEGER PRIMARY KEY, v INTEGER)");
    d->exec("CREATE TABLE r (id INTEGER PRIMARY KEY, k INTEGER, g INTEGER)");
    d->exec("CREATE TABLE sink (k INTEGER PRIMARY KEY)");
    d->seed("s", kSRows, s_row);
    d->seed("r", kSRows, r_row);
    return d;
  }();
  return *data;
}

sqlite3* sqlite_with_data() {
  sqlite3* db = memory_sqlite(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER);"
      "CREATE TABLE u (id INTEGER PRIMARY KEY, grp INTEGER);"
      "CREATE TABLE g (id INTEGER PRIMARY KEY, grp INTEGER);"
      "CREATE TABLE w (id INTEGER PRIMARY KEY, k INTEGER, grp INTEGER);"
      "BEGIN");
  sqlite_seed(db, "t", kTRows, t_row);
  sqlite_seed(db, "u", kURows, u_row);
  sqlite_seed(db, "g", kGRows, g_row);
  sqlite_seed(db, "w", kWRows, w_row);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

sqlite3* sqlite_data() {
  static sqlite3* db = sqlite_with_data();
  return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sqlite_text(sql).c_str(), -1, &stmt, nullptr);
  return stmt;
}

constexpr const char* kInSubquerySql =
    "SELECT * FROM t WHERE a IN (SELECT id FROM u WHERE grp = $1)";
constexpr const char* kPointSql = "SELECT a FROM t WHERE id = $1";

void BM_InSubquery(benchmark::State& state) {
  Connection& conn = *keldorn_data().conn;
  std::int64_t n = 0;
  for (auto _ : state) {
    Value params[] = {Value::integer(n++ % kGroups)};
    auto result = conn.execute(kInSubquerySql, params);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_SqliteInSubquery(benchmark::State& state) {
  sqlite3_stmt* stmt = prepare(sqlite_data(), kInSubquerySql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, n++ % kGroups);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// 1,000 point reads per transaction, the transaction's BEGIN and COMMIT included.
constexpr int kReadsPerTransaction = 1000;

void BM_PointSelectInsideBegin(benchmark::State& state) {
  Connection& conn = *keldorn_data().conn;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!conn.execute("BEGIN", {})) std::abort();
    for (int i = 0; i < kReadsPerTransaction; ++i) {
      n = (n + 7919) % kTRows;
      Value params[] = {Value::integer(n)};
      auto result = conn.execute(kPointSql, params);
      if (!result) {
        state.SkipWithError(result.error().message().c_str());
        break;
      }
      benchmark::DoNotOptimize(result);
    }
    if (!conn.execute("COMMIT", {})) std::abort();
  }
}

void BM_SqlitePointSelectInsideBegin(benchmark::State& state) {
  sqlite3* db = sqlite_data();
  sqlite3_stmt* stmt = prepare(db, kPointSql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kReadsPerTransaction; ++i) {
      n = (n + 7919) % kTRows;
      sqlite3_bind_int64(stmt, 1, n);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
      }
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
}

constexpr const char* kDeleteInSql = "DELETE FROM t WHERE id IN (SELECT id FROM g WHERE grp = $1)";

void BM_DeleteInSubquery(benchmark::State& state) {
  Connection& conn = *keldorn_data().conn;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!conn.execute("BEGIN", {})) std::abort();
    Value params[] = {Value::integer(n++ % kGGroups)};
    auto result = conn.execute(kDeleteInSql, params);
    if (!result || as_query_result(*result).rows.at(0).at(0).as_integer() != 1000) {
      state.SkipWithError(result ? "not 1000 rows" : result.error().message().c_str());
      break;
    }
    state.PauseTiming();
    if (!conn.execute("ROLLBACK", {})) std::abort();
    state.ResumeTiming();
  }
}

void BM_SqliteDeleteInSubquery(benchmark::State& state) {
  sqlite3* db = sqlite_data();
  sqlite3_stmt* stmt = prepare(db, kDeleteInSql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(stmt, 1, n++ % kGGroups);
    if (sqlite3_step(stmt) != SQLITE_DONE || sqlite3_changes(db) != 1000) {
      state.SkipWithError("not 1000 rows");
      break;
    }
    sqlite3_reset(stmt);
    state.PauseTiming();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_finalize(stmt);
}

// 1,000 rows of u, each set from a scalar subquery reading its own row of t by key, and
// the same rows set from their own values alone: the floor the subquery adds to.
constexpr const char* kUpdateCorrelatedSql =
    "UPDATE u SET grp = (SELECT a FROM t WHERE t.id = u.id * 10) WHERE id > $1 AND id <= $1 + 1000";
constexpr const char* kUpdatePlainSql =
    "UPDATE u SET grp = id * 10 WHERE id > $1 AND id <= $1 + 1000";
constexpr std::int64_t kUpdatedRows = 1000;

void run_update(benchmark::State& state, const char* sql) {
  Connection& conn = *keldorn_data().conn;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!conn.execute("BEGIN", {})) std::abort();
    Value params[] = {Value::integer((n++ % 9) * kUpdatedRows)};
    auto result = conn.execute(sql, params);
    if (!result || as_query_result(*result).rows.at(0).at(0).as_integer() != kUpdatedRows) {
      state.SkipWithError(result ? "not 1000 rows" : result.error().message().c_str());
      break;
    }
    state.PauseTiming();
    if (!conn.execute("ROLLBACK", {})) std::abort();
    state.ResumeTiming();
  }
}

void run_sqlite_update(benchmark::State& state, const char* sql) {
  sqlite3* db = sqlite_data();
  sqlite3_stmt* stmt = prepare(db, sql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(stmt, 1, (n++ % 9) * kUpdatedRows);
    if (sqlite3_step(stmt) != SQLITE_DONE || sqlite3_changes(db) != kUpdatedRows) {
      state.SkipWithError("not 1000 rows");
      break;
    }
    sqlite3_reset(stmt);
    state.PauseTiming();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  sqlite3_finalize(stmt);
}

void BM_UpdateCorrelatedSet(benchmark::State& state) {
  run_update(state, kUpdateCorrelatedSql);
}
void BM_SqliteUpdateCorrelatedSet(benchmark::State& state) {
  run_sqlite_update(state, kUpdateCorrelatedSql);
}
void BM_UpdatePlainSet(benchmark::State& state) {
  run_update(state, kUpdatePlainSql);
}
void BM_SqliteUpdatePlainSet(benchmark::State& state) {
  run_sqlite_update(state, kUpdatePlainSql);
}

// The answer is one count row; the group parameter changes it every iteration.
constexpr const char* kCorrelatedExistsSql =
    "SELECT count(*) FROM t WHERE EXISTS (SELECT 1 FROM w WHERE w.k = t.a AND w.grp = $1)";
// 10,000 rows, each with the number of rows of w in the group whose k is its id.
constexpr const char* kCorrelatedScalarSql =
    "SELECT id, (SELECT count(*) FROM w WHERE w.k = u.id AND w.grp = $1) FROM u";

void run_ours(benchmark::State& state, const char* sql, std::int64_t groups,
              std::size_t expected_rows) {
  Connection& conn = *keldorn_data().conn;
  std::int64_t n = 0;
  for (auto _ : state) {
    Value params[] = {Value::integer(n++ % groups)};
    auto result = conn.execute(sql, params);
    if (!result || as_query_result(*result).rows.size() != expected_rows) {
      state.SkipWithError(result ? "unexpected row count" : result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void run_sqlite(benchmark::State& state, const char* sql, std::int64_t groups) {
  sqlite3_stmt* stmt = prepare(sqlite_data(), sql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, n++ % groups);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

void BM_CorrelatedExists(benchmark::State& state) {
  run_ours(state, kCorrelatedExistsSql, kWGroups, 1);
}
void BM_SqliteCorrelatedExists(benchmark::State& state) {
  run_sqlite(state, kCorrelatedExistsSql, kWGroups);
}
void BM_CorrelatedScalarSelectList(benchmark::State& state) {
  run_ours(state, kCorrelatedScalarSql, kWGroups, kURows);
}
void BM_SqliteCorrelatedScalarSelectList(benchmark::State& state) {
  run_sqlite(state, kCorrelatedScalarSql, kWGroups);
}

// 250 rows of s pass: g = 5 for the 500 ids whose k is 7 id % 5000, half of them v < 50.
constexpr const char* kInsertCorrelatedSql =
    "INSERT INTO sink SELECT k FROM s WHERE (SELECT r.g FROM r WHERE r.k = s.k{}) = 5 AND s.v < "
    "50";
constexpr const char* kDeleteCorrelatedSql =
    "DELETE FROM s WHERE (SELECT r.g FROM r WHERE r.k = s.k{}) = 5 AND s.v < 50";
constexpr std::uint64_t kCorrelatedRows = 250;
constexpr const char* kPerRowTail = " LIMIT 1000000";

void run_in_rolled_back_transaction(benchmark::State& state, const char* sql, const char* tail) {
  Connection& conn = *keldorn_data().conn;
  const std::string text = fmt::format(fmt::runtime(sql), tail);
  for (auto _ : state) {
    if (!conn.execute("BEGIN", {})) std::abort();
    auto result = conn.execute(text, {});
    const auto* count =
        result ? std::get_if<ExecutionResult::RowsAffected>(&result->node) : nullptr;
    if (count == nullptr || count->count != kCorrelatedRows) {
      state.SkipWithError(result ? "not 250 rows" : result.error().message().c_str());
      break;
    }
    state.PauseTiming();
    if (!conn.execute("ROLLBACK", {})) std::abort();
    state.ResumeTiming();
  }
}

void BM_InsertSelectCorrelatedScalar(benchmark::State& state) {
  run_in_rolled_back_transaction(state, kInsertCorrelatedSql, "");
}
void BM_InsertSelectCorrelatedScalarPerRow(benchmark::State& state) {
  run_in_rolled_back_transaction(state, kInsertCorrelatedSql, kPerRowTail);
}
void BM_DeleteCorrelatedScalar(benchmark::State& state) {
  run_in_rolled_back_transaction(state, kDeleteCorrelatedSql, "");
}
void BM_DeleteCorrelatedScalarPerRow(benchmark::State& state) {
  run_in_rolled_back_transaction(state, kDeleteCorrelatedSql, kPerRowTail);
}

BENCHMARK(BM_InSubquery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInSubquery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSelectInsideBegin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePointSelectInsideBegin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteInSubquery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDeleteInSubquery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCorrelatedSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdateCorrelatedSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdatePlainSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdatePlainSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelatedExists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCorrelatedExists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelatedScalarSelectList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCorrelatedScalarSelectList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertSelectCorrelatedScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertSelectCorrelatedScalarPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteCorrelatedScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteCorrelatedScalarPerRow)->Unit(benchmark::kMillisecond);

}  // namespace sql_subquery_bench
}  // namespace

// SELECT on one base table through Connection::execute (statement cache, $n parameters
// varied every iteration so no repeat hits a result cache), beside SQLite 3.40's
// prepared statements on the same 100,000-row table in memory, warm: a point SELECT by
// key, a key range and an index range of 100 rows, and ORDER BY text LIMIT 10 under a
// filter. n is UNIQUE on both sides, so each keeps one index on it. Also 1000 point
// SELECTs by a three-part key (an integer, a short text and a 64-digit hex text, as the
// memory engine's idempotency keys are) of scattered keys in one read-only transaction,
// one query a key beside one query_each of them all (the keys read together in key
// order), on 100,000 such rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench/sql_bench_databases.h"
#include "keldorn-sql/connection/query_each.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_select_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::memory_sqlite;
using keldorn::bench::OurDatabase;

constexpr int kRows = 100'000;

// In 64 bits: i * 104729 overflows an int, and the optimiser may then loop forever.
std::string text_of(int i) {
  return fmt::format("text{:06}", (std::int64_t{i} * 104729) % kRows);
}
int number_of(int i) {
  return static_cast<int>((std::int64_t{i} * 7919) % kRows);
}

// Filled through INSERT statements, so the UNIQUE index on n is kept as a user's would be.
OurDatabase& ours() {
  static OurDatabase* d = [] {
    auto* out = new OurDatabase();
    out->exec("CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER UNIQUE, t TEXT, r REAL)");
    for (int start = 1; start <= kRows; start += 1000) {
      std::string sql = "INSERT INTO b VALUES ";
      for (int i = start; i < start + 1000; ++i) {
        sql += fmt::format("{}({}, {}, '{}', {}.5)", i == start ? "" : ", ", i, number_of(i),
                           text_of(i), i);
      }
      out->exec(sql);
    }
    return out;
  }();
  return *d;
}

sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* out = memory_sqlite(
        "CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT, r REAL);"
        "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(out, "INSERT INTO b VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 1; i <= kRows; ++i) {
      std::string t = text_of(i);
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_int64(insert, 2, number_of(i));
      sqlite3_bind_text(insert, 3, t.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, i + 0.5);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(out, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(out, "CREATE UNIQUE INDEX b_n ON b (n)", nullptr, nullptr, nullptr);
    return out;
  }();
  return db;
}

// A different key each iteration, spread over the table.
int varied(std::int64_t iteration, int span) {
  return static_cast<int>((iteration * 7919) % (kRows - span)) + 1;
}

void run_ours(benchmark::State& state, const char* sql, int span, bool two_params) {
  Connection& conn = *ours().conn;
  std::int64_t i = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    int from = varied(i++, span);
    // On the stack, as SQLite's bound parameters are: the harness allocates nothing.
    Value params[] = {Value::integer(from), Value::integer(from + span)};
    auto result = conn.execute(sql, std::span<const Value>(params, two_params ? 2 : 1));
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    rows += std::get<QueryResult>(result->node).rows.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void run_sqlite(benchmark::State& state, const char* sql, int span, bool two_params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(sqlite_db(), sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  std::int64_t i = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    int from = varied(i++, span);
    sqlite3_bind_int64(stmt, 1, from);
    if (two_params) sqlite3_bind_int64(stmt, 2, from + span);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        benchmark::DoNotOptimize(sqlite3_column_value(stmt, c));
      }
      ++rows;
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

constexpr const char* kPointOurs = "SELECT id, n, t, r FROM b WHERE id = $1";
constexpr const char* kPointSqlite = "SELECT id, n, t, r FROM b WHERE id = ?1";
constexpr const char* kRangeOurs = "SELECT id, n, t, r FROM b WHERE id >= $1 AND id < $2";
constexpr const char* kRangeSqlite = "SELECT id, n, t, r FROM b WHERE id >= ?1 AND id < ?2";
constexpr const char* kIndexRangeOurs = "SELECT id, n, t, r FROM b WHERE n >= $1 AND n < $2";
constexpr const char* kIndexRangeSqlite = "SELECT id, n, t, r FROM b WHERE n >= ?1 AND n < ?2";
constexpr const char* kTopOurs = "SELECT id, t FROM b WHERE n > $1 ORDER BY t LIMIT 10";
constexpr const char* kTopSqlite = "SELECT id, t FROM b WHERE n > ?1 ORDER BY t LIMIT 10";

void BM_SelectPointByKey(benchmark::State& s) {
  run_ours(s, kPointOurs, 1, false);
}
void BM_SelectPointByKeySqlite(benchmark::State& s) {
  run_sqlite(s, kPointSqlite, 1, false);
}
void BM_SelectKeyRange100(benchmark::State& s) {
  run_ours(s, kRangeOurs, 100, true);
}
void BM_SelectKeyRange100Sqlite(benchmark::State& s) {
  run_sqlite(s, kRangeSqlite, 100, true);
}
void BM_SelectIndexRange100(benchmark::State& s) {
  run_ours(s, kIndexRangeOurs, 100, true);
}
void BM_SelectIndexRange100Sqlite(benchmark::State& s) {
  run_sqlite(s, kIndexRangeSqlite, 100, true);
}
void BM_SelectOrderTextLimit10(benchmark::State& s) {
  run_ours(s, kTopOurs, 50'000, false);
}
void BM_SelectOrderTextLimit10Sqlite(benchmark::State& s) {
  run_sqlite(s, kTopSqlite, 50'000, false);
}

// A 64-digit hex text unique to `i`, scattered as a digest's digits are.
std::string hex_key(std::uint64_t i) {
  std::string out;
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
  for (int part = 0; part < 4; ++part) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    out += fmt::format("{:016x}", x);
  }
  return out;
}

OurDatabase& keyed() {
  static OurDatabase* d = [] {
    auto* out = new OurDatabase();
    out->exec(
        "CREATE TABLE k (r INTEGER NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL, v TEXT NOT "
        "NULL, n INTEGER NOT NULL, PRIMARY KEY (r, kind, key))");
    for (int start = 0; start < kRows; start += 1000) {
      std::string sql = "INSERT INTO k VALUES ";
      for (int i = start; i < start + 1000; ++i) {
        sql += fmt::format("{}(1, 'fact', '{}', '{}', {})", i == start ? "" : ", ", hex_key(i),
                           hex_key(i + kRows), i);
      }
      out->exec(sql);
    }
    return out;
  }();
  return *d;
}

constexpr const char* kKeyedPoint = "SELECT v, n FROM k WHERE r = $1 AND kind = $2 AND key = $3";

// 1000 keys spread over the table, nine in ten present, different every iteration, read in
// one BEGIN READ ONLY: arg 0 one query a key, arg 1 one query_each.
void BM_SelectKeyedPoint1000InOneSnapshot(benchmark::State& state) {
  Connection& conn = *keyed().conn;
  const bool together = state.range(0) != 0;
  std::uint64_t i = 0;
  std::size_t rows = 0;
  std::vector<std::vector<Value>> keys(1000);
  std::vector<std::span<const Value>> sets;
  for (auto _ : state) {
    sets.clear();
    for (auto& key : keys) {
      const std::uint64_t n = (i++ * 7919) % (kRows + kRows / 9);
      key = {Value::integer(1), Value::text("fact"), Value::text(hex_key(n))};
      sets.emplace_back(key);
    }
    if (!conn.execute("BEGIN READ ONLY", {})) {
      state.SkipWithError("BEGIN READ ONLY failed");
      return;
    }
    if (together) {
      auto found = query_each(conn, kKeyedPoint, sets);
      if (!found) {
        state.SkipWithError(found.error().message().c_str());
        return;
      }
      for (const QueryResult& result : *found) rows += result.rows.size();
    } else {
      for (std::span<const Value> set : sets) {
        auto found = conn.query(kKeyedPoint, set);
        if (!found) {
          state.SkipWithError(found.error().message().c_str());
          return;
        }
        rows += found->rows.size();
      }
    }
    if (!conn.execute("COMMIT", {})) {
      state.SkipWithError("COMMIT failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_SelectPointByKey);
BENCHMARK(BM_SelectKeyedPoint1000InOneSnapshot)->ArgName("together")->Arg(0)->Arg(1);
BENCHMARK(BM_SelectPointByKeySqlite);
BENCHMARK(BM_SelectKeyRange100);
BENCHMARK(BM_SelectKeyRange100Sqlite);
BENCHMARK(BM_SelectIndexRange100);
BENCHMARK(BM_SelectIndexRange100Sqlite);
BENCHMARK(BM_SelectOrderTextLimit10);
BENCHMARK(BM_SelectOrderTextLimit10Sqlite);

}  // namespace sql_select_bench
}  // namespace

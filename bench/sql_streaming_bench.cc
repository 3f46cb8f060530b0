// Aggregates over 1M stored rows beside SQLite 3.40 (prepared, warm, in memory) on the
// same data: t(id INTEGER PRIMARY KEY, g INTEGER, v INTEGER) with g = id / 1000 (so the
// rows come in g order by key and through the index on g) and v = id % 1013. Four
// statements: GROUP BY g with COUNT(*) and SUM(v) over every row; COUNT(*), SUM, MIN
// and MAX over a key range of 100k rows that starts somewhere new each iteration;
// COUNT(*) of the whole table; and COUNT(*) of the rows that a WHERE of arithmetic and
// OR passes, which no index or pushed comparison answers. Ours run through
// Connection::execute, each a fresh text or fresh parameters, so none is answered from
// the result cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "bench/sql_bench_databases.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_streaming_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::memory_sqlite;
using keldorn::bench::OurDatabase;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kRangeWidth = 100'000;

Row t_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id / 1000), Value::integer(id % 1013)};
}

OurDatabase& ours() {
  static OurDatabase* d = [] {
    auto* out = new OurDatabase();
    out->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)");
    out->seed("t", kRows, t_row);
    out->exec("CREATE INDEX t_g ON t (g)");
    // One walk of every leaf, so the timed statements read a warm cache.
    out->exec("SELECT COUNT(*) FROM t WHERE id >= 0");
    return out;
  }();
  return *d;
}

sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* out = memory_sqlite("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER);");
    sqlite3_exec(out, "BEGIN", nullptr, nullptr, nullptr);
    keldorn::bench::sqlite_seed(out, "t", kRows, t_row);
    sqlite3_exec(out, "COMMIT; CREATE INDEX t_g ON t (g); ANALYZE;", nullptr, nullptr, nullptr);
    return out;
  }();
  return db;
}

// Where the key range of the next iteration starts.
std::int64_t next_start(std::int64_t& n) {
  n = (n + 104729) % (kRows - kRangeWidth);
  return n;
}

void run_ours(benchmark::State& state, const char* sql, bool ranged) {
  Connection& conn = *ours().conn;
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int64_t start = next_start(n);
    Value params[] = {Value::integer(start), Value::integer(start + kRangeWidth - 1)};
    auto result = conn.execute(keldorn::bench::fresh_text(sql),
                               ranged ? std::span<const Value>(params) : std::span<const Value>());
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void run_sqlite(benchmark::State& state, const char* sql, bool ranged) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(sqlite_db(), keldorn::bench::sqlite_text(sql).c_str(), -1, &stmt,
                         nullptr) != SQLITE_OK) {
    std::abort();
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int64_t start = next_start(n);
    if (ranged) {
      sqlite3_bind_int64(stmt, 1, start);
      sqlite3_bind_int64(stmt, 2, start + kRangeWidth - 1);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

constexpr const char* kGroupSql = "SELECT g, COUNT(*), SUM(v) FROM t GROUP BY g";
constexpr const char* kRangeSql =
    "SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM t WHERE id BETWEEN $1 AND $2";
constexpr const char* kCountSql = "SELECT COUNT(*) FROM t";
constexpr const char* kFilteredCountSql = "SELECT COUNT(*) FROM t WHERE v % 7 = 0 OR g - v > 900";

void BM_Streaming_GroupByOrdered1M_Ours(benchmark::State& s) {
  run_ours(s, kGroupSql, false);
}
void BM_Streaming_GroupByOrdered1M_SQLite(benchmark::State& s) {
  run_sqlite(s, kGroupSql, false);
}
void BM_Streaming_AggregateKeyRange100k_Ours(benchmark::State& s) {
  run_ours(s, kRangeSql, true);
}
void BM_Streaming_AggregateKeyRange100k_SQLite(benchmark::State& s) {
  run_sqlite(s, kRangeSql, true);
}
void BM_Streaming_CountStar1M_Ours(benchmark::State& s) {
  run_ours(s, kCountSql, false);
}
void BM_Streaming_CountStar1M_SQLite(benchmark::State& s) {
  run_sqlite(s, kCountSql, false);
}
void BM_Streaming_FilteredCount1M_Ours(benchmark::State& s) {
  run_ours(s, kFilteredCountSql, false);
}
void BM_Streaming_FilteredCount1M_SQLite(benchmark::State& s) {
  run_sqlite(s, kFilteredCountSql, false);
}

BENCHMARK(BM_Streaming_GroupByOrdered1M_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_GroupByOrdered1M_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_AggregateKeyRange100k_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_AggregateKeyRange100k_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_CountStar1M_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Streaming_CountStar1M_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Streaming_FilteredCount1M_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_FilteredCount1M_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace sql_streaming_bench
}  // namespace

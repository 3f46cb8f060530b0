// Window functions, a recursive walk and set operations through Connection::execute,
// beside SQLite 3.40 (prepared, warm, in-memory) on the same data: w holds 1,000,000
// rows (id, g = id % 1000, t = id / 1000 with ties broken by id), edge a graph of
// 100,000 edges over 20,000 nodes (src = id % 20000, dst a hash of id), and a, b two
// 100,000-row tables whose values overlap by half. The figures: ROW_NUMBER, RANK and a
// ten-row sliding SUM over the partitions of w; every node 6 hops from node 1 (UNION,
// so each node once); UNION and INTERSECT of a and b's values.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench/sql_bench_databases.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_query_shapes_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::memory_sqlite;
using keldorn::bench::OurDatabase;
using keldorn::bench::sqlite_seed;
using keldorn::bench::sqlite_text;

constexpr std::int64_t kWindowRows = 1'000'000;
constexpr std::int64_t kEdges = 100'000;
constexpr std::int64_t kNodes = 20'000;
constexpr std::int64_t kSetRows = 100'000;

Row w_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id % 1000), Value::integer(id / 1000),
             Value::integer((id * 7919) % 1000)};
}
Row edge_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id % kNodes),
             Value::integer((id * 2654435761LL) % kNodes)};
}
Row a_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id)};
}
Row b_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id + kSetRows / 2)};
}

constexpr const char* kSchema[] = {
    "CREATE TABLE w (id INTEGER PRIMARY KEY, g INTEGER, t INTEGER, x INTEGER)",
    "CREATE TABLE edge (id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER)",
    "CREATE TABLE a (id INTEGER PRIMARY KEY, v INTEGER)",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, v INTEGER)",
};

OurDatabase& keldorn_data() {
  static OurDatabase* data = [] {
    auto* d = new OurDatabase();
    for (const char* sql : kSchema) d->exec(sql);
    d->seed("w", kWindowRows, w_row);
    d->seed("edge", kEdges, edge_row);
    d->seed("a", kSetRows, a_row);
    d->seed("b", kSetRows, b_row);
    return d;
  }();
  return *data;
}

sqlite3* sqlite_data() {
  static sqlite3* db = [] {
    std::string schema;
    for (const char* sql : kSchema) schema += std::string(sql) + ";";
    sqlite3* made = memory_sqlite((schema + "BEGIN").c_str());
    sqlite_seed(made, "w", kWindowRows, w_row);
    sqlite_seed(made, "edge", kEdges, edge_row);
    sqlite_seed(made, "a", kSetRows, a_row);
    sqlite_seed(made, "b", kSetRows, b_row);
    sqlite3_exec(made, "COMMIT", nullptr, nullptr, nullptr);
    return made;
  }();
  return db;
}

void run_ours(benchmark::State& state, const char* sql) {
  Connection& conn = *keldorn_data().conn;
  for (auto _ : state) {
    auto result = conn.execute(sql, {});
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void run_sqlite(benchmark::State& state, const char* sql) {
  sqlite3* db = sqlite_data();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sqlite_text(sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    return;
  }
  for (auto _ : state) {
    while (sqlite3_step(stmt) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

constexpr const char* kWindowSql =
    "SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY t), RANK() OVER (PARTITION BY g "
    "ORDER BY t), SUM(x) OVER (PARTITION BY g ORDER BY t ROWS BETWEEN 10 PRECEDING AND CURRENT "
    "ROW) FROM w";
constexpr const char* kWalkSql =
    "WITH RECURSIVE r(node, d) AS (SELECT 1, 0 UNION SELECT edge.dst, r.d + 1 FROM edge JOIN r "
    "ON edge.src = r.node WHERE r.d < 6) SELECT count(*) FROM r";
constexpr const char* kUnionSql = "SELECT v FROM a UNION SELECT v FROM b";
constexpr const char* kIntersectSql = "SELECT v FROM a INTERSECT SELECT v FROM b";

void BM_WindowFunctions(benchmark::State& state) {
  run_ours(state, kWindowSql);
}
void BM_SqliteWindowFunctions(benchmark::State& state) {
  run_sqlite(state, kWindowSql);
}
void BM_RecursiveWalk(benchmark::State& state) {
  run_ours(state, kWalkSql);
}
void BM_SqliteRecursiveWalk(benchmark::State& state) {
  run_sqlite(state, kWalkSql);
}
void BM_Union(benchmark::State& state) {
  run_ours(state, kUnionSql);
}
void BM_SqliteUnion(benchmark::State& state) {
  run_sqlite(state, kUnionSql);
}
void BM_Intersect(benchmark::State& state) {
  run_ours(state, kIntersectSql);
}
void BM_SqliteIntersect(benchmark::State& state) {
  run_sqlite(state, kIntersectSql);
}

BENCHMARK(BM_WindowFunctions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWindowFunctions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecursiveWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRecursiveWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intersect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIntersect)->Unit(benchmark::kMillisecond);

}  // namespace sql_query_shapes_bench
}  // namespace

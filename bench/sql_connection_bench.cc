// What the connection adds around a statement: cache lookup, parameter check, the
// transaction choice and ownership, the gates and the statement context, measured over
// executors that do nothing, so the figures are the connection's own cost. Beside them
// the bare no-op handler call (the floor) and SQLite 3.40's prepared statement on the
// same SQL text with an in-memory database, stepped and reset (what a user would pick).
// Literal INSERTs compare the fast path (one parse for all values) with running each
// distinct text as written (one parse per text). The real SELECT and INSERT executors
// replace the no-op handlers when they land.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

#include "bench/sql_bench_databases.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;

ExecResult noop_select(ReadTxn&, Connection&, const SelectQuery&, CteScope&) {
  return ExecutionResult::ok();
}
ExecResult noop_fresh(WriteTxn&, Connection&, const SelectQuery&) {
  return ExecutionResult::ok();
}
ExecResult noop_insert(WriteTxn&, Connection&, const InsertStmt&, std::span<const Value>,
                       InsertScratch&, RowSink*, CteScope&) {
  return ExecutionResult::rows_affected(1);
}

const StatementHandlers& noop_handlers() {
  static const StatementHandlers h = [] {
    StatementHandlers out = default_statement_handlers();
    out.with_ctes = noop_select;
    out.query_fresh = noop_fresh;
    out.run_insert = noop_insert;
    return out;
  }();
  return h;
}

// Ours over the no-op executors.
struct BenchDatabase : keldorn::bench::OurDatabase {
  BenchDatabase() : OurDatabase(noop_handlers()) {}
  Connection& conn() { return *OurDatabase::conn; }
};

void BM_NoopHandlerCall(benchmark::State& state) {
  BenchDatabase bench;
  SelectQuery query;
  CteScope scope;
  auto snapshot = open_snapshot(bench.conn().database());
  for (auto _ : state) {
    auto result = noop_handlers().with_ctes(*snapshot, bench.conn(), query, scope);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_NoopHandlerCall);

void execute_cached_select(benchmark::State& state, BenchDatabase& bench) {
  Value params[] = {Value::integer(1)};
  for (auto _ : state) {
    auto result = bench.conn().execute("SELECT $1", params);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_ExecuteCachedSelectAutocommit(benchmark::State& state) {
  BenchDatabase bench;
  execute_cached_select(state, bench);
}
BENCHMARK(BM_ExecuteCachedSelectAutocommit);

void BM_ExecuteCachedSelectInBegin(benchmark::State& state) {
  BenchDatabase bench;
  (void)bench.conn().execute("BEGIN", {});
  execute_cached_select(state, bench);
  (void)bench.conn().execute("ROLLBACK", {});
}
BENCHMARK(BM_ExecuteCachedSelectInBegin);

void BM_SqlitePreparedSelect(benchmark::State& state) {
  sqlite3* db = keldorn::bench::memory_sqlite("");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT ?1", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, 1);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_SqlitePreparedSelect);

// Distinct literal INSERTs inside one transaction: through the fast path (execute_sql)
// they share one parse; as written (execute) each text is parsed and cached anew.
void literal_inserts(benchmark::State& state, bool fast_path) {
  BenchDatabase bench;
  (void)bench.conn().execute("BEGIN", {});
  std::int64_t n = 0;
  for (auto _ : state) {
    std::string sql = fmt::format("INSERT INTO t (a, b) VALUES ({}, 'text {}')", n, n);
    ++n;
    auto result = fast_path ? bench.conn().execute_sql(sql) : bench.conn().execute(sql, {});
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
  (void)bench.conn().execute("ROLLBACK", {});
}
void BM_LiteralInsertFastPath(benchmark::State& state) {
  literal_inserts(state, true);
}
void BM_LiteralInsertAsWritten(benchmark::State& state) {
  literal_inserts(state, false);
}
BENCHMARK(BM_LiteralInsertFastPath);
BENCHMARK(BM_LiteralInsertAsWritten);

}  // namespace

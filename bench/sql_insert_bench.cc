// INSERT through the connection beside SQLite 3.40 on the same work, both on files in
// a temporary directory: 100,000 parameterised one-row INSERTs in one transaction into
// a table with one secondary (UNIQUE) index, and the counter upsert "ON CONFLICT (id)
// DO UPDATE SET n = n + 1" over 1,000 present keys, 10,000 statements a transaction.
// SQLite runs prepared statements, journal_mode=WAL, synchronous=FULL.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/sql_bench_databases.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::SqliteDatabase;

constexpr int kRows = 100'000;
constexpr int kUpserts = 10'000;
constexpr int kCounters = 1'000;

const char* kCreateRows = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER UNIQUE, b TEXT)";
const char* kInsertRow = "INSERT INTO t (id, a, b) VALUES ($1, $2, $3)";

void BM_InsertRowsInOneTransaction(benchmark::State& state) {
  OurDatabase d;
  for (auto _ : state) {
    state.PauseTiming();
    d.exec("DROP TABLE IF EXISTS t");
    d.exec(kCreateRows);
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      d.exec(kInsertRow,
             {Value::integer(i), Value::integer(kRows - i), Value::text("some row text")});
    }
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertRowsInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteInsertRowsInOneTransaction(benchmark::State& state) {
  SqliteDatabase d;
  for (auto _ : state) {
    state.PauseTiming();
    d.exec("DROP TABLE IF EXISTS t");
    d.exec(kCreateRows);
    sqlite3_stmt* insert = d.prepare("INSERT INTO t (id, a, b) VALUES (?1, ?2, ?3)");
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_int64(insert, 2, kRows - i);
      sqlite3_bind_text(insert, 3, "some row text", -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    d.exec("COMMIT");
    sqlite3_finalize(insert);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteInsertRowsInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

const char* kCreateCounters = "CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER)";

void BM_CounterUpsert(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreateCounters);
  d.exec("BEGIN");
  for (int i = 0; i < kCounters; ++i) {
    d.exec("INSERT INTO c (id, n) VALUES ($1, 0)", {Value::integer(i)});
  }
  d.exec("COMMIT");
  const char* upsert =
      "INSERT INTO c (id, n) VALUES ($1, 1) ON CONFLICT (id) DO UPDATE SET n = n + 1";
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kUpserts; ++i) d.exec(upsert, {Value::integer((i * 7919) % kCounters)});
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kUpserts);
}
BENCHMARK(BM_CounterUpsert)->Unit(benchmark::kMillisecond);

void BM_SqliteCounterUpsert(benchmark::State& state) {
  SqliteDatabase d;
  d.exec(kCreateCounters);
  d.exec("BEGIN");
  for (int i = 0; i < kCounters; ++i) d.exec(fmt::format("INSERT INTO c VALUES ({}, 0)", i));
  d.exec("COMMIT");
  sqlite3_stmt* upsert =
      d.prepare("INSERT INTO c (id, n) VALUES (?1, 1) ON CONFLICT (id) DO UPDATE SET n = n + 1");
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kUpserts; ++i) {
      sqlite3_bind_int64(upsert, 1, (i * 7919) % kCounters);
      if (sqlite3_step(upsert) != SQLITE_DONE) std::abort();
      sqlite3_reset(upsert);
    }
    d.exec("COMMIT");
  }
  sqlite3_finalize(upsert);
  state.SetItemsProcessed(state.iterations() * kUpserts);
}
BENCHMARK(BM_SqliteCounterUpsert)->Unit(benchmark::kMillisecond);

}  // namespace

// UPDATE and DELETE through the connection beside SQLite 3.40 on the same work, both on
// files in a temporary directory: the point UPDATE of a counter by its INTEGER key over
// 10,000 present keys, 10,000 statements a transaction, with a new key every
// statement; and DELETE by key of 10,000 rows in one transaction. SQLite runs prepared
// statements, journal_mode=WAL, synchronous=FULL.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>

#include "bench/sql_bench_databases.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::SqliteDatabase;

constexpr int kKeys = 10'000;
constexpr int kStatements = 10'000;

const char* kCreate = "CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, note TEXT)";
const char* kUpdate = "UPDATE c SET n = n + 1 WHERE id = $1";

void fill(OurDatabase& d, int first, int count) {
  d.exec("BEGIN");
  for (int i = first; i < first + count; ++i) {
    d.exec("INSERT INTO c (id, n, note) VALUES ($1, 0, 'counter')", {Value::integer(i)});
  }
  d.exec("COMMIT");
}

void fill(SqliteDatabase& d, int first, int count) {
  sqlite3_stmt* insert = d.prepare("INSERT INTO c (id, n, note) VALUES (?1, 0, 'counter')");
  d.exec("BEGIN");
  for (int i = first; i < first + count; ++i) {
    sqlite3_bind_int64(insert, 1, i);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  d.exec("COMMIT");
  sqlite3_finalize(insert);
}

void BM_UpdateCounterByKey(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreate);
  fill(d, 0, kKeys);
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kStatements; ++i) d.exec(kUpdate, {Value::integer((i * 7919) % kKeys)});
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_UpdateCounterByKey)->Unit(benchmark::kMillisecond);

void BM_SqliteUpdateCounterByKey(benchmark::State& state) {
  SqliteDatabase d;
  d.exec(kCreate);
  fill(d, 0, kKeys);
  sqlite3_stmt* update = d.prepare("UPDATE c SET n = n + 1 WHERE id = ?1");
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kStatements; ++i) {
      sqlite3_bind_int64(update, 1, (i * 7919) % kKeys);
      if (sqlite3_step(update) != SQLITE_DONE) std::abort();
      sqlite3_reset(update);
    }
    d.exec("COMMIT");
  }
  sqlite3_finalize(update);
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_SqliteUpdateCounterByKey)->Unit(benchmark::kMillisecond);

void BM_DeleteByKey(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreate);
  for (auto _ : state) {
    state.PauseTiming();
    fill(d, 0, kStatements);
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kStatements; ++i) {
      d.exec("DELETE FROM c WHERE id = $1", {Value::integer((i * 7919) % kStatements)});
    }
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_DeleteByKey)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SqliteDeleteByKey(benchmark::State& state) {
  SqliteDatabase d;
  d.exec(kCreate);
  sqlite3_stmt* remove = d.prepare("DELETE FROM c WHERE id = ?1");
  for (auto _ : state) {
    state.PauseTiming();
    fill(d, 0, kStatements);
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kStatements; ++i) {
      sqlite3_bind_int64(remove, 1, (i * 7919) % kStatements);
      if (sqlite3_step(remove) != SQLITE_DONE) std::abort();
      sqlite3_reset(remove);
    }
    d.exec("COMMIT");
  }
  sqlite3_finalize(remove);
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_SqliteDeleteByKey)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

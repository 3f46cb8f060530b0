// UPDATE and DELETE through the connection beside SQLite 3.40 on the same work, both on
// files in a temporary directory: the point UPDATE of a counter by its INTEGER key over
// 10,000 present keys, 10,000 statements a transaction, with a new key every
// statement; the counters, then a text cell, of 100-key ranges covering the table, 100
// statements a transaction; and DELETE by key of 10,000 rows in one transaction. SQLite runs
// prepared statements, journal_mode=WAL, synchronous=FULL.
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

// One transaction of kStatements statements, each on a key spread by a prime stride
// below `keys`: ours through the statement cache, SQLite's prepared and reset.
void by_key_in_one_transaction(OurDatabase& d, const char* sql, int keys) {
  d.exec("BEGIN");
  for (int i = 0; i < kStatements; ++i) d.exec(sql, {Value::integer((i * 7919) % keys)});
  d.exec("COMMIT");
}
void by_key_in_one_transaction(SqliteDatabase& d, sqlite3_stmt* stmt, int keys) {
  d.exec("BEGIN");
  for (int i = 0; i < kStatements; ++i) {
    sqlite3_bind_int64(stmt, 1, (i * 7919) % keys);
    if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
    sqlite3_reset(stmt);
  }
  d.exec("COMMIT");
}

void BM_UpdateCounterByKey(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreate);
  fill(d, 0, kKeys);
  for (auto _ : state) by_key_in_one_transaction(d, kUpdate, kKeys);
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_UpdateCounterByKey)->Unit(benchmark::kMillisecond);

void BM_SqliteUpdateCounterByKey(benchmark::State& state) {
  SqliteDatabase d;
  d.exec(kCreate);
  fill(d, 0, kKeys);
  sqlite3_stmt* update = d.prepare("UPDATE c SET n = n + 1 WHERE id = ?1");
  for (auto _ : state) by_key_in_one_transaction(d, update, kKeys);
  sqlite3_finalize(update);
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_SqliteUpdateCounterByKey)->Unit(benchmark::kMillisecond);

// One transaction of 100 statements, each rewriting a window of 100 consecutive keys.
void ranges_in_one_transaction(OurDatabase& d, const char* sql, std::vector<Value> extra) {
  d.exec("BEGIN");
  for (int i = 0; i < kKeys / 100; ++i) {
    std::vector<Value> params = {Value::integer(i * 100), Value::integer(i * 100 + 100)};
    params.insert(params.end(), extra.begin(), extra.end());
    d.exec(sql, params);
  }
  d.exec("COMMIT");
}

// The counters of a key range moved inside their leaf pages.
void BM_UpdateCounterRange(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreate);
  fill(d, 0, kKeys);
  for (auto _ : state) {
    ranges_in_one_transaction(d, "UPDATE c SET n = n + 1 WHERE id >= $1 AND id < $2", {});
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UpdateCounterRange)->Unit(benchmark::kMillisecond);

// A text cell of a key range rewritten: the rows are collected, then written.
void BM_UpdateTextRange(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreate);
  fill(d, 0, kKeys);
  for (auto _ : state) {
    ranges_in_one_transaction(d, "UPDATE c SET note = $3 WHERE id >= $1 AND id < $2",
                              {Value::text("recounted")});
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UpdateTextRange)->Unit(benchmark::kMillisecond);

void BM_DeleteByKey(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreate);
  for (auto _ : state) {
    state.PauseTiming();
    fill(d, 0, kStatements);
    state.ResumeTiming();
    by_key_in_one_transaction(d, "DELETE FROM c WHERE id = $1", kStatements);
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
    by_key_in_one_transaction(d, remove, kStatements);
  }
  sqlite3_finalize(remove);
  state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_SqliteDeleteByKey)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

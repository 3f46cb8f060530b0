// INSERT through the connection beside SQLite 3.40 on the same work, both on files in
// a temporary directory: 100,000 parameterised one-row INSERTs in one transaction into
// a table with one secondary (UNIQUE) index, and the counter upsert "ON CONFLICT (id)
// DO UPDATE SET n = n + 1" over 1,000 present keys, 10,000 statements a transaction.
// SQLite runs prepared statements, journal_mode=WAL, synchronous=FULL. Beside them, the
// two rows a plaintext memory batch writes for each atom, 1,000 atoms a transaction: the
// atom row (a 256-float vector, a JSONB payload, CURRENT_TIMESTAMP; ANN, region-and-kind
// and JSONB GIN indexes) and its idempotency binding (a primary key ending in a random
// MAC, a UNIQUE atom id), each table alone.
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
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_insert_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::SqliteDatabase;

// The first two workloads each have a benchmark per engine that differs only in how statements are
// issued: ours passes the SQL text and values on each call, SQLite's binds and steps a prepared
// statement. The insert pair starts every iteration from an empty table, while the upsert pair and
// the memory batch keep their table and let its contents carry over. Keys are computed from the
// loop counters, so runs repeat exactly and no insert meets an unexpected duplicate.
constexpr int kRows = 100'000;
constexpr int kUpserts = 10'000;
constexpr int kCounters = 1'000;

const char* kCreateRows = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER UNIQUE, b TEXT)";
const char* kInsertRow = "INSERT INTO t (id, a, b) VALUES ($1, $2, $3)";

void BM_InsertRowsInOneTransaction(benchmark::State& state) {
  OurDatabase d;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration inserts the same ids again, so the rows of the one before must go first; the
    // pause keeps that work out of the timing.
    d.exec("DROP TABLE IF EXISTS t");
    d.exec(kCreateRows);
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      // id climbs from 0 while a falls from 100,000 to 1, so the values in the UNIQUE column are
      // distinct and reach its index in descending order.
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
    // Prepared once the table exists, and anew in each iteration because the table is recreated;
    // the finalize after COMMIT releases it, so that statements do not pile up.
    sqlite3_stmt* insert = d.prepare("INSERT INTO t (id, a, b) VALUES (?1, ?2, ?3)");
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_int64(insert, 2, kRows - i);
      // SQLITE_STATIC makes SQLite keep the pointer without copying, which a string literal allows
      // because it outlives the statement.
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
    // 7919 shares no factor with 1,000, so each run of 1,000 statements visits every key once, in
    // the order 0, 919, 838, 757 and so on. Every key is already present, so each statement takes
    // the DO UPDATE branch, and one transaction adds 10 to every counter.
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
  // One statement serves all iterations here, since the table is never dropped.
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

const char* kCreateAtoms =
    "CREATE TABLE atoms (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind TEXT NOT "
    "NULL,embedding VECTOR(256) NOT NULL,payload JSONB NOT NULL,text_content TEXT,score REAL "
    "DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT 0,immutable INTEGER "
    "DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT NULL,expires_at "
    "TIMESTAMP)";
const char* kAtomIndexes[] = {
    "CREATE INDEX atoms_ann ON atoms USING ann (embedding) WITH (metric = 'cosine', filters = "
    "'region_id,kind')",
    "CREATE INDEX atoms_rk ON atoms (region_id, kind)",
    "CREATE INDEX atoms_jsonb ON atoms USING gin (payload) WITH (ops = 'jsonb_path_ops')"};
// Thirteen columns take eleven parameters: access_count is a literal 0 and accessed_at is
// CURRENT_TIMESTAMP. After $8 the parameter numbers therefore trail the column positions, so $9 is
// immutable, $10 created_at and $11 expires_at. The params array below must keep this order.
const char* kInsertAtom =
    "INSERT INTO atoms (id, region_id, kind, embedding, payload, text_content, score, "
    "confidence, access_count, immutable, created_at, accessed_at, expires_at) VALUES ($1, $2, "
    "$3, $4, $5, $6, $7, $8, 0, $9, $10, CURRENT_TIMESTAMP, $11)";
const char* kCreateBindings =
    "CREATE TABLE bindings (region_id INTEGER NOT NULL,kind TEXT NOT NULL,key_mac TEXT NOT "
    "NULL,request_mac TEXT NOT NULL,atom_id INTEGER NOT NULL,PRIMARY KEY (region_id, kind, "
    "key_mac))";
const char* kBindingIndex = "CREATE UNIQUE INDEX bindings_atom ON bindings (atom_id)";
const char* kInsertBinding =
    "INSERT INTO bindings (region_id, kind, key_mac, request_mac, atom_id) VALUES ($1, $2, $3, "
    "$4, $5)";
constexpr int kBatchAtoms = 1'000;

// 64 hex digits that look random: a MAC's spelling.
std::string hex_mac(std::uint64_t seed) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, and the odd multiplier maps distinct seeds to
    // distinct words, so the first 16 digits already differ between any two seeds. Zero padding
    // keeps each of the four words at 16 digits.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out += fmt::format("{:016x}", seed);
  }
  return out;
}

// Argument 0 writes the atom rows, 1 the bindings.
void BM_MemoryBatchRows(benchmark::State& state) {
  const bool bindings = state.range(0) == 1;
  OurDatabase d;
  d.exec(bindings ? kCreateBindings : kCreateAtoms);
  if (bindings) {
    d.exec(kBindingIndex);
  } else {
    // The indexes are made before any row is written, so their upkeep is part of every timed
    // insert.
    for (const char* index : kAtomIndexes) d.exec(index);
  }
  // 256 components of 1/16 give a vector of length 1, and its size must match VECTOR(256). All
  // atoms share this one vector.
  const std::vector<float> embedding(256, 0.0625f);
  // Lives outside the timing loop so that ids run on from one transaction to the next: 1 to 1,000,
  // then 1,001 to 2,000. Starting again at 1 would repeat primary keys, since the table is not
  // emptied.
  std::int64_t next = 1;
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kBatchAtoms; ++i, ++next) {
      if (bindings) {
        // Region and kind are constant, so only key_mac tells primary keys apart, and new rows
        // land at scattered places in key order while atom_id climbs. The complement of next seeds
        // request_mac, so it never shares a seed with its row's key_mac.
        const Value params[] = {Value::integer(1), Value::text("remember"),
                                Value::text(hex_mac(static_cast<std::uint64_t>(next))),
                                Value::text(hex_mac(~static_cast<std::uint64_t>(next))),
                                Value::integer(next)};
        if (!d.conn->execute(kInsertBinding, params)) std::abort();
        // The loop header still advances both i and next.
        continue;
      }
      const Value params[] = {Value::integer(next),
                              Value::integer(1),
                              Value::text("fact"),
                              Value::vector(embedding),
                              Value::text("null"),
                              Value::text(fmt::format("memory {} about topic {}", next, next % 97)),
                              Value::real(0.5),
                              Value::real(1.0),
                              Value::integer(0),
                              Value::timestamp(1'700'000'000'000'000),
                              Value::null()};
      if (!d.conn->execute(kInsertAtom, params)) std::abort();
    }
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kBatchAtoms);
}
// The fixed count means each variant ends with 10,000 rows in its own database, so the table size
// reached does not depend on the engine's speed.
BENCHMARK(BM_MemoryBatchRows)
    ->ArgName("bindings")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace sql_insert_bench
}  // namespace

// Foreign keys beside SQLite 3.40 with foreign_keys=ON on the same work, both on files in
// a temporary directory: 100,000 single-row INSERTs of child rows in one transaction,
// each naming one of 10,000 parent rows; and one DELETE of 1,000 parent rows whose
// 100,000 child rows go with them by ON DELETE CASCADE. Both engines keep an index on the
// child's key column. SQLite runs prepared statements, journal_mode=WAL,
// synchronous=FULL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/sql_bench_databases.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::SqliteDatabase;

// The sizes set the fan-out: 100,000 children over 10,000 parents is 10 each in the insert runs,
// and over 1,000 parents is 100 each in the cascade runs.
constexpr int kParents = 10'000;
constexpr int kChildren = 100'000;
constexpr int kCascadeParents = 1'000;

const char* kParentTable = "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT)";
const char* kChildTable =
    "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES parent (id) ON DELETE "
    "CASCADE, qty INTEGER)";

void our_parents(OurDatabase& d, int count) {
  d.seed("parent", count, [](std::int64_t id) {
    return Row{Value::integer(id), Value::text("p" + std::to_string(id))};
  });
}

// Child i names parent i % parents, so ids 0 to parents - 1 must already be stored: with 1,000
// parents, child 2345 gets pid 345. A single transaction means one commit for all rows.
void our_children(OurDatabase& d, int parents) {
  d.exec("BEGIN");
  for (int i = 0; i < kChildren; ++i) {
    d.exec("INSERT INTO child VALUES ($1, $2, $3)",
           {Value::integer(i), Value::integer(i % parents), Value::integer(i)});
  }
  d.exec("COMMIT");
}

void sqlite_parents(SqliteDatabase& d, int count) {
  d.exec("PRAGMA foreign_keys = ON");
  d.exec(kParentTable);
  d.exec(kChildTable);
  // SQLite does not index a REFERENCES column by itself; without this index each deleted parent
  // would cost a scan of child.
  d.exec("CREATE INDEX child_pid ON child (pid)");
  sqlite3_stmt* insert = d.prepare("INSERT INTO parent VALUES (?1, ?2)");
  d.exec("BEGIN");
  for (int id = 0; id < count; ++id) {
    std::string name = "p" + std::to_string(id);
    sqlite3_bind_int64(insert, 1, id);
    // SQLITE_TRANSIENT makes SQLite copy the text, as name is destroyed at the end of each pass.
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    // A stepped statement must be reset before it can take new bindings.
    sqlite3_reset(insert);
  }
  d.exec("COMMIT");
  sqlite3_finalize(insert);
}

// Inserts the same rows as our_children. Preparing the statement falls within the timed part of
// BM_SqliteInsertChildRows, though it happens once per 100,000 rows.
void sqlite_children(SqliteDatabase& d, int parents) {
  sqlite3_stmt* insert = d.prepare("INSERT INTO child VALUES (?1, ?2, ?3)");
  d.exec("BEGIN");
  for (int i = 0; i < kChildren; ++i) {
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_int64(insert, 2, i % parents);
    sqlite3_bind_int64(insert, 3, i);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  d.exec("COMMIT");
  sqlite3_finalize(insert);
}

// Each run starts from a fresh database, made (and the previous one closed) untimed.
void BM_InsertChildRows(benchmark::State& state) {
  std::unique_ptr<OurDatabase> d;
  for (auto _ : state) {
    state.PauseTiming();
    // Closes the old database before the next is opened; assignment alone would construct the new
    // one while the old was still alive.
    d.reset();
    d = std::make_unique<OurDatabase>();
    d->exec(kParentTable);
    d->exec(kChildTable);
    our_parents(*d, kParents);
    state.ResumeTiming();
    our_children(*d, kParents);
  }
  state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_InsertChildRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteInsertChildRows(benchmark::State& state) {
  std::unique_ptr<SqliteDatabase> d;
  for (auto _ : state) {
    state.PauseTiming();
    d.reset();
    d = std::make_unique<SqliteDatabase>();
    sqlite_parents(*d, kParents);
    state.ResumeTiming();
    sqlite_children(*d, kParents);
  }
  state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_SqliteInsertChildRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteParentsCascade(benchmark::State& state) {
  std::unique_ptr<OurDatabase> d;
  for (auto _ : state) {
    state.PauseTiming();
    d.reset();
    d = std::make_unique<OurDatabase>();
    d->exec(kParentTable);
    d->exec(kChildTable);
    our_parents(*d, kCascadeParents);
    // The children are loaded while the clock is paused, so only the DELETE below is timed.
    our_children(*d, kCascadeParents);
    state.ResumeTiming();
    // Runs outside an explicit transaction, so its commit is part of the measured time.
    d->exec("DELETE FROM parent");
  }
  // Items are the cascaded child rows; the 1,000 parents are not counted.
  state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_DeleteParentsCascade)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteDeleteParentsCascade(benchmark::State& state) {
  std::unique_ptr<SqliteDatabase> d;
  for (auto _ : state) {
    state.PauseTiming();
    d.reset();
    d = std::make_unique<SqliteDatabase>();
    sqlite_parents(*d, kCascadeParents);
    sqlite_children(*d, kCascadeParents);
    state.ResumeTiming();
    d->exec("DELETE FROM parent");
  }
  // Counted in child rows as for our engine, so the two items-per-second figures compare directly.
  state.SetItemsProcessed(state.iterations() * kChildren);
}
BENCHMARK(BM_SqliteDeleteParentsCascade)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

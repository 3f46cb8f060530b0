// Views, triggers and materialized views beside SQLite 3.40 on the same work, both on
// files in a temporary directory: 100,000 single-row INSERTs in one transaction into a
// table whose AFTER ROW trigger writes an audit row; a grouped SELECT through a view
// that joins two tables of 20,000 rows, beside the same query written out; and the
// REFRESH of a materialized view holding a 100,000-row aggregate, beside SQLite's
// DELETE and INSERT ... SELECT of the same rows in one transaction. SQLite runs
// prepared statements, journal_mode=WAL, synchronous=FULL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

#include "bench/sql_bench_databases.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_views_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::SqliteDatabase;

constexpr int kInserts = 100'000;
constexpr int kJoinRows = 20'000;
constexpr int kGroups = 100'000;

const char* kAuditTables[] = {
    "CREATE TABLE items (id INTEGER PRIMARY KEY, qty INTEGER)",
    "CREATE TABLE audit (id INTEGER PRIMARY KEY, item INTEGER, qty INTEGER)",
};
const char* kOurTrigger =
    "CREATE TRIGGER items_audit AFTER INSERT ON items FOR EACH ROW BEGIN "
    "INSERT INTO audit VALUES (new.id, new.id, new.qty); END";
const char* kSqliteTrigger =
    "CREATE TRIGGER items_audit AFTER INSERT ON items FOR EACH ROW BEGIN "
    "INSERT INTO audit VALUES (new.id, new.id, new.qty); END";

void BM_InsertWithAuditTrigger(benchmark::State& state) {
  OurDatabase d;
  for (const char* sql : kAuditTables) d.exec(sql);
  d.exec(kOurTrigger);
  std::int64_t next = 0;
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kInserts; ++i, ++next) {
      d.exec("INSERT INTO items VALUES ($1, $2)", {Value::integer(next), Value::integer(i)});
    }
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_InsertWithAuditTrigger)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteInsertWithAuditTrigger(benchmark::State& state) {
  SqliteDatabase d;
  for (const char* sql : kAuditTables) d.exec(sql);
  d.exec(kSqliteTrigger);
  sqlite3_stmt* insert = d.prepare("INSERT INTO items VALUES (?1, ?2)");
  std::int64_t next = 0;
  for (auto _ : state) {
    d.exec("BEGIN");
    for (int i = 0; i < kInserts; ++i, ++next) {
      sqlite3_bind_int64(insert, 1, next);
      sqlite3_bind_int64(insert, 2, i);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    d.exec("COMMIT");
  }
  sqlite3_finalize(insert);
  state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_SqliteInsertWithAuditTrigger)->Unit(benchmark::kMillisecond)->Iterations(3);

void join_tables(OurDatabase& d) {
  d.exec("CREATE TABLE a (id INTEGER PRIMARY KEY, x INTEGER)");
  d.exec("CREATE TABLE b (id INTEGER PRIMARY KEY, y INTEGER)");
  d.seed("a", kJoinRows, [](std::int64_t id) {
    return Row{Value::integer(id), Value::integer(id % 1000)};
  });
  d.seed("b", kJoinRows, [](std::int64_t id) {
    return Row{Value::integer(id), Value::integer(id % 7)};
  });
  d.exec("CREATE VIEW ab AS SELECT a.id, a.x, b.y FROM a JOIN b ON b.id = a.id");
}

void BM_SelectThroughJoinView(benchmark::State& state) {
  OurDatabase d;
  join_tables(d);
  for (auto _ : state) d.exec("SELECT y, COUNT(*), SUM(x) FROM ab WHERE x < 500 GROUP BY y");
  state.SetItemsProcessed(state.iterations() * kJoinRows);
}
BENCHMARK(BM_SelectThroughJoinView)->Unit(benchmark::kMillisecond);

void BM_SelectJoinWrittenOut(benchmark::State& state) {
  OurDatabase d;
  join_tables(d);
  for (auto _ : state) {
    d.exec(
        "SELECT b.y, COUNT(*), SUM(a.x) FROM a JOIN b ON b.id = a.id WHERE a.x < 500 GROUP BY b.y");
  }
  state.SetItemsProcessed(state.iterations() * kJoinRows);
}
BENCHMARK(BM_SelectJoinWrittenOut)->Unit(benchmark::kMillisecond);

const char* kSource = "CREATE TABLE src (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)";
const char* kAggregate = "SELECT g, COUNT(*) AS n, SUM(v) AS total FROM src GROUP BY g";

void BM_RefreshAggregateMatview(benchmark::State& state) {
  OurDatabase d;
  d.exec(kSource);
  d.seed("src", 2 * kGroups, [](std::int64_t id) {
    return Row{Value::integer(id), Value::integer(id / 2), Value::integer(id % 13)};
  });
  d.exec(std::string("CREATE MATERIALIZED VIEW agg AS ") + kAggregate);
  for (auto _ : state) d.exec("REFRESH MATERIALIZED VIEW agg");
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_RefreshAggregateMatview)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteDeleteInsertAggregate(benchmark::State& state) {
  SqliteDatabase d;
  d.exec(kSource);
  sqlite3_stmt* insert = d.prepare("INSERT INTO src VALUES (?1, ?2, ?3)");
  d.exec("BEGIN");
  for (int id = 0; id < 2 * kGroups; ++id) {
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, id / 2);
    sqlite3_bind_int64(insert, 3, id % 13);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  d.exec("COMMIT");
  sqlite3_finalize(insert);
  d.exec("CREATE TABLE agg (g INTEGER PRIMARY KEY, n INTEGER, total INTEGER)");
  for (auto _ : state) {
    d.exec("BEGIN");
    d.exec("DELETE FROM agg");
    d.exec(std::string("INSERT INTO agg ") + kAggregate);
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_SqliteDeleteInsertAggregate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace sql_views_bench
}  // namespace

// Opening a connection's catalog over 1,000 and 10,000 tables (reading and decoding
// every "_schema" record, then computing the markers), and the up-to-date test every
// transaction start makes on a catalog that nothing changed. The load runs under the
// engine's default page cache, which a 10,000-table catalog outgrows (every load then
// reads and authenticates its pages again), and under a cache that holds it, which
// leaves the decoding alone. Beside them SQLite 3.40
// opening a file database with the same number of tables and preparing a first
// statement on one of them, which makes it read its whole schema.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/sql_bench_databases.h"
#include "keldorn-sql/schema/catalog_loader.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/commit.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;

// Four columns, one of them TEXT NOCASE with its unique index, as a memory table has.
TableSchema bench_table(int i) {
  TableParts parts;
  parts.name = fmt::format("table_{}", i);
  const ValueTag types[] = {ValueTag::Integer, ValueTag::Text, ValueTag::Real, ValueTag::Text};
  for (int c = 0; c < 4; ++c) {
    ColumnSchema column;
    column.name = fmt::format("c{}", c);
    column.data_type = DataType::of(types[c]);
    column.position = static_cast<std::uint16_t>(c);
    if (c == 3) column.collation = Collation::NoCase;
    parts.columns.push_back(column);
  }
  parts.primary_key = {0};
  IndexDef index;
  index.name = fmt::format("table_{}_c3", i);
  index.unique = true;
  index.key_parts.push_back(ColumnKey{3, Collation::NoCase});
  parts.indexes.push_back(index);
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) std::abort();
  return std::move(*schema);
}

// A database whose catalog holds `tables` tables, written in one commit.
class CatalogDatabase {
 public:
  CatalogDatabase(int tables, bench::PageCache cache) : ours_(default_statement_handlers(), cache) {
    auto txn = ours_.db->begin_write();
    if (!txn) std::abort();
    for (int i = 0; i < tables; ++i) {
      if (!save_table_schema(*txn, bench_table(i))) std::abort();
    }
    if (!txn::commit(std::move(*txn))) std::abort();
  }
  Database& db() { return *ours_.db; }

 private:
  bench::OurDatabase ours_;
};

CatalogDatabase& catalog_database(int tables,
                                  bench::PageCache cache = bench::PageCache::kEngineDefault) {
  static std::map<std::pair<int, bench::PageCache>, std::unique_ptr<CatalogDatabase>> made;
  auto& slot = made[{tables, cache}];
  if (!slot) slot = std::make_unique<CatalogDatabase>(tables, cache);
  return *slot;
}

void catalog_load(benchmark::State& state, bench::PageCache cache) {
  Database& db = catalog_database(static_cast<int>(state.range(0)), cache).db();
  for (auto _ : state) {
    txn::ReadTxn snapshot = db.begin_read();
    auto catalog = load_catalog(db.extensions(), snapshot, snapshot.generation());
    if (!catalog) state.SkipWithError(catalog.error().message().c_str());
    benchmark::DoNotOptimize(catalog);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CatalogLoad(benchmark::State& state) {
  catalog_load(state, bench::PageCache::kEngineDefault);
}
BENCHMARK(BM_CatalogLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CatalogLoadCached(benchmark::State& state) {
  catalog_load(state, bench::PageCache::kWarm);
}
BENCHMARK(BM_CatalogLoadCached)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The transaction-start test: a fresh snapshot, compared and found current.
void BM_CatalogUpToDateTest(benchmark::State& state) {
  Database& db = catalog_database(static_cast<int>(state.range(0))).db();
  txn::ReadTxn first = db.begin_read();
  auto catalog = load_catalog(db.extensions(), first, first.generation());
  if (!catalog) std::abort();
  for (auto _ : state) {
    txn::ReadTxn snapshot = db.begin_read();
    auto refreshed = refresh_catalog_for_read(*catalog, db, snapshot);
    benchmark::DoNotOptimize(refreshed);
  }
}
BENCHMARK(BM_CatalogUpToDateTest)->Arg(1000)->Arg(10000);

// A SQLite file holding `tables` tables, each iteration opening it anew.
class SqliteSchemaFile {
 public:
  explicit SqliteSchemaFile(int tables) : path_(dir_.file("bench.sqlite")) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) std::abort();
    std::string sql = "BEGIN;";
    for (int i = 0; i < tables; ++i) {
      sql += fmt::format(
          "CREATE TABLE table_{0} (c0 INTEGER PRIMARY KEY, c1 TEXT, c2 REAL, c3 TEXT COLLATE "
          "NOCASE); CREATE UNIQUE INDEX table_{0}_c3 ON table_{0}(c3);",
          i);
    }
    sql += "COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
  }
  const std::string& path() const { return path_; }

 private:
  bench::TempDir dir_;
  std::string path_;
};

void BM_SqliteOpenAndFirstStatement(benchmark::State& state) {
  static std::map<int, std::unique_ptr<SqliteSchemaFile>> made;
  auto& file = made[static_cast<int>(state.range(0))];
  if (!file) file = std::make_unique<SqliteSchemaFile>(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file->path().c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT c1 FROM table_0 WHERE c0 = 1", -1, &stmt, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SqliteOpenAndFirstStatement)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

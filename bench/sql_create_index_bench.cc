// CREATE INDEX over rows already stored, beside SQLite 3.40 on the same rows, both on
// files in a temporary directory: a B-tree index on the TEXT column of 1,000,000
// (INTEGER, INTEGER, TEXT) rows whose texts are in no particular order, and a GIN index
// (jsonb_path_ops) over 100,000 JSONB payloads, which SQLite has no counterpart for.
// Each iteration drops the index untimed. Besides time, the counters give the process's
// peak resident set during the statement (the kernel's high-water mark, reset just
// before it) and how far that peak rose above the resident set at the start (freed
// heap handed back first).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/sql_bench_databases.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/text_conversions.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/database_builder.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;

constexpr int kRows = 1'000'000;
constexpr int kDocuments = 100'000;

std::string row_text(int i) {
  return fmt::format("row text {:07}", static_cast<int>((std::int64_t{i} * 7919) % kRows));
}

using bench::TempDir;

// Kibibytes of a /proc/self/status line ("VmHWM", "VmRSS").
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// Resets the high-water mark to the present resident set and answers it. Freed heap
// is handed back first, so that memory the statement takes shows as growth instead of
// reusing what the set-up left behind.
long reset_peak_kib() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS");
}

class PeakMemory {
 public:
  void start() { base_ = reset_peak_kib(); }
  void stop() {
    peak_ = std::max(peak_, status_kib("VmHWM"));
    growth_ = std::max(growth_, status_kib("VmHWM") - base_);
  }
  void report(benchmark::State& state) const {
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_) / 1024.0;
    state.counters["rss_growth_MiB"] = static_cast<double>(growth_) / 1024.0;
  }

 private:
  long base_ = 0;
  long peak_ = 0;
  long growth_ = 0;
};

struct OurDatabase {
  TempDir dir;
  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;

  OurDatabase() {
    DatabaseBuilder builder(dir.file("bench.db"));
    builder.options().argon2_preset = 0;
    builder.options().audit_enabled = false;
    builder.set_passphrase("bench");
    auto made = std::move(builder).create_database();
    if (!made) std::abort();
    db = std::move(*made);
    auto opened = Connection::open(*db, default_statement_handlers());
    if (!opened) std::abort();
    conn = std::move(*opened);
  }
  void exec(std::string_view sql) {
    auto result = conn->execute(sql, {});
    if (!result) {
      fmt::print(stderr, "{}: {}\n", sql, result.error().message());
      std::abort();
    }
  }
  // Rows written by the row encoder in key order, one transaction.
  template <typename MakeRow>
  void seed(std::string_view table, int count, MakeRow make_row) {
    const TableSchema* schema = get_table_ci(conn->catalog(), table);
    if (schema == nullptr) std::abort();
    auto txn = db->begin_write();
    if (!txn) std::abort();
    ByteBuffer key;
    ByteBuffer value;
    for (int i = 0; i < count; ++i) {
      std::vector<Value> row = make_row(i);
      key.clear();
      value.clear();
      for (std::size_t position : schema->key_columns) {
        encode_key_row(std::span(&row[position], 1), key);
      }
      std::vector<Value> physical(schema->physical_column_count());
      for (std::size_t slot = 0; slot < schema->physical_to_logical.size(); ++slot) {
        physical[slot] = row[schema->physical_to_logical[slot]];
      }
      if (!encode_row(physical, value)) std::abort();
      if (!txn::table_insert(*txn, schema->name, key, value, true)) std::abort();
    }
    if (!txn::commit(std::move(*txn))) std::abort();
  }
};

struct SqliteDatabase {
  TempDir dir;
  sqlite3* db = nullptr;

  SqliteDatabase() {
    if (sqlite3_open(dir.file("bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
  }
  ~SqliteDatabase() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
};

const char* kCreateRows = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)";

void BM_CreateTextIndexOverRows(benchmark::State& state) {
  OurDatabase d;
  d.exec(kCreateRows);
  d.seed("t", kRows, [](int i) {
    return std::vector<Value>{Value::integer(i), Value::integer(kRows - i),
                              Value::text(row_text(i))};
  });
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    memory.start();
    state.ResumeTiming();
    d.exec("CREATE INDEX tb ON t (b)");
    state.PauseTiming();
    memory.stop();
    d.exec("DROP INDEX tb");
    state.ResumeTiming();
  }
  memory.report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CreateTextIndexOverRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteCreateTextIndexOverRows(benchmark::State& state) {
  SqliteDatabase d;
  d.exec(kCreateRows);
  d.exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(d.db, "INSERT INTO t VALUES (?1, ?2, ?3)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  for (int i = 0; i < kRows; ++i) {
    const std::string text = row_text(i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_int64(insert, 2, kRows - i);
    sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  d.exec("COMMIT");
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    memory.start();
    state.ResumeTiming();
    d.exec("CREATE INDEX tb ON t (b)");
    state.PauseTiming();
    memory.stop();
    d.exec("DROP INDEX tb");
    state.ResumeTiming();
  }
  memory.report(state);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteCreateTextIndexOverRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateGinIndexOverPayloads(benchmark::State& state) {
  OurDatabase d;
  d.exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, payload JSONB NOT NULL)");
  d.seed("docs", kDocuments, [](int i) {
    auto payload = text_conversions::parse_jsonb(fmt::format(
        R"({{"kind": "fact", "topic": "t{}", "tags": ["a{}", "b{}"], "meta": {{"n": {}}}}})",
        i % 97, i % 13, i % 31, i));
    if (!payload) std::abort();
    return std::vector<Value>{Value::integer(i), std::move(*payload)};
  });
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    memory.start();
    state.ResumeTiming();
    d.exec("CREATE INDEX dp ON docs USING gin (payload) WITH (ops = 'jsonb_path_ops')");
    state.PauseTiming();
    memory.stop();
    d.exec("DROP INDEX dp");
    state.ResumeTiming();
  }
  memory.report(state);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_CreateGinIndexOverPayloads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

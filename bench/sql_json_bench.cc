// JSON reads beside SQLite 3.40's JSON1 functions and PostgreSQL 15. One: a text member
// two levels down (jsonb_extract_path_text and ->> on a member) read from each of 1M
// stored JSONB payloads of about 300 bytes, ours through Connection::execute over the
// stored table, SQLite's json_extract over the same documents stored as text in memory,
// PostgreSQL's ->> over them stored as jsonb, timed in one backend of a throw-away
// loopback cluster (psql's \timing, best of three; skipped with the reason when the
// cluster cannot start); all sum the lengths so each row is read. Two: jsonb_array_elements over
// 100k arrays of 10 elements beside SQLite's json_each joined to its table: ours as the table
// function itself over the arrays held as JSONB values (FROM items take no row of another table
// here), and as one SELECT per array through the statement cache. Rates are rows/s; the
// scan-only pair shows what reading the stored rows costs each side. Ours read a warm
// page cache, as SQLite's in-memory table is, and every run of ours is a fresh
// statement, so none is answered from the result cache.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/postgres_timing.h"
#include "bench/sql_bench_databases.h"
#include "keldorn-sql/json/json_set_returning.h"
#include "keldorn-sql/json/json_values.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::memory_sqlite;
using keldorn::bench::OurDatabase;

constexpr int kDocuments = 1'000'000;
constexpr int kArrays = 100'000;

// About 300 bytes: a few scalars, a tag array, a body text and a nested object.
std::string payload_of(int i) {
  return fmt::format(
      R"({{"id":{},"kind":"note","title":"title of note {}","tags":["work","t{}","x"],)"
      R"("score":{}.5,"body":"{}","meta":{{"author":"user{}","created":"2024-05-{:02}T10:00:00Z",)"
      R"("rev":{}}}}})",
      i, i, i % 37, i % 1000, std::string(120, static_cast<char>('a' + i % 26)), i % 100,
      1 + i % 28, i % 7);
}

std::string array_of(int i) {
  std::string s = "[";
  for (int k = 0; k < 10; ++k) s += fmt::format("{}{}", k ? "," : "", i * 10 + k);
  return s + "]";
}

Value jsonb_of(const std::string& text) {
  auto v = parse_jsonb_text(text);
  if (!v) std::abort();
  return *v;
}

OurDatabase& ours() {
  static OurDatabase* d = [] {
    auto* out = new OurDatabase();
    out->exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, payload JSONB)");
    out->seed("docs", kDocuments, [](std::int64_t id) {
      return Row{Value::integer(id), jsonb_of(payload_of(static_cast<int>(id)))};
    });
    // One walk of every leaf, so the timed statements read a warm cache.
    out->exec("SELECT COUNT(*) FROM docs WHERE id >= 0");
    return out;
  }();
  return *d;
}

sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* out = memory_sqlite(
        "CREATE TABLE docs (id INTEGER PRIMARY KEY, payload TEXT);"
        "CREATE TABLE arrs (id INTEGER PRIMARY KEY, a TEXT);");
    keldorn::bench::sqlite_seed(out, "docs", kDocuments, [](std::int64_t id) {
      return Row{Value::integer(id), Value::text(payload_of(static_cast<int>(id)))};
    });
    keldorn::bench::sqlite_seed(out, "arrs", kArrays, [](std::int64_t id) {
      return Row{Value::integer(id), Value::text(array_of(static_cast<int>(id)))};
    });
    return out;
  }();
  return db;
}

void run_ours(benchmark::State& state, const char* sql) {
  Connection& conn = *ours().conn;
  for (auto _ : state) {
    auto result = conn.execute(keldorn::bench::fresh_text(sql), {});
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kDocuments),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void run_sqlite(benchmark::State& state, const char* sql, double rows_per_iteration) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(sqlite_db(), sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    while (sqlite3_step(stmt) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  state.counters["rows/s"] =
      benchmark::Counter(rows_per_iteration, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Json_ExtractPathText_Ours(benchmark::State& state) {
  run_ours(state,
           "SELECT SUM(LENGTH(jsonb_extract_path_text(payload, 'meta', 'author'))) FROM docs");
}
void BM_Json_ArrowText_Ours(benchmark::State& state) {
  run_ours(state, "SELECT SUM(LENGTH(payload -> 'meta' ->> 'author')) FROM docs");
}
// The walk over the stored rows alone, each payload looked at: the share of
// the figures above that is not JSON work.
void BM_Json_ScanOnly_Ours(benchmark::State& state) {
  run_ours(state, "SELECT COUNT(*) FROM docs WHERE payload IS NOT NULL");
}
void BM_Json_ScanOnly_SQLite(benchmark::State& state) {
  run_sqlite(state, "SELECT COUNT(*) FROM docs WHERE payload IS NOT NULL", kDocuments);
}
void BM_Json_Extract_SQLite(benchmark::State& state) {
  run_sqlite(state, "SELECT SUM(LENGTH(json_extract(payload, '$.meta.author'))) FROM docs",
             kDocuments);
}

// PostgreSQL's ->> over the same payloads, stored as jsonb; rows/s from its best run.
void BM_Json_ArrowText_Postgres(benchmark::State& state) {
  static const std::expected<double, std::string> millis = [] {
    std::string load =
        "CREATE TABLE docs (id integer PRIMARY KEY, payload jsonb);\nCOPY docs FROM STDIN;\n";
    for (int i = 0; i < kDocuments; ++i) load += fmt::format("{}\t{}\n", i, payload_of(i));
    load += "\\.\nVACUUM ANALYZE docs;\n";
    return keldorn::bench::postgres_best_millis(
        load, "SELECT SUM(LENGTH(payload -> 'meta' ->> 'author')) FROM docs");
  }();
  if (!millis) {
    state.SkipWithError(("PostgreSQL 15 not measured: " + millis.error()).c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(*millis / 1000.0);
  state.counters["rows/s"] =
      benchmark::Counter(kDocuments, benchmark::Counter::kIsIterationInvariantRate);
}

const std::vector<Value>& arrays() {
  static const std::vector<Value> all = [] {
    std::vector<Value> out;
    out.reserve(kArrays);
    for (int i = 0; i < kArrays; ++i) out.push_back(jsonb_of(array_of(i)));
    return out;
  }();
  return all;
}

void BM_Json_ArrayElements_Function_Ours(benchmark::State& state) {
  const auto& all = arrays();
  for (auto _ : state) {
    std::size_t rows = 0;
    for (const Value& array : all) {
      auto got = eval_json_table_function("jsonb_array_elements", {&array, 1}, nullptr);
      if (!got) std::abort();
      rows += got->rows.size();
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows/s"] =
      benchmark::Counter(kArrays * 10.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Json_ArrayElements_StatementPerArray_Ours(benchmark::State& state) {
  Connection& conn = *ours().conn;
  const auto& all = arrays();
  for (auto _ : state) {
    std::size_t rows = 0;
    for (const Value& array : all) {
      Value params[] = {array};
      auto result = conn.execute("SELECT value FROM jsonb_array_elements($1)", params);
      if (!result) {
        state.SkipWithError(result.error().message().c_str());
        return;
      }
      rows += std::get<QueryResult>(result->node).rows.size();
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows/s"] =
      benchmark::Counter(kArrays * 10.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Json_Each_SQLite(benchmark::State& state) {
  run_sqlite(state, "SELECT SUM(json_each.value) FROM arrs, json_each(arrs.a)", kArrays * 10.0);
}

}  // namespace

BENCHMARK(BM_Json_ExtractPathText_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_ArrowText_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_Extract_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_ArrowText_Postgres)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_ScanOnly_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_ScanOnly_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_ArrayElements_Function_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_ArrayElements_StatementPerArray_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_Each_SQLite)->Unit(benchmark::kMillisecond);

// SQL/JSON path filters beside PostgreSQL 15. One: jsonb_path_exists(doc,
// '$.items[*] ? (@.price > 10)') over 100k stored JSONB documents of three to six items
// each, ours through Connection::execute over the stored table, PostgreSQL's in one
// backend of a throw-away loopback cluster over the same documents (the server's own
// \timing of the same SELECT, best of three, reported as the pg_ms counter; the ratio
// counter is PostgreSQL's time over ours, so above 1 means faster here). Skipped with
// the reason when the cluster cannot start. Each run of ours is a fresh text of the same
// SELECT, so no run is answered from the result cache, and the table is walked once
// before timing, so every run reads a warm page cache. Two:
// compiling a path text of about 1 KB (a filter of many conjuncts and arithmetic), the
// parser alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/postgres_timing.h"
#include "bench/sql_bench_databases.h"
#include "keldorn-sql/json/json_values.h"
#include "sql-json-path/parser/path_parser.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_json_path_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;

constexpr int kDocuments = 100'000;
constexpr const char* kPath = "$.items[*] ? (@.price > 10)";

std::string document_of(int i) {
  std::string items;
  int count = 3 + i % 4;
  for (int k = 0; k < count; ++k) {
    if (k) items += ",";
    items += fmt::format(R"({{"sku":"s{}-{}","price":{}.{},"qty":{}}})", i, k, (i * 7 + k * 3) % 12,
                         (i + k) % 100, k + 1);
  }
  return fmt::format(R"({{"id":{},"customer":"c{}","items":[{}]}})", i, i % 977, items);
}

OurDatabase& ours() {
  static OurDatabase* d = [] {
    auto* out = new OurDatabase();
    out->exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, doc JSONB)");
    out->seed("docs", kDocuments, [](std::int64_t id) {
      auto v = parse_jsonb_text(document_of(static_cast<int>(id)));
      if (!v) std::abort();
      return Row{Value::integer(id), *v};
    });
    out->exec("SELECT COUNT(*) FROM docs WHERE id >= 0");
    return out;
  }();
  return *d;
}

const std::string& select_sql() {
  static const std::string sql =
      fmt::format("SELECT COUNT(*) FROM docs WHERE jsonb_path_exists(doc, '{}')", kPath);
  return sql;
}

// PostgreSQL's best time of the SELECT in milliseconds, or the reason it cannot run.
std::expected<double, std::string> postgres_millis() {
  static std::optional<std::expected<double, std::string>> measured;
  if (measured) return *measured;
  std::string load =
      "CREATE TABLE docs (id integer PRIMARY KEY, doc jsonb);\nCOPY docs FROM STDIN;\n";
  for (int i = 0; i < kDocuments; ++i) load += fmt::format("{}\t{}\n", i, document_of(i));
  load += "\\.\nVACUUM ANALYZE docs;\n";
  return *(measured = keldorn::bench::postgres_best_millis(load, select_sql()));
}

void BM_JsonPath_ExistsFilter_Ours_vs_Postgres(benchmark::State& state) {
  auto pg = postgres_millis();
  Connection& conn = *ours().conn;
  double total_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const std::string sql = keldorn::bench::fresh_text(select_sql());
    auto start = std::chrono::steady_clock::now();
    auto result = conn.execute(sql, {});
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(kDocuments),
                                                benchmark::Counter::kIsIterationInvariantRate);
  if (pg) {
    state.counters["pg_ms"] = *pg;
    state.counters["ratio"] = *pg / (total_ms / static_cast<double>(runs));
  } else {
    state.SetLabel("PostgreSQL 15 not measured: " + pg.error());
  }
}

// About 1 KB: a filter of many conjuncts over arithmetic, comparisons and methods.
std::string kilobyte_path() {
  std::string path = "strict $.items[*] ? (";
  for (int i = 0; path.size() < 1000; ++i) {
    if (i) path += " && ";
    path +=
        fmt::format("(@.price * {} + @.qty / 2 > {} || @.sku starts with \"s{}\")", i + 1, i, i);
  }
  return path + ").price.double()";
}

void BM_JsonPath_CompileKilobytePath(benchmark::State& state) {
  const std::string text = kilobyte_path();
  for (auto _ : state) {
    auto path = json_path::parse_json_path(text);
    if (!path) {
      state.SkipWithError(path.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(path);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_JsonPath_ExistsFilter_Ours_vs_Postgres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonPath_CompileKilobytePath)->Unit(benchmark::kMicrosecond);

}  // namespace sql_json_path_bench
}  // namespace

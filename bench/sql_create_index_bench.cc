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

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/sql_bench_databases.h"
#include "keldorn-sql/conversions/text_conversions.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using bench::OurDatabase;
using bench::PageCache;
using bench::SqliteDatabase;

constexpr int kRows = 1'000'000;
constexpr int kDocuments = 100'000;

std::string row_text(std::int64_t i) {
  return fmt::format("row text {:07}", (i * 7919) % kRows);
}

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

// Times `create` over the stored rows, dropping the index untimed after each run, with
// the peak memory around the statement as counters.
template <typename Db>
void time_index_builds(benchmark::State& state, Db& d, const char* create, const char* drop,
                       int items) {
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    memory.start();
    state.ResumeTiming();
    d.exec(create);
    state.PauseTiming();
    memory.stop();
    d.exec(drop);
    state.ResumeTiming();
  }
  memory.report(state);
  state.SetItemsProcessed(state.iterations() * items);
}

const char* kCreateRows = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT)";

void BM_CreateTextIndexOverRows(benchmark::State& state) {
  OurDatabase d(default_statement_handlers(), PageCache::kEngineDefault);
  d.exec(kCreateRows);
  d.seed("t", kRows, [](std::int64_t i) {
    return Row{Value::integer(i), Value::integer(kRows - i), Value::text(row_text(i))};
  });
  time_index_builds(state, d, "CREATE INDEX tb ON t (b)", "DROP INDEX tb", kRows);
}
BENCHMARK(BM_CreateTextIndexOverRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteCreateTextIndexOverRows(benchmark::State& state) {
  SqliteDatabase d(PageCache::kEngineDefault);
  d.exec(kCreateRows);
  d.exec("BEGIN");
  sqlite3_stmt* insert = d.prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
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
  time_index_builds(state, d, "CREATE INDEX tb ON t (b)", "DROP INDEX tb", kRows);
}
BENCHMARK(BM_SqliteCreateTextIndexOverRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateGinIndexOverPayloads(benchmark::State& state) {
  OurDatabase d(default_statement_handlers(), PageCache::kEngineDefault);
  d.exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, payload JSONB NOT NULL)");
  d.seed("docs", kDocuments, [](std::int64_t i) {
    auto payload = text_conversions::parse_jsonb(fmt::format(
        R"({{"kind": "fact", "topic": "t{}", "tags": ["a{}", "b{}"], "meta": {{"n": {}}}}})",
        i % 97, i % 13, i % 31, i));
    if (!payload) std::abort();
    return Row{Value::integer(i), std::move(*payload)};
  });
  time_index_builds(state, d,
                    "CREATE INDEX dp ON docs USING gin (payload) WITH (ops = 'jsonb_path_ops')",
                    "DROP INDEX dp", kDocuments);
}
BENCHMARK(BM_CreateGinIndexOverPayloads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

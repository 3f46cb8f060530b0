// INSERT INTO b SELECT * FROM a between two tables of the same layout, 1,000,000 rows
// (an INTEGER key, an INTEGER and a short TEXT), beside SQLite 3.40 on the same work:
// each run drops and recreates b, then times the one autocommit statement. Both engines
// keep their default page cache, so the peak resident memory the row reports (the whole
// process's, seeding included: run one engine's row alone to read it) is what the
// statement itself holds. SQLite runs journal_mode=WAL, synchronous=FULL.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "bench/sql_bench_databases.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_insert_select_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::PageCache;
using keldorn::bench::SqliteDatabase;

constexpr std::int64_t kRows = 1'000'000;

const char* kCreateSource = "CREATE TABLE a (id INTEGER PRIMARY KEY, n INTEGER, t TEXT)";
const char* kCreateTarget = "CREATE TABLE b (id INTEGER PRIMARY KEY, n INTEGER, t TEXT)";
const char* kCopy = "INSERT INTO b SELECT * FROM a";

Row source_row(std::int64_t id) {
  return Row{Value::integer(id), Value::integer(id * 7 % 1000),
             Value::text(fmt::format("row text {}", id))};
}

void peak_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

// Times the copy alone: each iteration drops and makes the target untimed, then copies.
template <typename Database>
void time_copies(benchmark::State& state, Database& d) {
  for (auto _ : state) {
    state.PauseTiming();
    d.exec("DROP TABLE IF EXISTS b");
    d.exec(kCreateTarget);
    state.ResumeTiming();
    d.exec(kCopy);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  peak_rss(state);
}

void BM_InsertSelectCopy1M(benchmark::State& state) {
  OurDatabase d(default_statement_handlers(), PageCache::kEngineDefault);
  d.exec(kCreateSource);
  d.seed("a", kRows, source_row);
  time_copies(state, d);
}
BENCHMARK(BM_InsertSelectCopy1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteInsertSelectCopy1M(benchmark::State& state) {
  SqliteDatabase d(PageCache::kEngineDefault);
  d.exec(kCreateSource);
  d.exec("BEGIN");
  keldorn::bench::sqlite_seed(d.db, "a", kRows, source_row);
  d.exec("COMMIT");
  time_copies(state, d);
}
BENCHMARK(BM_SqliteInsertSelectCopy1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace sql_insert_select_bench
}  // namespace

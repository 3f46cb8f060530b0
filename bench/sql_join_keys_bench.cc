// Joins whose keys need care, each beside its plain twin on the same data, through
// Connection::execute (warm; a new parameter each iteration keeps the result cache out):
// - a join of 4,000 TEXT rows against 4,000 DATE rows, whose probes cannot hash by kind
//   and go through the typed key index, beside the same joins of DATE rows against DATE
//   rows and of the same TEXT rows against TEXT rows; and the correlated EXISTS lookup
//   of the TEXT and DATE keys beside its DATE against DATE twin;
// - seven FROM items of 100 rows written with commas and linked by WHERE equalities,
//   beside the same join written with JOIN ... ON.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench/sql_bench_databases.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;

constexpr std::int64_t kKeyRows = 4000;
constexpr std::int64_t kItemRows = 100;
constexpr std::int32_t kFirstDay = 19000;

OurDatabase* key_data() {
  auto* d = new OurDatabase();
  d->exec("CREATE TABLE texts (id INTEGER PRIMARY KEY, k TEXT)");
  d->exec("CREATE TABLE days (id INTEGER PRIMARY KEY, k DATE)");
  d->exec("CREATE TABLE other_days (id INTEGER PRIMARY KEY, k DATE)");
  d->exec("CREATE TABLE items (i INTEGER PRIMARY KEY, v INTEGER)");
  auto day_row = [](std::int64_t id) {
    return Row{Value::integer(id), Value::date(kFirstDay + static_cast<std::int32_t>(id))};
  };
  d->seed("days", kKeyRows, day_row);
  d->seed("other_days", kKeyRows, day_row);
  d->exec("CREATE TABLE other_texts (id INTEGER PRIMARY KEY, k TEXT)");
  d->exec("INSERT INTO texts SELECT id, CAST(k AS TEXT) FROM days");
  d->exec("INSERT INTO other_texts SELECT id, k FROM texts");
  d->seed("items", kItemRows, [](std::int64_t i) {
    return Row{Value::integer(i), Value::integer(i % 10)};
  });
  return d;
}

void run(benchmark::State& state, const char* sql) {
  static OurDatabase* bench = key_data();
  std::int64_t n = 0;
  for (auto _ : state) {
    n = (n + 1) % 1000;
    Value params[] = {Value::integer(-1 - n)};
    auto result = bench->conn->execute(sql, params);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_JoinSameKindKeys(benchmark::State& s) {
  run(s, "SELECT COUNT(*) FROM other_days a JOIN days b ON a.k = b.k WHERE a.id > $1");
}
void BM_JoinSameKindTextKeys(benchmark::State& s) {
  run(s, "SELECT COUNT(*) FROM texts a JOIN other_texts b ON a.k = b.k WHERE a.id > $1");
}
void BM_JoinMixedKindKeys(benchmark::State& s) {
  run(s, "SELECT COUNT(*) FROM texts a JOIN days b ON a.k = b.k WHERE a.id > $1");
}
void BM_ExistsSameKindKeys(benchmark::State& s) {
  run(s,
      "SELECT COUNT(*) FROM other_days a WHERE a.id > $1 AND EXISTS (SELECT 1 FROM days b "
      "WHERE b.k = a.k)");
}
void BM_ExistsMixedKindKeys(benchmark::State& s) {
  run(s,
      "SELECT COUNT(*) FROM texts a WHERE a.id > $1 AND EXISTS (SELECT 1 FROM days b WHERE "
      "b.k = a.k)");
}
void BM_SevenItemsJoinOn(benchmark::State& s) {
  run(s,
      "SELECT COUNT(*) FROM items a JOIN items b ON a.i = b.i JOIN items c ON b.i = c.i JOIN "
      "items e ON c.i = e.i JOIN items f ON e.i = f.i JOIN items g ON f.i = g.i JOIN items h ON "
      "g.i = h.i WHERE a.i > $1");
}
void BM_SevenItemsCommaJoin(benchmark::State& s) {
  run(s,
      "SELECT COUNT(*) FROM items a, items b, items c, items e, items f, items g, items h WHERE "
      "a.i = b.i AND b.i = c.i AND c.i = e.i AND e.i = f.i AND f.i = g.i AND g.i = h.i AND a.i "
      "> $1");
}

}  // namespace

BENCHMARK(BM_JoinSameKindKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinSameKindTextKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinMixedKindKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExistsSameKindKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExistsMixedKindKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenItemsJoinOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenItemsCommaJoin)->Unit(benchmark::kMillisecond);

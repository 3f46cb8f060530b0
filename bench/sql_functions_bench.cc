// Scalar functions over one TEXT column: length(substr(upper(b), 2, 10)) and
// instr(b, 'xy') evaluated for each of 1M 32-byte ASCII texts, ours through the
// expression evaluator over rows held in memory, SQLite's same-named functions over a
// table of the same texts. SQLite's figures include stepping its table scan; the
// scan-only SQLite run shows that share. Each iteration visits every row once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_functions_bench {

using namespace keldorn::sql;

constexpr int kRows = 1'000'000;

// Letters and digits that put "xy" near the end of one text in eight.
std::string text_of_row(int i) {
  std::string s(32, 'a');
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 12345u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 23);
  }
  if (i % 8 == 0) s.replace(28, 2, "xy");
  return s;
}

const std::vector<std::vector<Value>>& rows() {
  static const std::vector<std::vector<Value>> all = [] {
    std::vector<std::vector<Value>> r;
    r.reserve(kRows);
    for (int i = 0; i < kRows; ++i) r.push_back({Value::text(text_of_row(i))});
    return r;
  }();
  return all;
}

void ours(benchmark::State& state, const char* sql) {
  auto expr = parse_expression(sql);
  if (!expr) std::abort();
  const std::vector<std::string> names = {"b"};
  const ColumnMap columns = build_column_map(names, {});
  const auto& all = rows();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& row : all) {
      EvalContext context;
      context.columns = &columns;
      context.row = row;
      auto v = eval_expr(*expr, context);
      if (!v) std::abort();
      sum += v->as_integer();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

sqlite3* sqlite_table() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d, "CREATE TABLE t(b TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?1)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string s = text_of_row(i);
      sqlite3_bind_text(insert, 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void sqlite(benchmark::State& state, const char* select) {
  sqlite3* db = sqlite_table();
  sqlite3_stmt* scan = nullptr;
  if (sqlite3_prepare_v2(db, select, -1, &scan, nullptr) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    std::int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_int64(scan, 0);
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(scan);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Functions_LengthSubstrUpper_Ours(benchmark::State& state) {
  ours(state, "length(substr(upper(b), 2, 10))");
}
void BM_Functions_LengthSubstrUpper_SQLite(benchmark::State& state) {
  sqlite(state, "SELECT length(substr(upper(b), 2, 10)) FROM t");
}
void BM_Functions_Instr_Ours(benchmark::State& state) {
  ours(state, "instr(b, 'xy')");
}
void BM_Functions_Instr_SQLite(benchmark::State& state) {
  sqlite(state, "SELECT instr(b, 'xy') FROM t");
}
void BM_Functions_ScanOnly_SQLite(benchmark::State& state) {
  sqlite(state, "SELECT 1 FROM t");
}

BENCHMARK(BM_Functions_LengthSubstrUpper_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Functions_LengthSubstrUpper_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Functions_Instr_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Functions_Instr_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Functions_ScanOnly_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace sql_functions_bench
}  // namespace

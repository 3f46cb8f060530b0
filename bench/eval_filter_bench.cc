// The filter `a > 5 AND b LIKE 'x%'` over 1M (INTEGER, TEXT) rows, in ns per row: the
// evaluator alone over rows already in memory, the same filter compiled once into a row
// expression (slots and constants, the LIKE left to the evaluator), next to SQLite's
// SELECT count(*) FROM t WHERE a > 5 AND b LIKE 'x%' on an in-memory table of the same
// rows. SQLite's figure includes its table scan and row decoding.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/compiled_expr.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/compile_expr.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace {

using namespace keldorn::sql;

constexpr int kRows = 1'000'000;
constexpr const char* kFilter = "a > 5 AND b LIKE 'x%'";

// Row i: a = i % 10, b = "x{i}" for even i and "y{i}" for odd i (short, inline texts).
std::string text_of(int i) {
  return fmt::format("{}{}", i % 2 == 0 ? 'x' : 'y', i);
}

// The rows counted by `evaluate`, which tests one row against the filter.
template <typename Evaluate>
void count_filter_rows(benchmark::State& state, Evaluate evaluate) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) rows.push_back({Value::integer(i % 10), Value::text(text_of(i))});
  std::vector<ColumnSchema> columns(2);
  columns[0].name = "a";
  columns[1].name = "b";
  const ColumnMap map = build_column_map(columns);
  auto filter = parse_expression(kFilter);
  if (!filter) std::abort();
  const CompiledExpr compiled = compile_expr(*filter, map);
  EvalContext context;
  context.columns = &map;
  std::int64_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& row : rows) {
      context.row = row;
      auto v = evaluate(*filter, compiled, context);
      if (v && v->tag() == ValueTag::Boolean && v->as_boolean()) ++kept;
    }
    benchmark::DoNotOptimize(kept);
  }
  if (kept != 200'000) state.SkipWithError("wrong count");
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EvalFilterRows(benchmark::State& state) {
  count_filter_rows(state, [](const Expr& filter, const CompiledExpr&, const EvalContext& c) {
    return eval_expr(filter, c);
  });
}
BENCHMARK(BM_EvalFilterRows)->Unit(benchmark::kMillisecond);

void BM_CompiledFilterRows(benchmark::State& state) {
  count_filter_rows(state, [](const Expr&, const CompiledExpr& compiled, const EvalContext& c) {
    return eval_compiled_expr(compiled, c);
  });
}
BENCHMARK(BM_CompiledFilterRows)->Unit(benchmark::kMillisecond);

void BM_EvalFilterSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    const std::string b = text_of(i);
    sqlite3_bind_int64(insert, 1, i % 10);
    sqlite3_bind_text(insert, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE a > 5 AND b LIKE 'x%'", -1, &query, nullptr);
  std::int64_t kept = 0;
  for (auto _ : state) {
    if (sqlite3_step(query) != SQLITE_ROW) std::abort();
    kept = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
    benchmark::DoNotOptimize(kept);
  }
  if (kept != 200'000) state.SkipWithError("wrong count");
  sqlite3_finalize(query);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvalFilterSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

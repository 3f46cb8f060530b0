// Parser throughput: statements per second over the round-trip corpus, and over
// generated INSERT scripts of 1 MB and 10 MB, to show that parsing is linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sql_corpus.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_parser_bench {

using namespace keldorn::sql::parser;
// The engine has a Statement of its own; here it is always the parser's.
using keldorn::sql::parser::Statement;

std::string inserts(std::size_t bytes) {
  std::string sql;
  sql.reserve(bytes + 256);
  for (std::size_t i = 0; sql.size() < bytes; ++i) {
    sql += "INSERT INTO memory_atoms (id, text, kind, importance, payload) VALUES (";
    sql += std::to_string(i);
    sql += ", 'remembered fact number ";
    sql += std::to_string(i);
    sql += " with some words', 'fact', 0.5, '{\"k\": [1, 2, 3]}'::JSONB);\n";
  }
  return sql;
}

void BM_ParseCorpus(benchmark::State& state) {
  std::vector<std::string> lines = sql_corpus_lines();
  std::size_t statements = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto parsed = parse_with_fallback(line);
      benchmark::DoNotOptimize(parsed);
      statements += parsed ? parsed->statements.size() : 0;
    }
  }
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

void BM_RenderCorpus(benchmark::State& state) {
  std::vector<Statement> parsed;
  for (const std::string& line : sql_corpus_lines()) {
    auto p = parse_with_fallback(line);
    if (p) {
      for (Statement& s : p->statements) parsed.push_back(std::move(s));
    }
  }
  for (auto _ : state) {
    for (const Statement& s : parsed) benchmark::DoNotOptimize(render(s));
  }
  state.counters["statements/s"] = benchmark::Counter(
      static_cast<double>(parsed.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderCorpus)->Unit(benchmark::kMillisecond);

void BM_ParseInserts(benchmark::State& state) {
  std::string sql = inserts(static_cast<std::size_t>(state.range(0)) << 20);
  std::size_t statements = 0;
  for (auto _ : state) {
    auto parsed = parse_sql(sql, Dialect::Keldorn);
    benchmark::DoNotOptimize(parsed);
    statements += parsed ? parsed->size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(sql.size() * state.iterations()));
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseInserts)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace sql_parser_bench
}  // namespace

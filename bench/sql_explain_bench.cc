// EXPLAIN of a point SELECT beside the planning of running that SELECT, on a
// 100,000-row table, a different key every iteration. Planning is what the SELECT
// dispatcher does before it reads a row: parse the text, choose the strategy, plan the
// read (access path, fused walk, plain route). EXPLAIN parses its text, plans the same
// way, reads the table's stored row count and builds the one-column result. Both run
// over one open snapshot, so neither times the connection's transaction begin, which
// every statement pays alike; the statement cache is left out on both sides.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sql_bench_databases.h"
#include "keldorn-sql/executor/explain/explain_statement.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/select/single_table_read.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_explain_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;

constexpr std::int64_t kRows = 100'000;
constexpr std::size_t kKeys = 1024;

OurDatabase& ours() {
  static OurDatabase* d = [] {
    auto* out = new OurDatabase();
    out->exec("CREATE TABLE e (id INTEGER PRIMARY KEY, n INTEGER, t TEXT)");
    out->seed("e", kRows, [](std::int64_t id) {
      return Row{Value::integer(id), Value::integer(id * 7919 % kRows),
                 Value::text(fmt::format("text{:06}", id))};
    });
    return out;
  }();
  return *d;
}

std::vector<std::string> texts(std::string_view prefix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kKeys; ++i) {
    out.push_back(fmt::format("{}SELECT id, n, t FROM e WHERE id = {}", prefix,
                              static_cast<std::int64_t>(i) * 97 % kRows));
  }
  return out;
}

const TableSchema& table_e() {
  const TableSchema* table = get_table(ours().conn->catalog(), "e");
  if (table == nullptr) std::abort();
  return *table;
}

void BM_PlanPointSelect(benchmark::State& state) {
  const std::vector<std::string> sql = texts("");
  const TableSchema& table = table_e();
  txn::ReadTxn snapshot = ours().db->begin_read();
  const TableReader from(snapshot, snapshot.cancel());
  std::size_t i = 0;
  for (auto _ : state) {
    auto parsed = parse_statement(sql[i++ % kKeys], false);
    if (!parsed) std::abort();
    const auto& query = *parsed->get_if<SelectQuery>();
    const SelectStmt& stmt = *std::get<Box<SelectStmt>>(query.body.node);
    auto strategy = choose_select_strategy(stmt, table, StrategyReader::Snapshot);
    if (!strategy) std::abort();
    auto read = plan_single_table_read(from, table, stmt, strategy->code, StrategyChoice::Chosen);
    if (!read) std::abort();
    benchmark::DoNotOptimize(read);
  }
}

void BM_ExplainPointSelect(benchmark::State& state) {
  const std::vector<std::string> sql = texts("EXPLAIN ");
  txn::ReadTxn snapshot = ours().db->begin_read();
  ExplainContext context{&ours().conn->catalog(), TableReader(snapshot, snapshot.cancel())};
  std::size_t i = 0;
  for (auto _ : state) {
    auto parsed = parse_statement(sql[i++ % kKeys], false);
    if (!parsed) std::abort();
    auto lines = explain_statement(context, *parsed->get_if<Statement::Explain>()->inner);
    if (!lines) std::abort();
    QueryResult result = plan_result(std::move(*lines));
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_PlanPointSelect);
BENCHMARK(BM_ExplainPointSelect);

}  // namespace sql_explain_bench
}  // namespace

// Front-end throughput: statements parsed and converted per second (parse entry with
// conversion and qualifier resolution) beside SQLite's sqlite3_prepare_v2 (parse and
// compile against a schema) and PostgreSQL's raw parser from libpg_query (grammar
// only), on the same memory-engine-like statements; and over the round-trip corpus.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/sql_corpus.h"
#include "keldorn-sql/parser/sql_parse.h"

// libpg_query's raw parser entry, used by its own pg_query_parse before serialising.
extern "C" {
// Declared by hand, so field order and types must match the struct inside libpg_query. It comes
// back by value through C linkage, and neither compiler nor linker would notice a mismatch.
struct PgQueryRawParse {
  void* tree;
  char* stderr_buffer;
  void* error;
};
PgQueryRawParse pg_query_raw_parse(const char* input);
// The parse tree is allocated in the context entered here, so each pg_query_raw_parse call must
// sit between enter and exit, and the tree is gone after exit.
void* pg_query_enter_memory_context();
void pg_query_exit_memory_context(void* context);
}

namespace {

// Eight statements, built on the first call and shared by reference afterwards. They use only
// memory_atoms, and their $1-style parameters are accepted unbound by all three parsers.
const std::vector<std::string>& workload() {
  static const std::vector<std::string> statements = {
      "SELECT id, text, importance FROM memory_atoms WHERE region = $1 AND kind IN ('fact', "
      "'evidence') ORDER BY importance DESC LIMIT 10",
      "INSERT INTO memory_atoms (id, region, kind, text, importance, created, payload) VALUES "
      "($1, $2, $3, $4, $5, $6, $7)",
      "UPDATE memory_atoms SET importance = importance * 0.9 WHERE created < $1 AND region = $2",
      "DELETE FROM memory_atoms WHERE id = $1",
      "SELECT kind, count(*), avg(importance) FROM memory_atoms WHERE region = $1 GROUP BY kind "
      "HAVING count(*) > 1",
      "SELECT a.id, b.id FROM memory_atoms AS a JOIN memory_atoms AS b ON a.region = b.region "
      "WHERE a.id <> b.id AND a.importance > 0.5",
      "SELECT id FROM memory_atoms WHERE id IN (SELECT id FROM memory_atoms WHERE kind = 'fact') "
      "ORDER BY created LIMIT 5 OFFSET 10",
      "SELECT CASE WHEN importance > 0.8 THEN 'high' ELSE 'low' END AS band, COALESCE(kind, "
      "'none') FROM memory_atoms",
  };
  return statements;
}

// Takes the total over the whole run, because kIsRate divides it by the measured time: 1,000
// iterations of 8 statements in 2 s show as 4,000 statements/s.
void count(benchmark::State& state, std::size_t statements) {
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
}

void BM_KeldornParseConvert(benchmark::State& state) {
  std::size_t done = 0;
  for (auto _ : state) {
    for (const std::string& sql : workload()) {
      auto statement = keldorn::sql::parse_statement(sql, false);
      if (!statement) state.SkipWithError(statement.error().message().c_str());
      benchmark::DoNotOptimize(statement);
      ++done;
    }
  }
  count(state, done);
}
BENCHMARK(BM_KeldornParseConvert);

void BM_SqlitePrepare(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // Prepare resolves names against the schema, so every column the workload names must exist here.
  // The table can stay empty, since no statement is ever stepped.
  sqlite3_exec(db,
               "CREATE TABLE memory_atoms (id INTEGER PRIMARY KEY, region TEXT, kind TEXT, text "
               "TEXT, importance REAL, created INTEGER, payload TEXT)",
               nullptr, nullptr, nullptr);
  std::size_t done = 0;
  for (auto _ : state) {
    for (const std::string& sql : workload()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
          SQLITE_OK) {
        // The message belongs to the connection and a later call on it may overwrite it, so it is
        // read before the finalize.
        state.SkipWithError(sqlite3_errmsg(db));
      }
      // After a failed prepare stmt is null, which sqlite3_finalize accepts as a no-op.
      sqlite3_finalize(stmt);
      ++done;
    }
  }
  sqlite3_close(db);
  count(state, done);
}
BENCHMARK(BM_SqlitePrepare);

void BM_PostgresRawParse(benchmark::State& state) {
  std::size_t done = 0;
  for (auto _ : state) {
    for (const std::string& sql : workload()) {
      // One context per statement, so each parse pays for setting up and releasing its own memory.
      void* context = pg_query_enter_memory_context();
      PgQueryRawParse parsed = pg_query_raw_parse(sql.c_str());
      benchmark::DoNotOptimize(parsed.tree);
      if (parsed.error) state.SkipWithError("pg_query_raw_parse failed");
      if (parsed.stderr_buffer) free(parsed.stderr_buffer);
      // Comes last because it frees the tree that the lines above still use; stderr_buffer is
      // released separately with free.
      pg_query_exit_memory_context(context);
      ++done;
    }
  }
  count(state, done);
}
BENCHMARK(BM_PostgresRawParse);

void BM_KeldornConvertCorpus(benchmark::State& state) {
  // The files are read before the loop, which keeps disk access out of the timing.
  std::vector<std::string> lines = sql_corpus_lines();
  std::size_t done = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto statements = keldorn::sql::parse_statements(line, true);
      benchmark::DoNotOptimize(statements);
      // Counts corpus lines, whether or not a line parses and however many statements it holds.
      ++done;
    }
  }
  count(state, done);
}
BENCHMARK(BM_KeldornConvertCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

// Generated scripts run on PostgreSQL 15 and on the engine side by side: each script's
// schema statements, then its statements, each of which must succeed or fail on both
// sides alike (and, when asked, give the same rows in psql's unaligned layout, NULL
// empty), then its tables, which must hold the same rows, and finally the tables
// dropped in reverse order. Mismatches are reported as test failures naming the script
// and the statement. The scripts come from a small linear congruential generator, so
// every run draws the same ones.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/tests/postgres_cluster.h"

namespace keldorn::sql::testing {

class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_;
};

struct ComparedScript {
  std::vector<std::string> schema;
  std::vector<std::string> statements;
};

struct ScriptComparison {
  std::vector<std::string> tables;  // read after every script, ordered by their first column
  bool compare_rows = false;        // the statements' own rows too
};

using EngineStatement = std::function<SqlResult<ExecutionResult>(const std::string&)>;

void compare_with_postgres(const keldorn::testing::PostgresCluster& cluster,
                           std::span<const ComparedScript> scripts, const ScriptComparison& how,
                           const EngineStatement& execute);

// A result's rows as psql prints them.
std::vector<std::string> psql_lines(const QueryResult& result);

}  // namespace keldorn::sql::testing

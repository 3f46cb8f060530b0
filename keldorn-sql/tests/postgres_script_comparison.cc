/*
 * Runs the same SQL scripts through PostgreSQL and the engine and checks that each statement
 * succeeds or fails alike, then compares the final tables. PostgreSQL goes first, with all scripts
 * joined into one text whose markers carry the script number and the statement number or table
 * name. The engine then repeats the scripts, finding each counterpart by the same marker. Both
 * sides drop the listed tables after each script, so the next one can create them again.
 */
#include "keldorn-sql/tests/postgres_script_comparison.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/tests/postgres_results.h"

namespace keldorn::sql::testing {

namespace {

// Rows are compared in order, so the first column must be unique for the result to be settled.
std::string read_table(std::string_view table) {
  return fmt::format("SELECT * FROM {} ORDER BY 1", table);
}

}  // namespace

std::vector<std::string> psql_lines(const QueryResult& result) {
  std::vector<std::string> lines;
  for (const Row& row : result.rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += (c == 0 ? "" : "|") + (row[c].is_null() ? std::string() : render_row(Row{row[c]}));
    }
    lines.push_back(line);
  }
  return lines;
}

void compare_with_postgres(const keldorn::testing::PostgresCluster& cluster,
                           std::span<const ComparedScript> scripts, const ScriptComparison& how,
                           const EngineStatement& execute) {
  std::string text;
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    for (const std::string& sql : scripts[s].schema) text += sql + ";\n";
    for (std::size_t i = 0; i < scripts[s].statements.size(); ++i) {
      text += keldorn::testing::marked_statement(fmt::format("S:{}:{}", s, i),
                                                 scripts[s].statements[i]);
    }
    for (const std::string& table : how.tables) {
      text += fmt::format("\\echo T:{}:{}\n{};\n", s, table, read_table(table));
    }
    // Reverse order lets a table that refers to an earlier one go first.
    for (auto table = how.tables.rbegin(); table != how.tables.rend(); ++table) {
      text += fmt::format("DROP TABLE {};\n", *table);
    }
  }
  auto output = cluster.run_script(text);
  ASSERT_TRUE(output.has_value()) << output.error();
  auto theirs = keldorn::testing::marked_sections(*output);

  // A failed ASSERT returns from this lambda only, so the caller carries on with the next
  // statement.
  auto must_run = [&](const std::string& sql) {
    auto result = execute(sql);
    ASSERT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  };
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    for (const std::string& sql : scripts[s].schema) must_run(sql);
    for (std::size_t i = 0; i < scripts[s].statements.size(); ++i) {
      const std::string& sql = scripts[s].statements[i];
      SCOPED_TRACE(fmt::format("script {}: {}", s, sql));
      const auto& pg = theirs[fmt::format("S:{}:{}", s, i)];
      const bool pg_failed = keldorn::testing::section_failed(pg);
      auto result = execute(sql);
      EXPECT_EQ(!result.has_value(), pg_failed)
          << (result ? std::string("ours succeeded") : result.error().message());
      // Rows are compared only when both sides succeeded; a shared failure already counts as
      // agreement.
      if (!result || pg_failed || !how.compare_rows) continue;
      const auto* rows = std::get_if<QueryResult>(&result->node);
      // A result without rows must match an empty section. Unlike the statement's error check,
      // this compares exact text, with no numeric tolerance.
      EXPECT_EQ(rows != nullptr ? psql_lines(*rows) : std::vector<std::string>(), pg);
    }
    for (const std::string& table : how.tables) {
      SCOPED_TRACE(fmt::format("script {} table {}", s, table));
      auto result = execute(read_table(table));
      ASSERT_TRUE(result.has_value()) << result.error().message();
      const auto* rows = std::get_if<QueryResult>(&result->node);
      ASSERT_NE(rows, nullptr);
      EXPECT_EQ(psql_lines(*rows), theirs[fmt::format("T:{}:{}", s, table)]);
    }
    for (auto table = how.tables.rbegin(); table != how.tables.rend(); ++table) {
      must_run("DROP TABLE " + *table);
    }
  }
}

}  // namespace keldorn::sql::testing

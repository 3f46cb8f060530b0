// EXPLAIN [ANALYZE] of a whole statement: its plan lines, one result row each in the
// single column "plan", produced without running anything. SELECT and INSERT ... SELECT
// show their WITH entries ("WITH c AS" and the entry's lines, indented) before the
// main body; UPDATE and DELETE one line with their scan; the catalog statements one
// line naming what they change. Any other kind is refused ("EXPLAIN for this statement
// type"), and so is EXPLAIN of an EXPLAIN. ANALYZE's figures are appended to the first
// line after the connection has run the statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/executor/explain/explain_context.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"

namespace keldorn::sql {

SqlResult<std::vector<std::string>> explain_statement(const ExplainContext& context,
                                                      const Statement& statement);

// The lines as EXPLAIN's result.
QueryResult plan_result(std::vector<std::string> lines);

struct AnalyzeFigures {
  // What the statement's scans read; absent when nothing was counted.
  std::optional<std::uint64_t> scanned;
  std::uint64_t elapsed_nanos = 0;
  // Rows returned, rows affected, or 0 for a plain success.
  std::uint64_t emitted = 0;
};

// The figures for one finished statement.
AnalyzeFigures analyze_figures(std::uint64_t scanned, std::uint64_t elapsed_nanos,
                               const ExecutionResult& outcome);

// Appends " (actual time=…ms [scanned=… ]emitted=…)" to the first line when it is text.
void format_actual_time(QueryResult& plan, const AnalyzeFigures& figures);

}  // namespace keldorn::sql

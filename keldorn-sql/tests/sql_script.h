// A SQL script test file (tests/sql/*.test) read into its records. A record starts
// with a header line and ends at a blank line; lines starting with '#' are comments.
//   statement ok | statement count <n> | statement error <exact message>
//     then an optional "params: <literal>, ..." line, then the SQL (one or more lines);
//   query [rowsort]
//     then the SQL, a "----" line and the expected rows, in order unless rowsort;
//   table <name>
//     then "----" and the rows stored in the table in key order; every index of the
//     table must hold exactly the entries its rows give.
// A row is written "v1|v2|..." with NULL for a null value. Reading fails on a header
// it does not know, naming the line.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql::testing {

struct ScriptRecord {
  enum class Kind { StatementOk, StatementCount, StatementError, Query, Table };
  Kind kind = Kind::StatementOk;
  int line = 0;                   // of the header, 1-based
  std::string sql;                // the statement or query; the table's name for Table
  std::vector<Value> params;      // $1, $2, ...
  std::uint64_t count = 0;        // StatementCount
  std::string error;              // StatementError
  bool rowsort = false;           // Query: compare the rows as a set
  std::vector<std::string> rows;  // Query, Table
};

// The records of a script, or the first malformed line as "line N: reason".
std::expected<std::vector<ScriptRecord>, std::string> read_script(std::string_view text);

}  // namespace keldorn::sql::testing

// A FROM source read from a function instead of a table: the ten JSON set-returning
// functions, JSONB_POPULATE_RECORD and JSONB_POPULATE_RECORDSET (written as calls,
// names in any ASCII case), and JSON_TABLE. The arguments see no row (a column
// reference is an unknown column); the whole result is computed before the SELECT
// reads it, and no error leaves rows behind. A column list renames the first columns. Runs on the
// statement's thread and only reads the shared cancellation flag.
// Several operators call this entry point, implemented in table_function/table_function_rows.cc.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct TableFunctionRows {
  std::vector<std::string> columns;
  std::vector<Row> rows;  // each as wide as `columns`
};

// Whether the source is read by table_function_rows: a JSON_TABLE, a call naming one of
// the twelve functions, or a call with arguments (an unknown name is then refused). A
// call of an unknown name without arguments, FROM t(), reads the table t.
bool reads_table_function(const FromSource& source);

// The columns table_function_rows gives the source, told without evaluating its
// arguments: a JSON function's for its number of arguments, JSON_TABLE's from its
// column definitions, a populate function's from the named table, each under the
// source's column list; none when the call would fail before giving them.
std::optional<std::vector<std::string>> table_function_columns(const FromSource& source,
                                                               const Catalog& catalog);

// Errors: Unsupported "table function: {}" (the name as written), the argument and
// JSON errors of each function, the errors of evaluating an argument, Interrupted, and
// Plan "table \"{}\" has {} columns available but {} columns specified" (the alias)
// for a column list longer than the function's columns.
SqlResult<TableFunctionRows> table_function_rows(const FromSource& source, const Catalog& catalog,
                                                 const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql

// The rows of a JSON_TABLE over one document: the root path selects the context items;
// each item gives one row of its leaf columns (named and ordinality columns), or, with
// NESTED groups, one row per combination of one row of each group (the last group
// varying fastest; a group without matches gives one row of NULLs). Matches are
// pointers into the one decoded document; only the produced cells are copied. The first
// error ends the whole table and drops its rows. Stateless.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The leaf columns' names in definition order, each NESTED group flattened in place.
std::vector<std::string> json_table_column_names(std::span<const JsonTableColumn> columns);

// The rows of `spec` over `document` (its `source` already evaluated). Errors: the path
// errors ("unterminated index"), "JSON_TABLE: number not i64", "JSON_TABLE: number not
// f64", "JSON_TABLE: cannot coerce value to {type}" and Interrupted.
SqlResult<std::vector<Row>> json_table_rows(const JsonTree& document, const JsonTableSpec& spec,
                                            CancellationPoll& poll);

}  // namespace keldorn::sql

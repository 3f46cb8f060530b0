/*
 * Evaluates table functions in FROM: JSON_TABLE, the two record-populating functions and the JSON
 * set-returning ones. reads_table_function decides whether a source is such a call,
 * table_function_columns gives its column names without evaluating its arguments, and
 * table_function_rows runs it and applies the column list. The last two pick the function in the
 * same order and must agree on the names, so that names learnt beforehand match the rows produced.
 * A NULL document gives the columns and no rows for JSON_TABLE and the populate functions.
 */
#include "keldorn-sql/executor/helpers/table_function_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/table_function/json_table_rows.h"
#include "keldorn-sql/executor/table_function/populate_record.h"
#include "keldorn-sql/json/json_set_returning.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

// Expects a name already in upper case, as its callers here pass it.
bool is_populate_function(std::string_view upper) {
  return upper == "JSONB_POPULATE_RECORD" || upper == "JSONB_POPULATE_RECORDSET";
}

SqlResult<TableFunctionRows> populate_rows(const std::string& upper, const std::vector<Expr>& args,
                                           const Catalog& catalog,
                                           const buffer::CancelFlag* cancel) {
  if (args.size() != 2) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("{} requires 2 arguments: NULL::table_type, jsonb", upper)));
  }
  // This argument is never evaluated; only the type name in it is used.
  const auto* row_type = std::get_if<Expr::TypedNullRecord>(&args[0].node);
  if (row_type == nullptr) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{}: first argument must be NULL::table_type", upper)));
  }
  const TableSchema* table = get_table_ci(catalog, ascii_lower(row_type->name));
  if (table == nullptr) {
    return std::unexpected(SqlError::table_not_found(
        fmt::format("row type '{}' (used in {})", row_type->name, upper)));
  }
  auto value = eval_const_expr(args[1], cancel);
  if (!value) return std::unexpected(std::move(value.error()));
  TableFunctionRows out;
  // Filled before the NULL test, so a NULL document still reports the table's columns, with no
  // rows.
  for (const ColumnSchema& column : table->columns) out.columns.push_back(column.name);
  if (value->is_null()) return out;
  // Evaluating the argument may have taken long, so the flag is read again before decoding.
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  CancellationPoll poll(cancel);
  auto document = value_to_json(*value, poll);
  if (!document) return std::unexpected(std::move(document.error()));
  if (upper == "JSONB_POPULATE_RECORD") {
    if (!document->is_object()) {
      return std::unexpected(SqlError::invalid_value("jsonb_populate_record requires JSON object"));
    }
    auto row = populate_record(*document, table->columns, poll);
    if (!row) return std::unexpected(std::move(row.error()));
    out.rows.push_back(std::move(*row));
    return out;
  }
  // populate_recordset takes the array itself, so the document's kind is settled here; the
  // elements are checked there.
  if (!document->is_array()) {
    return std::unexpected(SqlError::invalid_value("jsonb_populate_recordset requires JSON array"));
  }
  auto rows = populate_recordset(document->as_array(), table->columns, poll);
  if (!rows) return std::unexpected(std::move(rows.error()));
  out.rows = std::move(*rows);
  return out;
}

SqlResult<TableFunctionRows> set_returning_rows(const FromSource& source,
                                                const buffer::CancelFlag* cancel) {
  std::vector<Value> values;
  values.reserve(source.args->size());
  CancellationPoll poll(cancel);
  for (const Expr& arg : *source.args) {
    // values is empty only before the first argument, so check runs once there and step before
    // each later one.
    if (auto ok = values.empty() ? poll.check() : poll.step(); !ok) {
      return std::unexpected(ok.error());
    }
    auto value = eval_const_expr(arg, cancel);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  auto rows = eval_json_table_function(source.name, values, cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return TableFunctionRows{std::move(rows->columns), std::move(rows->rows)};
}

SqlResult<TableFunctionRows> json_table(const JsonTableSpec& spec,
                                        const buffer::CancelFlag* cancel) {
  auto source = eval_const_expr(spec.source, cancel);
  if (!source) return std::unexpected(std::move(source.error()));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  TableFunctionRows out;
  // The names depend on the spec alone, so a NULL source returns them without parsing a single
  // path.
  out.columns = json_table_column_names(spec.columns);
  if (source->is_null()) return out;
  CancellationPoll poll(cancel);
  auto document = value_to_json(*source, poll);
  if (!document) return std::unexpected(std::move(document.error()));
  auto rows = json_table_rows(*document, spec, poll);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  out.rows = std::move(*rows);
  return out;
}

// The rows with their first columns renamed by the source's column list, which may not
// name more columns than the function gives.
SqlResult<TableFunctionRows> with_column_list(const FromSource& source,
                                              SqlResult<TableFunctionRows> produced) {
  // A failed run passes through untouched, so its own error wins over a column list that is too
  // long.
  if (!produced || source.column_aliases.empty()) return produced;
  // Must come before the copy, which would otherwise write past the end of the columns.
  if (source.column_aliases.size() > produced->columns.size()) {
    return std::unexpected(
        SqlError::plan(fmt::format("table \"{}\" has {} columns available but {} columns specified",
                                   source.alias.value_or(source.name), produced->columns.size(),
                                   source.column_aliases.size())));
  }
  // A shorter list renames only the front: columns key, value with the list (k) become k, value.
  std::copy(source.column_aliases.begin(), source.column_aliases.end(), produced->columns.begin());
  return produced;
}

}  // namespace

// Arguments settle it whatever the name, so an unknown function with arguments counts as a table
// function, for which table_function_rows gives the unsupported error. With an empty argument list
// only a known name counts, and without any list the source is no function unless it is a
// JSON_TABLE.
bool reads_table_function(const FromSource& source) {
  if (source.json_table) return true;
  if (!source.args) return false;
  if (!source.args->empty()) return true;
  const std::string upper = base::ascii_upper(source.name);
  return is_populate_function(upper) || is_json_set_returning_function(upper);
}

// Reports no errors: a wrong argument count, an unknown row type or too long a column list gives
// nullopt, while table_function_rows turns the same cases into errors.
std::optional<std::vector<std::string>> table_function_columns(const FromSource& source,
                                                               const Catalog& catalog) {
  if (!reads_table_function(source)) return std::nullopt;
  std::vector<std::string> columns;
  const std::string upper = base::ascii_upper(source.name);
  if (source.json_table) {
    columns = json_table_column_names(source.json_table->columns);
  } else if (is_populate_function(upper)) {
    const auto* row_type = source.args->size() == 2
                               ? std::get_if<Expr::TypedNullRecord>(&(*source.args)[0].node)
                               : nullptr;
    const TableSchema* table =
        row_type != nullptr ? get_table_ci(catalog, ascii_lower(row_type->name)) : nullptr;
    if (table == nullptr) return std::nullopt;
    for (const ColumnSchema& column : table->columns) columns.push_back(column.name);
  } else if (is_json_set_returning_function(upper)) {
    // A NULL argument gives the columns and no rows.
    const std::vector<Value> nulls(source.args->size(), Value::null());
    // The real arguments are not evaluated; NULLs in the same number take their place.
    auto rows = eval_json_table_function(source.name, nulls, nullptr);
    if (!rows) return std::nullopt;
    columns = std::move(rows->columns);
  } else {
    return std::nullopt;
  }
  if (source.column_aliases.size() > columns.size()) return std::nullopt;
  std::copy(source.column_aliases.begin(), source.column_aliases.end(), columns.begin());
  return columns;
}

// For a source without a JSON_TABLE spec, args must be set when the name is one of the functions
// below, since it is dereferenced without a test; a true answer from reads_table_function ensures
// that.
SqlResult<TableFunctionRows> table_function_rows(const FromSource& source, const Catalog& catalog,
                                                 const buffer::CancelFlag* cancel) {
  if (source.json_table) return with_column_list(source, json_table(*source.json_table, cancel));
  const std::string upper = base::ascii_upper(source.name);
  if (is_populate_function(upper)) {
    return with_column_list(source, populate_rows(upper, *source.args, catalog, cancel));
  }
  if (is_json_set_returning_function(upper)) {
    return with_column_list(source, set_returning_rows(source, cancel));
  }
  return std::unexpected(SqlError::unsupported(fmt::format("table function: {}", source.name)));
}

}  // namespace keldorn::sql

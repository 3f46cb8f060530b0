/*
 * Turns one VALUES row into a full table row and then into stored bytes. A build starts from all
 * NULLs, places the supplied values by target column, then the DEFAULTs, then the generated
 * columns, and proves NOT NULL and CHECK over the result. The first failure ends the work and can
 * leave the row partly filled, so the row is of use only on success. Encoding takes the finished
 * row, through a template where one is given. The only state kept between calls is one short JSONB
 * conversion per thread.
 */
#include "keldorn-sql/executor/write/insert_row_builder.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

namespace {

// A generated column's value over `context`'s row, coerced to the column's type.
SqlResult<Value> generated_value(const TableSchema& table, const ColumnSchema& column,
                                 const EvalContext& context) {
  auto value = eval_expr(*column.generated_expr, context);
  if (!value) return std::unexpected(value.error());
  // A NULL result skips coercion; in a build, the NOT NULL check afterwards decides whether the
  // column may hold it.
  if (value->is_null()) return Value::null();
  return coerce_to_column(std::move(*value), column.data_type, table.strict);
}

// A text is converted to JSONB by parsing it, a pure function of the text and the
// column's type: the thread keeps its last short conversion so a run of rows carrying one
// document (an empty payload, say) parses it once. The kept value is shared, as every
// copy of a value is.
constexpr std::size_t kLongestKeptJsonbText = 256;

struct KeptJsonbText {
  std::string text;
  DataType type;
  bool strict = false;
  Value value;
};

SqlResult<Value> coerce_supplied(Value value, const DataType& type, bool strict) {
  // Only text bound for a JSONB column goes through the kept conversion, and only up to 256 bytes:
  // a text of 257 is converted directly, which bounds the text a thread holds on to.
  if (type.tag != ValueTag::Jsonb || value.tag() != ValueTag::Text ||
      value.as_text().size() > kLongestKeptJsonbText) {
    return coerce_to_column(std::move(value), type, strict);
  }
  thread_local std::optional<KeptJsonbText> kept;
  const std::string_view text = value.as_text();
  // Type and strictness are part of the match because both are inputs of the coercion: the same
  // text under the other strictness is converted anew.
  if (kept && kept->type == type && kept->strict == strict && kept->text == text) {
    return kept->value;
  }
  // Copied before the coercion, because `text` views into `value`, which the next call is given to
  // move from.
  std::string key(text);
  auto coerced = coerce_to_column(std::move(value), type, strict);
  // A failed conversion is not kept; the earlier kept one stays in place.
  if (!coerced) return coerced;
  kept = KeptJsonbText{std::move(key), type, strict, *coerced};
  return coerced;
}

}  // namespace

SqlResult<void> fill_virtual_columns(std::vector<Value>& row, std::span<const std::size_t> columns,
                                     const TableSchema& table, const ColumnMap& column_map,
                                     const buffer::CancelFlag* cancel) {
  EvalContext context;
  context.columns = &column_map;
  context.row = row;
  context.cancel = cancel;
  for (std::size_t position : columns) {
    auto value = generated_value(table, table.columns[position], context);
    if (!value) return std::unexpected(value.error());
    row[position] = std::move(*value);
  }
  return {};
}

SqlResult<void> encode_built_row(const TableSchema& table,
                                 const std::optional<InsertRowTemplate>& tmpl,
                                 std::span<const Value> row, std::vector<std::uint8_t>& out) {
  if (!tmpl) return encode_stored_row(table, row, out);
  auto stored_value = [&](std::size_t slot) -> const Value* {
    // Slots count dropped columns, the row does not: with a mapping of {0, dropped, 1}, slot 2
    // reads row[1] and slot 1 gives no value.
    std::size_t logical = table.physical_to_logical[slot];
    if (logical == kDroppedSlot || table.columns[logical].is_virtual()) return nullptr;
    return &row[logical];
  };
  return encode_row_with_template_at(*tmpl, table.physical_column_count(), stored_value, out);
}

bool values_row_has_subquery(std::span<const Expr> values) {
  for (const Expr& expr : values) {
    if (contains_subquery(expr)) return true;
  }
  return false;
}

const Value* InsertRowBuilder::written_value(const Expr& expr) const {
  if (const auto* literal = expr.get_if<Expr::Literal>()) return &literal->value;
  if (const auto* parameter = expr.get_if<Expr::Parameter>()) {
    // Parameters count from 1: with two bound, $2 reads params[1], while $0 and $3 give null here
    // and supplied_value then reports them as unbound.
    if (parameter->index != 0 && parameter->index <= params.size()) {
      return &params[parameter->index - 1];
    }
  }
  return nullptr;
}

SqlResult<Value> InsertRowBuilder::supplied_value(const Expr& expr) const {
  if (const auto* literal = expr.get_if<Expr::Literal>()) return literal->value;
  if (const auto* parameter = expr.get_if<Expr::Parameter>()) {
    if (parameter->index == 0 || parameter->index > params.size()) {
      return std::unexpected(
          SqlError::parse(fmt::format("unbound parameter ${}", parameter->index)));
    }
    return params[parameter->index - 1];
  }
  return eval_const_expr(expr, cancel);
}

SqlResult<void> InsertRowBuilder::build(std::span<const Expr> values,
                                        std::vector<Value>& row) const {
  // Checked before the loop, which indexes `targets` by the value's place.
  if (values.size() != targets.size()) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("expected {} values, got {}", targets.size(), values.size())));
  }
  // Clears what a reused row held before; a column that no later step writes stays NULL.
  row.assign(table.columns.size(), Value::null());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ColumnSchema& column = table.columns[targets[i]];
    // A literal or a bound parameter already of the column's type is copied straight
    // into its column; a NULL is every type's.
    if (const Value* given = written_value(values[i]);
        given != nullptr && (given->is_null() || value_has_type(*given, column.data_type))) {
      row[column.position] = *given;
      continue;
    }
    auto value = supplied_value(values[i]);
    if (!value) return std::unexpected(value.error());
    // A value already of the column's type is what coercion would answer.
    if (value_has_type(*value, column.data_type)) {
      row[column.position] = std::move(*value);
      continue;
    }
    auto coerced = coerce_supplied(std::move(*value), column.data_type, table.strict);
    if (!coerced) return std::unexpected(coerced.error());
    row[column.position] = std::move(*coerced);
  }
  for (const DefaultColumnStep& step : defaults) {
    const ColumnSchema& column = *step.column;
    auto value = eval_const_expr(*step.expr, cancel);
    if (!value) return std::unexpected(value.error());
    // The column already holds NULL from the assign above.
    if (value->is_null()) continue;
    auto coerced = coerce_to_column(std::move(*value), column.data_type, table.strict);
    if (!coerced) return std::unexpected(coerced.error());
    row[step.ordinal] = std::move(*coerced);
  }
  // Generated columns come after the supplied and DEFAULT values because their expressions may
  // read them.
  EvalContext context;
  context.columns = &columns;
  context.row = row;
  context.cancel = cancel;
  for (const GeneratedColumnStep& step : generated) {
    auto value = generated_value(table, table.columns[step.ordinal], context);
    if (!value) return std::unexpected(value.error());
    row[step.ordinal] = std::move(*value);
  }
  // Proved last, once generated values are in place.
  if (auto checked = check_not_null(table, row); !checked) return checked;
  if (has_checks) return check_constraints(table, columns, row, cancel);
  return {};
}

}  // namespace keldorn::sql

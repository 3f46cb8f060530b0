/*
 * Supports changing single cells of an encoded row without decoding the rest. The plan functions
 * map table positions to cells from the schema alone; the load functions then fill a values vector
 * indexed by table position, and recompute_generated_columns evaluates over that vector and writes
 * results back through the row handle. Assigned and generated values share coerce_assigned_value,
 * so both obey the same type and NULL rules. widen_short_row is the exception that decodes a whole
 * row, for rows with fewer cells than the table now has.
 */
#include "keldorn-sql/executor/helpers/cell_rewrite.h"

#include <algorithm>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/row_column.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/json/jsonb_settle.h"

namespace keldorn::sql {

std::optional<std::size_t> stored_cell_of(const TableSchema& table, std::size_t position) {
  // A VIRTUAL column's slot holds no value: it is computed on every read.
  if (table.columns[position].is_virtual()) return std::nullopt;
  auto found = std::ranges::find(table.value_columns, position);
  if (found == table.value_columns.end()) return std::nullopt;
  // value_columns and physical_positions run in parallel. With value_columns {1, 3} and
  // physical_positions {0, 2}, position 3 is found at index 1 and its cell is 2.
  return table.physical_positions[static_cast<std::size_t>(found - table.value_columns.begin())];
}

std::optional<std::vector<ColumnDependency>> plan_dependencies(const TableSchema& table,
                                                               std::span<const Expr* const> exprs,
                                                               std::span<const std::size_t> skip) {
  std::vector<std::size_t> read;
  for (const Expr* expr : exprs) collect_column_refs(*expr, table.columns, read);
  std::vector<ColumnDependency> out;
  for (std::size_t position : read) {
    // Key columns must be passed over before the cell lookup: they have no stored cell, and the
    // lookup's empty answer would reject the whole plan. The last test drops repeats, so an
    // expression such as a + a loads its cell once.
    if (std::ranges::find(table.key_columns, position) != table.key_columns.end() ||
        std::ranges::find(skip, position) != skip.end() ||
        std::ranges::any_of(out,
                            [&](const ColumnDependency& d) { return d.position == position; })) {
      continue;
    }
    auto cell = stored_cell_of(table, position);
    if (!cell) return std::nullopt;  // a VIRTUAL column has no cell to read
    out.push_back({position, *cell});
  }
  return out;
}

std::optional<std::vector<GeneratedColumnPlan>> plan_generated_columns(const TableSchema& table) {
  std::vector<GeneratedColumnPlan> out;
  for (const ColumnSchema& column : table.columns) {
    if (column.generated_kind != GeneratedKind::Stored) continue;
    auto cell = stored_cell_of(table, column.position);
    // One column that cannot be planned voids the entire list, since leaving it out would let its
    // stored cell go stale when the row is rewritten.
    if (!cell || !column.generated_expr) return std::nullopt;
    // The linear match is made here once per plan, and its form is what
    // recompute_generated_columns later passes to the evaluator for each row.
    out.push_back({match_linear_column_expr(*column.generated_expr, table), column.generated_expr,
                   column, column.position, *cell, table.strict});
  }
  return out;
}

// Values are assigned by index, so the vector must already be longer than the highest dependency
// position. A failure partway leaves the earlier entries overwritten.
SqlResult<void> load_dependencies(std::span<const std::uint8_t> row,
                                  std::span<const ColumnDependency> dependencies,
                                  std::vector<Value>& values) {
  for (const ColumnDependency& dependency : dependencies) {
    auto cell = decode_row_column(row, dependency.cell);
    if (!cell) return std::unexpected(std::move(cell.error()));
    auto value = materialize_value(*cell);
    if (!value) return std::unexpected(std::move(value.error()));
    values[dependency.position] = std::move(*value);
  }
  return {};
}

// Works like load_dependencies but reads through the handle, with the same demand on the size of
// the vector.
SqlResult<void> load_dependencies_by_cursor(EncodedRowHandle& row,
                                            std::span<const ColumnDependency> dependencies,
                                            std::vector<Value>& values) {
  for (const ColumnDependency& dependency : dependencies) {
    auto value = read_cell_value(row, dependency.cell);
    if (!value) return std::unexpected(std::move(value.error()));
    values[dependency.position] = std::move(*value);
  }
  return {};
}

SqlResult<Value> coerce_assigned_value(Value value, const ColumnSchema& column, bool strict) {
  // An INTEGER for an INTEGER column needs neither the NULL test nor a conversion, so the
  // commonest counter updates leave here.
  if (value.tag() == ValueTag::Integer && column.data_type.tag == ValueTag::Integer) return value;
  if (value.is_null()) {
    if (column.nullable) return value;
    return std::unexpected(SqlError::not_null_violation(column.name));
  }
  auto coerced = coerce_to_column(std::move(value), column.data_type, strict);
  if (!coerced) return std::unexpected(std::move(coerced.error()));
  if (needs_jsonb_settling(*coerced)) {
    // Stored JSONB cells read back known well formed, as through encode_stored_row.
    CancellationPoll poll;
    auto settled = settle_jsonb(*coerced, poll);
    if (!settled) return std::unexpected(std::move(settled.error()));
    // An empty inner optional means settling produced no replacement, and the coerced value is
    // returned as it is.
    if (*settled) return std::move(**settled);
  }
  return coerced;
}

SqlResult<void> recompute_generated_columns(EncodedRowHandle& row, std::vector<Value>& values,
                                            std::span<const GeneratedColumnPlan> generated,
                                            std::span<const ColumnDependency> dependencies,
                                            const TableSchema& table, const RowContext& context,
                                            std::vector<std::uint8_t>& scratch) {
  if (generated.empty()) return {};
  // Loading comes first and happens once; doing it inside the loop would read cells again that the
  // loop itself is changing.
  if (auto loaded = load_dependencies_by_cursor(row, dependencies, values); !loaded) return loaded;
  for (const GeneratedColumnPlan& plan : generated) {
    auto value = eval_generated_value(plan.form, *plan.expr, values, table, context);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = coerce_assigned_value(std::move(*value), plan.column, plan.strict);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The coerced value, not the raw result, goes back into the vector, so a later generated
    // column that reads this one sees what the cell will hold.
    values[plan.position] = *stored;
    if (auto set = set_row_cell(row, plan.cell, *stored, scratch); !set) return set;
  }
  return {};
}

bool fixed_width_type(ValueTag tag) {
  switch (tag) {
    case ValueTag::Integer:
    case ValueTag::Real:
    case ValueTag::Boolean:
    case ValueTag::Time:
    case ValueTag::Date:
    case ValueTag::Timestamp:
    case ValueTag::Interval:
      return true;
    default:
      return false;
  }
}

namespace {

bool keeps_one_width(const ColumnSchema& column) {
  // A nullable column is refused because a NULL and a value need not take the same space in the
  // encoding.
  if (column.nullable || !fixed_width_type(column.data_type.tag)) return false;
  if (!column.default_expr) return true;
  const auto* literal = column.default_expr->get_if<Expr::Literal>();
  // The tags must match exactly: a REAL column with DEFAULT 1 is refused because the literal is an
  // INTEGER, and so is a DEFAULT NULL.
  return literal != nullptr && literal->value.tag() == column.data_type.tag;
}

}  // namespace

bool is_fixed_width_eligible(std::span<const ColumnSchema* const> assigned,
                             std::span<const ColumnSchema* const> generated) {
  auto keeps = [](const ColumnSchema* column) { return keeps_one_width(*column); };
  return std::ranges::all_of(assigned, keeps) && std::ranges::all_of(generated, keeps);
}

// The cell count in the header decides, so a row that is already complete costs no decoding. With
// 3 cells stored and 5 physical columns the row is decoded and encoded again; with 5 stored the
// answer is false and out is left untouched.
SqlResult<bool> widen_short_row(const TableSchema& table, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, const RowContext& context,
                                std::vector<std::uint8_t>& out) {
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (header->column_count >= table.physical_column_count()) return false;
  Row values;
  if (auto decoded = decode_row_into(table, key, row, values, context); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  if (auto encoded = encode_stored_row(table, values, out); !encoded) {
    return std::unexpected(std::move(encoded.error()));
  }
  return true;
}

}  // namespace keldorn::sql
